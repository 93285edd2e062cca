// What the two coders (a tree of the script's own, the original's kept
// tree) share: the bits of codes into stream bytes, and the script's
// distinct lines.
//
// A script repeats lines ("Yes.", "...", a shopkeeper's greeting), and
// every line begins on a byte boundary, so a line codes to the same bytes
// wherever it stands: the coders code each distinct line once and copy its
// bytes.
#ifndef KESTRIX_STREAM_CODING_H
#define KESTRIX_STREAM_CODING_H

#include <cstdint>
#include <string_view>
#include <vector>

#include "script_text.h"

// Bits into bytes, most significant first, each line from a byte boundary.
// The bits after a line's last code come from `pad`, to show that nothing
// reads them. Codes of any length up to 64 bits go in whole, through a
// 64-bit accumulator that never holds more than 7 bits between them.
struct bit_writer {
  std::vector<uint8_t>* out;
  uint8_t pad;
  uint64_t held = 0;  // the low `count` bits are waiting
  unsigned count = 0;
  void put(uint64_t bits, unsigned length);
  void end_line();
};

struct distinct_lines {
  std::vector<std::string_view> text;
  std::vector<uint64_t> weight;
  std::vector<uint32_t> of_line;  // line i is text[of_line[i]]
};

// One pass with an open-addressing table of line indices (a quarter of a
// megabyte for a hundred thousand lines, where a node-based map would take
// several).
distinct_lines find_distinct(const script_text& script);

// The stream of the whole script from each distinct line's bytes
// (`coded`, line k from from[k] to from[k + 1]), and where each line begins.
void assemble_stream(const distinct_lines& d, const std::vector<uint8_t>& coded,
                     const std::vector<uint32_t>& from, coded_script* out);

#endif
