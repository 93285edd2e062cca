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
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "text/script_text.h"

// Bits into bytes, most significant first, each line from a byte boundary.
// The bits after a line's last code come from `pad`, to show that nothing
// reads them. Codes of any length up to 64 bits go in whole, through a
// 64-bit accumulator that holds at most 31 bits between them and gives
// out four bytes at a time (a code is a few bits; a byte at a time would
// cost a store and a check for every one).
struct bit_writer {
  std::vector<uint8_t>* out;
  uint8_t pad;
  uint64_t held = 0;  // the low `count` bits are waiting
  unsigned count = 0;
  void put(uint64_t bits, unsigned length) {
    if (length == 0 || length > 32) return put_long(bits, length);
    held = held << length | (bits & (~uint64_t{0} >> (64 - length)));
    count += length;
    if (count >= 32) {
      count -= 32;
      uint32_t word = static_cast<uint32_t>(held >> count);
      for (int shift = 24; shift >= 0; shift -= 8) {
        out->push_back(static_cast<uint8_t>(word >> shift));
      }
    }
  }
  void end_line();

 private:
  void put_long(uint64_t bits, unsigned length);  // in two, or none
};

// A code's leaf lengths laid out for the shortest parse of a line: its
// single leaves by character, its pairs in a 128 x 128 table by first and
// second character (second 10: "then the line ends"), and its line end;
// NO_LEAF where the code has no such leaf. Sums of NO_LEAF stay far below
// 2^64 for any line, and every coding is shorter.
constexpr uint64_t NO_LEAF = uint64_t{1} << 40;
struct leaf_lengths {
  std::vector<uint64_t> single = std::vector<uint64_t>(128, NO_LEAF);
  std::vector<uint64_t> pairs = std::vector<uint64_t>(128 * 128, NO_LEAF);
  uint64_t end = NO_LEAF;
};

// The shortest coding of a line: cost[i] is the fewest bits that code the
// characters from i on and end the line, pair_at[i] whether a pair is taken
// there. Past the line's last character stands its line end, and
// cost[n + 1] is 0, so the last character's pair with the line end is like
// any other pair. The buffers are kept from line to line.
struct shortest_parse {
  std::vector<uint64_t> cost;
  std::vector<uint8_t> pair_at, text;
  // The line's fewest bits; NO_LEAF or more when no coding has them all.
  uint64_t run(std::string_view line, const leaf_lengths& t);
  // Where the last line run fails: the first character from its end that
  // no leaf codes, or its length when only the line end is missing.
  size_t failure() const;
  // Each leaf of the last line's coding, as first << 8 | second (second 0
  // for a single, 10 for a pair that ends the line), then `end_leaf` unless
  // a pair ended it.
  template <typename Take>
  void leaves(unsigned end_leaf, Take take) const {
    const size_t n = text.size() - 1;
    for (size_t i = 0; i < n;) {
      if (pair_at[i]) {
        take(static_cast<unsigned>(text[i]) << 8 | text[i + 1]);
        if (i + 1 == n) return;  // the pair held the line end
        i += 2;
      } else {
        take(static_cast<unsigned>(text[i]) << 8);
        i++;
      }
    }
    take(end_leaf);
  }
};

struct distinct_lines {
  std::vector<std::string_view> text;
  std::vector<uint64_t> weight;
  std::vector<uint32_t> of_line;  // line i is text[of_line[i]]
};

// How many threads the lines' parses are split across: as many as the
// machine runs at once (or `asked`, when not 0), up to 4, where there is
// work enough and threads to be had (not in the page, nor in the Windows
// build's runtime). No result depends on it: each line's parse and code
// are its own.
unsigned coder_threads(size_t lines, unsigned asked);

// Runs share(0) .. share(shares - 1), share 0 on this thread and the others
// on threads of their own, joined before it returns. A share whose thread
// cannot be started (a process short of memory or of threads) runs here
// after share 0: slower, never different, never a crash.
void run_shares(unsigned shares, const std::function<void(unsigned share)>& share);

// One pass with an open-addressing table of line indices, 4 bytes a slot
// and at least twice as many slots as lines, a power of two: 262,144
// slots, 1 MiB, for a hundred thousand lines, where a node-based map
// would take several.
distinct_lines find_distinct(const script_text& script);

// Codes each distinct line from a byte boundary, the lines split across
// threads (coder_threads), each thread into bytes of its own, joined in
// line order: the bytes are the same for any number of threads.
// `code_line` puts one line's codes into the writer, with a parser of its
// thread's own, or says where the line cannot be coded: false, and the
// place in *at.
using line_coder =
    std::function<bool(std::string_view line, shortest_parse* parser, bit_writer* w, size_t* at)>;
struct coded_lines {
  std::vector<uint8_t> bytes;  // line k from from[k] to from[k + 1]
  std::vector<uint32_t> from;
  std::vector<std::pair<size_t, size_t>> failed;  // distinct line and place, in line order
};
coded_lines code_lines(const distinct_lines& d, unsigned threads, uint8_t pad,
                       const line_coder& code_line);

// The stream of the whole script from each distinct line's bytes
// (`coded`, line k from from[k] to from[k + 1]), and where each line begins.
// A script whose lines are all distinct is its coded lines in order, so
// `coded` then becomes the stream, with no copy (a game's script nearly
// always is).
void assemble_stream(const distinct_lines& d, std::vector<uint8_t>&& coded,
                     const std::vector<uint32_t>& from, coded_script* out);

#endif
