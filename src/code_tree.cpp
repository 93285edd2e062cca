#include "code_tree.h"

// The scan keeps a balance: twice the number of nodes referred to but not yet
// read, less one. It starts at 1 with the root owed; each reference adds one
// and each leaf takes one away. In a table whose nodes are each stored after
// the node that refers to it the balance first reaches -1 right after the
// last node. Only bit 15 of each word is looked at: a damaged table is not
// detected, it only moves the place where the scan stops.
failure_message find_text_start(const rom_image& image, uint32_t* text_start, reason_text* reason) {
  int balance = 1;
  uint32_t offset = TREE_OFFSET;
  while (balance != -1) {
    const uint8_t* node = image_bytes(image, offset, NODE_SIZE);
    if (node == nullptr) {
      if (image.length < TREE_OFFSET) {
        set_reason(reason, "the image ends at 0x%06X, before the code tree table, due at 0x%06X",
                   static_cast<unsigned>(image.length), static_cast<unsigned>(TREE_OFFSET));
      } else {
        set_reason(reason,
                   "the image ends at 0x%06X, before the end of the code tree table that begins "
                   "at 0x%06X",
                   static_cast<unsigned>(image.length), static_cast<unsigned>(TREE_OFFSET));
      }
      return "Input past end of file";
    }
    balance += is_leaf(word_at(node)) ? -1 : 1;
    balance += is_leaf(word_at(node + 2)) ? -1 : 1;
    offset += NODE_SIZE;
  }
  *text_start = offset;
  return nullptr;
}
