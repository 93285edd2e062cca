#include "code_tree.h"

// The scan keeps a balance: twice the number of nodes referred to but not yet
// read, less one. It starts at 1 with the root owed; each reference adds one
// and each leaf takes one away. In a table whose nodes are each stored after
// the node that refers to them the balance first reaches -1 right after the
// last node. Only bit 15 of each word is looked at: a damaged table is not
// detected, it only moves the place where the scan stops.
const char* find_text_start(const rom_image& image, uint32_t* text_start) {
  int balance = 1;
  uint32_t offset = TREE_OFFSET;
  while (balance != -1) {
    const uint8_t* node = image_bytes(image, offset, NODE_SIZE);
    if (node == nullptr) return "Input past end of file";
    balance += is_leaf(word_at(node)) ? -1 : 1;
    balance += is_leaf(word_at(node + 2)) ? -1 : 1;
    offset += NODE_SIZE;
  }
  *text_start = offset;
  return nullptr;
}
