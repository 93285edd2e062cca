// The game's prefix-code tree and where the coded text stream begins.
#ifndef KESTRIX_CODE_TREE_H
#define KESTRIX_CODE_TREE_H

#include <cstdint>

#include "image_format.h"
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

// Counts the nodes of the table at TREE_OFFSET and sets *text_start to the
// image offset just past the last one. Returns nullptr, or the message when
// the image ends before the table does.
const char* find_text_start(const rom_image& image, uint32_t* text_start);

#endif
