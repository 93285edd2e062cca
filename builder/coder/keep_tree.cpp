#include "coder/keep_tree.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <utility>
#include <vector>

#include "base/wording.h"
#include "code_tree.h"
#include "coder/stream_coding.h"
#include "image_format.h"
#include "text/char_table.h"
#include "text/script_notation.h"  // place_in_script, script_place

namespace {

// What a leaf means for coding: one character, a character and the line
// end, a pair, or the line end alone (a first character 10, whatever its
// second). Bit 7 of the word means nothing.
constexpr unsigned END = 0x7FFF;  // key of "the line ends here"
unsigned leaf_key(uint16_t word) {
  unsigned a = first_char(word), b = second_char(word);
  if (a == LINE_END) return END;
  return a << FIRST_CHAR_SHIFT | b;  // b 0: one character; b 10: then the line ends
}

// The shortest code of each leaf the tree can reach: its bits, first bit
// first, as an index into `bits`, and for codes of up to 64 bits (all but
// those of odd, deep tables) as one number, last bit lowest.
struct leaf_codes {
  std::vector<uint32_t> from = std::vector<uint32_t>(0x8000, 0);
  std::vector<uint32_t> length = std::vector<uint32_t>(0x8000, 0);  // 0: no such leaf
  std::vector<uint64_t> value = std::vector<uint64_t>(0x8000, 0);
  std::vector<bool> bits;
  bool has(unsigned key) const { return length[key] != 0; }
};

// Walks the tree from the root, breadth-first, through the image's bound
// check. Every step down is one bit, so the first path on which a walk in
// that order meets a node, or a leaf, is a shortest one: a leaf that the
// table holds at two depths (an odd but readable table) gets the shorter
// code. A node is visited once: references that lead back up (a damaged
// table) are not followed again, so the walk ends.
leaf_codes read_codes(const rom_image& image) {
  leaf_codes codes;
  struct pending {
    uint32_t node;
    std::vector<bool> path;
  };
  std::vector<bool> visited(CHILD_OFFSET_MASK + 1, false);
  std::deque<pending> queue = {{0, {}}};
  visited[0] = true;
  while (!queue.empty()) {
    pending p = std::move(queue.front());
    queue.pop_front();
    for (unsigned bit = 0; bit < 2; bit++) {
      uint16_t word;
      if (!child_word(image, TREE_OFFSET, p.node, bit, &word)) continue;
      std::vector<bool> path = p.path;
      path.push_back(bit != 0);
      if (is_leaf(word)) {
        unsigned key = leaf_key(word);
        if (codes.has(key) && codes.length[key] <= path.size()) continue;
        codes.from[key] = static_cast<uint32_t>(codes.bits.size());
        codes.length[key] = static_cast<uint32_t>(path.size());
        codes.bits.insert(codes.bits.end(), path.begin(), path.end());
        codes.value[key] = 0;
        for (bool b : path) codes.value[key] = codes.value[key] << 1 | (b ? 1 : 0);
      } else if (!visited[child_offset(word)]) {
        visited[child_offset(word)] = true;
        queue.push_back({child_offset(word), std::move(path)});
      }
    }
  }
  return codes;
}

std::string shown(unsigned c, const char_table* letters) {
  if (letters != nullptr && c < letters->letter_of.size() && !letters->letter_of[c].empty()) {
    return "'" + letters->letter_of[c] + "'";  // as the person typed it
  }
  char text[32];
  if (c >= FIRST_PLAIN_CHAR && c < 127) {
    snprintf(text, sizeof text, "'%c' (code %u)", static_cast<char>(c), c);
  } else {
    snprintf(text, sizeof text, "{%03u}", c);
  }
  return text;
}

// Why a line cannot be coded: the index of the first character from the
// end that no leaf codes, or the line's length when only its end is
// missing.
struct uncodable {
  size_t index;
};

// A tree's shortest code lengths as the shortest parse reads them.
leaf_lengths lengths_of(const leaf_codes& codes) {
  leaf_lengths t;
  for (unsigned a = 0; a <= CHAR_MASK; a++) {
    if (codes.has(a << FIRST_CHAR_SHIFT)) t.single[a] = codes.length[a << FIRST_CHAR_SHIFT];
    for (unsigned b = 1; b <= CHAR_MASK; b++) {  // a second character 0 is "none"
      unsigned key = a << FIRST_CHAR_SHIFT | b;
      if (a != LINE_END && codes.has(key)) t.pairs[a << 7 | b] = codes.length[key];
    }
  }
  if (codes.has(END)) t.end = codes.length[END];
  return t;
}

std::string why_uncodable(const script_text& script, size_t line, uncodable fails) {
  std::string_view text = script.line(line);
  if (fails.index == text.size()) {
    return place_in_script(script, line, fails.index) +
           ": the original's code tree has no way to end a line after its last character";
  }
  return place_in_script(script, line, fails.index) + ": " +
         shown(static_cast<unsigned char>(text[fails.index]), script.letters) +
         " has no code in the original's code tree";
}

// Writes a code longer than 64 bits, first bit first, from `bits`.
void put_long_code(const leaf_codes& codes, unsigned key, bit_writer* w) {
  uint32_t at = codes.from[key];
  for (uint32_t left = codes.length[key]; left > 0;) {
    unsigned n = left < 56 ? left : 56;
    uint64_t bits = 0;
    for (unsigned b = 0; b < n; b++) bits = bits << 1 | (codes.bits[at + b] ? 1 : 0);
    w->put(bits, n);
    at += n;
    left -= n;
  }
}

// Every line the tree cannot code, named by its first place in the script.
bool report_uncodable(const script_text& script, const distinct_lines& d,
                      const std::vector<std::pair<size_t, size_t>>& failed, report* found) {
  if (failed.empty()) return true;
  std::vector<size_t> first_line(d.text.size(), SIZE_MAX);
  for (size_t i = 0; i < d.of_line.size(); i++) {
    if (first_line[d.of_line[i]] == SIZE_MAX) first_line[d.of_line[i]] = i;
  }
  for (const auto& [k, at] : failed) {
    std::string_view text = script.line(first_line[k]);
    found->error(
        why_uncodable(script, first_line[k], uncodable{at}),
        script_place(script, first_line[k], at),
        subject("no-code-in-kept-tree")
            .number("line", first_line[k])
            .number("code", at < text.size() ? static_cast<unsigned char>(text[at]) : 10u));
  }
  return false;
}

// The image's tree, read once: its leaves' codes, and their lengths as the
// shortest parse reads them.
struct own_code {
  leaf_codes codes;
  leaf_lengths lengths;
};
own_code read_own(const rom_image& image) {
  own_code own;
  own.codes = read_codes(image);
  own.lengths = lengths_of(own.codes);
  return own;
}

coded_lines code_all(const distinct_lines& d, const own_code& own, uint8_t pad_bits,
                     unsigned threads) {
  return code_lines(d, threads, pad_bits,
                    [&](std::string_view line, shortest_parse* parser, bit_writer* w, size_t* at) {
                      if (parser->run(line, own.lengths) >= NO_LEAF) {
                        *at = parser->failure();
                        return false;
                      }
                      // The tables' own pointers, read once a line: the
                      // writer's stores could otherwise be taken to change them.
                      const uint32_t* length = own.codes.length.data();
                      const uint64_t* value = own.codes.value.data();
                      parser->leaves(END, [&](unsigned key) {
                        if (length[key] <= 64) {
                          w->put(value[key], length[key]);
                        } else {
                          put_long_code(own.codes, key, w);
                        }
                      });
                      return true;
                    });
}

}  // namespace

