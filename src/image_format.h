// The layout of a Morvane ROM image, shared by the tool that reads it and the
// builder that writes it (builder/). doc/format.md describes it in prose, with
// a worked example; this header is the one place its numbers are declared.
#ifndef KESTRIX_IMAGE_FORMAT_H
#define KESTRIX_IMAGE_FORMAT_H

#include <cstdint>
#include <cstring>

// The file: an optional copier header, then the image. Offsets below are
// image offsets, counted from the first byte after any copier header.
constexpr uint32_t COPIER_HEADER_SIZE = 0x200;
constexpr uint32_t TITLE_OFFSET = 0x7FC0;  // title field of the SNES ROM header
constexpr uint32_t TITLE_SIZE = 21;        // bytes in that field
constexpr uint32_t TITLE_TESTED = 4;       // "MORV" or "Morv" begins it
constexpr uint32_t TREE_OFFSET = 0xE8000;  // the code tree; also the smallest file
constexpr uint32_t MAX_FILE_SIZE = 0x200000;

// The code tree table: 4-byte nodes from TREE_OFFSET, the root first, each
// two little-endian tree words (the child on a 0 bit, then on a 1 bit).
constexpr uint32_t NODE_SIZE = 4;
constexpr uint16_t LEAF_FLAG = 0x8000;          // set: leaf word; clear: node reference
constexpr uint16_t CHILD_OFFSET_MASK = 0x7FFF;  // a reference's child, a byte offset
constexpr unsigned FIRST_CHAR_SHIFT = 8;        // a leaf's first character: bits 14-8
constexpr uint16_t CHAR_MASK = 0x7F;            // a leaf's characters are 7 bits
constexpr uint16_t LEAF_IGNORED_BIT = 0x80;     // bit 7 of a leaf word means nothing
constexpr uint32_t MAX_NODES = (CHILD_OFFSET_MASK + 1) / NODE_SIZE;  // 8,192

// Every word a walk can reach, the second word of node offset 0x7FFF and
// both its bytes, lies in the first TREE_REACH bytes from the root.
constexpr uint32_t TREE_REACH = CHILD_OFFSET_MASK + 2 + 2;

// Script characters are 7-bit. The line-end code ends a script line; the
// other codes below 32 are control codes, shown as "{%03d}". A leaf's second
// character NO_CHAR means the leaf stands for one character only.
constexpr unsigned LINE_END = 10;
constexpr unsigned FIRST_PLAIN_CHAR = 32;
constexpr unsigned NO_CHAR = 0;

inline bool is_leaf(uint16_t word) { return (word & LEAF_FLAG) != 0; }
inline uint32_t child_offset(uint16_t word) { return word & CHILD_OFFSET_MASK; }
inline unsigned first_char(uint16_t word) { return (word >> FIRST_CHAR_SHIFT) & CHAR_MASK; }
inline unsigned second_char(uint16_t word) { return word & CHAR_MASK; }
inline uint16_t leaf_word(unsigned first, unsigned second) {
  return static_cast<uint16_t>(LEAF_FLAG | (first & CHAR_MASK) << FIRST_CHAR_SHIFT |
                               (second & CHAR_MASK));
}

// A little-endian 16-bit word. On a little-endian machine it is one 16-bit
// load: compilers for native code make one of the two byte loads below, but
// not all do for WebAssembly, where the walk reads a word for every bit.
inline uint16_t word_at(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint16_t word;
  memcpy(&word, p, sizeof word);
  return word;
#else
  return static_cast<uint16_t>(p[0] | p[1] << 8);
#endif
}

#endif
