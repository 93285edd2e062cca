/*
 * Packs codes into bytes, finds the cheapest split of a line into single and pair codes, groups
 * equal lines, and lays coded lines out in script order. The parse keeps its buffers between
 * calls, so its results last only until the next run. A line's puts must be closed with end_line,
 * or the next line would start mid-byte.
 */
#include "stream_coding.h"

#include <algorithm>
#include <functional>

void bit_writer::put(uint64_t bits, unsigned length) {
  if (length == 0) return;
  if (length > 56) {  // longer than the accumulator has room for: in two
    put(bits >> 32, length - 32);
    bits &= 0xFFFFFFFF;
    length = 32;
  }
  // At most 7 bits wait and 56 arrive, so 63 fit. Bits already written stay above `count`, where
  // the byte cast drops them.
  held = held << length | (bits & (~uint64_t{0} >> (64 - length)));
  count += length;
  while (count >= 8) {
    count -= 8;
    out->push_back(static_cast<uint8_t>(held >> count));
  }
}

void bit_writer::end_line() {
  if (count != 0) {
    unsigned free_bits = 8 - count;
    // With 3 bits waiting, they go on top and the low 5 bits of `pad` fill the rest.
    out->push_back(static_cast<uint8_t>(held << free_bits | (pad & ((1u << free_bits) - 1))));
  }
  held = 0;
  count = 0;
}

uint64_t shortest_parse::run(std::string_view line, const leaf_lengths& t) {
  const size_t n = line.size();
  text.assign(line.begin(), line.end());
  text.push_back(10);  // the line end
  if (cost.size() < n + 2) cost.resize(n + 2);
  if (pair_at.size() < n + 1) pair_at.resize(n + 1);
  cost[n] = t.end;
  // A pair may take the last character together with the line end, landing here with nothing left
  // to pay.
  cost[n + 1] = 0;
  for (size_t i = n; i-- > 0;) {
    unsigned a = text[i] & 0x7F;
    uint64_t alone = t.single[a] + cost[i + 1];
    uint64_t paired = t.pairs[a << 7 | (text[i + 1] & 0x7F)] + cost[i + 2];
    bool take_pair = paired < alone;
    cost[i] = std::min(take_pair ? paired : alone, NO_LEAF);
    pair_at[i] = take_pair;
  }
  return cost[0];
}

// Needs an earlier run. Searches back from the end for a position with no way on though the next
// has one; n if there is none.
size_t shortest_parse::failure() const {
  const size_t n = text.size() - 1;
  for (size_t i = n; i-- > 0;) {
    if (cost[i] >= NO_LEAF && cost[i + 1] < NO_LEAF) return i;
  }
  return n;
}

distinct_lines find_distinct(const script_text& script) {
  distinct_lines d;
  // A power of two, so the mask can wrap, and at most half full, so probing meets an empty slot:
  // 100 lines get 256.
  size_t slots = 16;
  while (slots < 2 * script.size()) slots *= 2;
  std::vector<uint32_t> table(slots, UINT32_MAX);  // index into d.text, or empty
  const std::hash<std::string_view> hash;
  d.of_line.reserve(script.size());
  for (size_t i = 0; i < script.size(); i++) {
    std::string_view line = script.line(i);
    size_t at = hash(line) & (slots - 1);
    while (table[at] != UINT32_MAX && d.text[table[at]] != line) at = (at + 1) & (slots - 1);
    if (table[at] == UINT32_MAX) {
      table[at] = static_cast<uint32_t>(d.text.size());
      d.text.push_back(line);
      d.weight.push_back(0);
    }
    d.weight[table[at]]++;
    d.of_line.push_back(table[at]);
  }
  return d;
}

void assemble_stream(const distinct_lines& d, const std::vector<uint8_t>& coded,
                     const std::vector<uint32_t>& from, coded_script* out) {
  // Line k ends at from[k + 1], so `from` needs one entry more than there are distinct lines.
  size_t total = 0;
  for (uint32_t k : d.of_line) total += from[k + 1] - from[k];
  out->stream.resize(total);
  out->line_offsets.reserve(d.of_line.size());
  uint8_t* p = out->stream.data();
  for (uint32_t k : d.of_line) {
    out->line_offsets.push_back(static_cast<uint32_t>(p - out->stream.data()));
    std::copy(coded.data() + from[k], coded.data() + from[k + 1], p);
    p += from[k + 1] - from[k];
  }
}
