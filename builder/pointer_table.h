// The game's tables of line pointers, as a translator describes them with
// --pointer-table AT,COUNT,BYTES,MAP[,BASE]: COUNT little-endian entries of
// BYTES bytes each from image offset AT, each holding MAP(line start) - BASE.
//
// Putting a script back moves its lines; every entry must then be made to
// point at its line's new start. General-purpose inserters write such
// tables blindly: here every entry is first checked to hold the old start of
// some line, so that a wrong description refuses instead of corrupting.
#ifndef KESTRIX_POINTER_TABLE_H
#define KESTRIX_POINTER_TABLE_H

#include <cstdint>
#include <string>
#include <vector>

// How an image offset o becomes the address the game stores:
//   offset  o itself
//   lorom   ((o >> 15) << 16) | 0x8000 | (o & 0x7FFF)
//   hirom   0xC00000 | o
// Bit 23 (0x800000) picks the fast-ROM mirror of the same bytes: it is
// compared loosely, and each entry keeps its own.
enum class pointer_map { offset, lorom, hirom };

struct pointer_table {
  uint32_t at = 0;     // image offset of the first entry
  uint32_t count = 0;  // entries
  unsigned bytes = 0;  // 2, 3 or 4; with 2 the bank is implied and may not change
  pointer_map map = pointer_map::offset;
  uint32_t base = 0;  // subtracted from each mapped address
  std::string text;   // as given, for messages
};

// Reads "AT,COUNT,BYTES,MAP[,BASE]" (numbers in decimal or 0x hex, without
// digit groups).
bool parse_pointer_table(const std::string& text, pointer_table* table, std::string* error);

// Rewrites the entries of `table` in `image` (a whole image, copier header
// excluded): each must hold the old start of a line (old_starts), and gets
// that line's new start (new_starts, by the same index). Nothing is written
// unless every entry checks out. *rewritten counts the entries.
bool rewrite_pointer_table(const pointer_table& table, const std::vector<uint32_t>& old_starts,
                           const std::vector<uint32_t>& new_starts, uint8_t* image,
                           uint32_t image_length, uint32_t* rewritten,
                           std::vector<std::string>* errors);

#endif
