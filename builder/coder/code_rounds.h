// What the two coders of a script's own code (the default one and the
// thorough one, thorough_code) share: the symbols leaves stand for, a
// Huffman code over their counts, and a round's parse of the lines.
// Internal to the coder wing: huffman_code.h is the coders' interface.
#ifndef KESTRIX_CODE_ROUNDS_H
#define KESTRIX_CODE_ROUNDS_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "code_tree.h"
#include "coder/stream_coding.h"
#include "image_format.h"

// A symbol is what one leaf stands for: first character << 8 | second, the
// second 0 for a leaf of one character.
using symbol = uint16_t;
constexpr size_t SYMBOLS = 0x8000;
inline symbol single_leaf(unsigned c) { return static_cast<symbol>(c << FIRST_CHAR_SHIFT); }
inline symbol pair(unsigned a, unsigned b) {
  return static_cast<symbol>(a << FIRST_CHAR_SHIFT | b);
}
inline unsigned first_of(symbol s) { return s >> FIRST_CHAR_SHIFT; }
inline unsigned second_of(symbol s) { return s & CHAR_MASK; }
inline unsigned code_at(std::string_view line, size_t i) {
  return static_cast<unsigned char>(line[i]);
}

// The adjacent pairs of the script, most frequent first, ties by value,
// with their counts in *pair_counts. A pair's second character cannot be 0,
// which means "none"; after a line's last character comes the line end.
std::vector<symbol> pair_candidates(const distinct_lines& d, std::vector<uint64_t>* pair_counts);

constexpr uint32_t NO_CHILD = UINT32_MAX;  // the word is a leaf

struct tree_node {
  uint32_t child[2] = {NO_CHILD, NO_CHILD};  // indices into the node list
  symbol leaf[2] = {0, 0};                   // where the child is NO_CHILD
};

struct huffman_code {
  std::vector<tree_node> nodes;                                    // nodes[0] is the root
  std::vector<uint8_t> length = std::vector<uint8_t>(SYMBOLS, 0);  // bits, by symbol
  std::vector<uint64_t> bits = std::vector<uint64_t>(SYMBOLS, 0);  // the code, last bit lowest
};

// Each leaf's code: the bits on the path from the root, 0 to the first
// child. False when a code would be longer than 64 bits, which no script
// that fits an image reaches.
bool assign_codes(huffman_code* tree);
// A code of the symbols whose counts are not 0; the others get length 0
// (the code has no leaf for them), whatever an earlier code held.
bool huffman(const std::vector<uint64_t>& counts, huffman_code* tree);
// A code's lengths as the shortest parse reads them.
leaf_lengths lengths_of(const std::vector<uint8_t>& length, symbol end);

// At most MAX_NODES nodes: the rarest pairs go.
void keep_within_the_table(std::vector<uint64_t>* counts);
size_t leaves_of(const std::vector<uint64_t>& counts);

// A sample of the distinct lines: the i-th is line i * apart / per, and
// each weighs `weight` times its repeats, in UNIT-ths of the share of the
// script it stands for (apart / per lines).
constexpr uint64_t UNIT = 16;
struct line_sample {
  size_t lines, apart, per;
  uint32_t weight;
  size_t line(size_t i) const { return i * apart / per; }
  bool all() const { return apart == per; }
};
line_sample sample_of(size_t distinct, size_t apart, size_t per);

// What a round of parsing found: the leaves' counts, the counts of two
// single leaves in a row (the pairs that might pay), and the table and
// stream it would make.
// 32-bit counts: a script that fits an image holds fewer than 2^32 leaves,
// however its sample is weighed, and each thread holds a set of its own.
struct round_counts {
  std::vector<uint32_t> counts = std::vector<uint32_t>(SYMBOLS, 0);
  std::vector<uint32_t> adjacent = std::vector<uint32_t>(SYMBOLS, 0);
  uint64_t tokens = 0;
  uint64_t bytes = 0;  // table and stream, in UNIT-ths of a byte
};
void clear(round_counts* r);

// One round: the sample's lines parsed under `length`, in shares
// across threads (run_shares), and the table and stream that would make.
// The sums are the same however the lines are shared. `parts` holds the
// other shares' counts, kept from round to round (fresh memory every round
// would cost more in page faults than the parse).
void parse_all(const distinct_lines& d, const line_sample& sample, unsigned asked,
               const leaf_lengths& length, symbol end, size_t leaves,
               std::vector<round_counts>* parts, round_counts* r);

#endif