leaf_lengths tree_lengths(const rom_image& image) { return lengths_of(read_codes(image)); }

bool code_with_tree(const script_text& script, const rom_image& image, uint8_t pad_bits,
                    unsigned threads, coded_script* out, report* found) {
  *out = coded_script{};
  const own_code own = read_own(image);
  const distinct_lines d = find_distinct(script);
  coded_lines coded = code_all(d, own, pad_bits, threads);
  if (!report_uncodable(script, d, coded.failed, found)) return false;
  assemble_stream(d, std::move(coded.bytes), coded.from, out);
  return true;
}

bool code_with_tree_if_shorter(const script_text& script, const rom_image& image, uint8_t pad_bits,
                               unsigned threads, uint64_t shorter_than, coded_script* out) {
  *out = coded_script{};
  const own_code own = read_own(image);
  const distinct_lines d = find_distinct(script);
  // Measured first, in shares. Once a share meets a line the tree cannot
  // code, or its own lines reach the mark, the answer is no, and every
  // share stops: when is a matter of timing, the answer is not.
  const size_t n = d.text.size();
  const unsigned shares = coder_threads(n, threads);
  std::vector<uint64_t> bytes(shares, 0);
  std::atomic<bool> no{false};
  run_shares(shares, [&](unsigned t) {
    shortest_parse parser;
    for (size_t k = n * t / shares; k < n * (t + 1) / shares && !no; k++) {
      uint64_t bits = parser.run(d.text[k], own.lengths);
      bytes[t] = bits >= NO_LEAF ? UINT64_MAX : bytes[t] + (bits + 7) / 8 * d.weight[k];
      if (bytes[t] >= shorter_than) no = true;
    }
  });
  if (no) return false;
  uint64_t total = 0;
  for (uint64_t b : bytes) total = b == UINT64_MAX || total + b < total ? UINT64_MAX : total + b;
  if (total >= shorter_than) return false;
  coded_lines coded = code_all(d, own, pad_bits, threads);
  if (!coded.failed.empty()) return false;
  assemble_stream(d, std::move(coded.bytes), coded.from, out);
  return true;
}
