// The game's prefix-code tree: the table's format, the readers through which
// the decoder walks it, and where the coded text stream begins.
#ifndef KESTRIX_CODE_TREE_H
#define KESTRIX_CODE_TREE_H

#include <cstdint>

#include "image_format.h"
#include "messages.h"
#include "rom_image.h"

// The table is a run of 4-byte nodes from TREE_OFFSET; the node at node
// offset r lies at image offset TREE_OFFSET + r, the root at r = 0. A node is
// two little-endian 16-bit tree words: the child taken on a 0 bit, then the
// child taken on a 1 bit. Bit 15 of a word tells its kind:
//
//   clear: node reference, bits 14-0 the child's node offset, in bytes
//   set:   leaf word, bits 14-8 the first character, bits 6-0 the second
//          (0: none); bit 7 means nothing
//
// There is no length field and no end marker: the table ends at the node
// after which no referred-to node is still owed (see find_text_start).
// The fields' constants and readers are in image_format.h.

// The word that `bit` selects at the node at node offset `node` of the tree
// at image offset `tree`. False when either of its bytes lies past the image.
inline bool child_word(const rom_image& image, uint32_t tree, uint32_t node, unsigned bit,
                       uint16_t* word) {
  const uint8_t* p = image_bytes(image, uint64_t{tree} + node + 2 * bit, 2);
  if (p == nullptr) return false;
  *word = word_at(p);
  return true;
}

// The two ways the decoder reads tree words; it is written once over either.
//
// whole_tree: every word a walk can reach (TREE_REACH bytes from the root)
// lies inside the image, as checked once through image_bytes when `root`
// was taken, so no word needs a check of its own.
struct whole_tree {
  const uint8_t* root;
  bool word(uint32_t node, unsigned bit, uint16_t* w) const {
    *w = word_at(root + node + 2 * bit);  // node <= CHILD_OFFSET_MASK: inside TREE_REACH
    return true;
  }
};

// partial_tree: the image ends within the tree's reach, so each word is
// checked on its own, both of its bytes.
struct partial_tree {
  const rom_image& image;
  uint32_t tree;
  bool word(uint32_t node, unsigned bit, uint16_t* w) const {
    return child_word(image, tree, node, bit, w);
  }
};

// Counts the nodes of the table at TREE_OFFSET and sets *text_start to the
// image offset just past the last one. Fails with "Input past end of file",
// and where the image ends in *reason, when the image ends before the table.
failure_message find_text_start(const rom_image& image, uint32_t* text_start, reason_text* reason);

#endif
