// code_with_tree: a script coded with the code tree an image already holds,
// so that the table's bytes stay as they are (--keep-tree).
#include <cstdio>
#include <vector>

#include "code_tree.h"
#include "image_builder.h"
#include "image_format.h"
#include "stream_coding.h"
#include "wording.h"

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
// first, as an index into `bits`.
struct leaf_codes {
  std::vector<uint32_t> from = std::vector<uint32_t>(0x8000, 0);
  std::vector<uint32_t> length = std::vector<uint32_t>(0x8000, 0);  // 0: no such leaf
  std::vector<bool> bits;
  bool has(unsigned key) const { return length[key] != 0; }
};

// Walks the tree from the root through the image's bound check. A node is
// visited once: references that lead back (a damaged or odd table) are not
// followed again, so the walk ends.
leaf_codes read_codes(const rom_image& image) {
  leaf_codes codes;
  struct pending {
    uint32_t node;
    std::vector<bool> path;
  };
  std::vector<bool> visited(CHILD_OFFSET_MASK + 1, false);
  std::vector<pending> stack = {{0, {}}};
  visited[0] = true;
  while (!stack.empty()) {
    pending p = std::move(stack.back());
    stack.pop_back();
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
      } else if (!visited[child_offset(word)]) {
        visited[child_offset(word)] = true;
        stack.push_back({child_offset(word), std::move(path)});
      }
    }
  }
  return codes;
}

std::string shown(unsigned c) {
  char text[32];
  if (c >= FIRST_PLAIN_CHAR && c < 127) {
    snprintf(text, sizeof text, "'%c' (code %u)", static_cast<char>(c), c);
  } else {
    snprintf(text, sizeof text, "{%03u}", c);
  }
  return text;
}

// The shortest coding of one line: cost[i] is the fewest bits that code
// the characters from i on and end the line; how[i] the leaf taken at i.
bool code_line(std::string_view line, size_t number, const leaf_codes& codes,
               std::vector<unsigned>* leaves, std::vector<std::string>* errors) {
  const size_t n = line.size();
  const uint64_t NONE = UINT64_MAX;
  std::vector<uint64_t> cost(n + 1, NONE);
  std::vector<unsigned> how(n + 1, 0);
  if (codes.has(END)) {
    cost[n] = codes.length[END];
    how[n] = END;
  }
  for (size_t i = n; i-- > 0;) {
    unsigned a = static_cast<unsigned char>(line[i]);
    auto consider = [&](unsigned key, uint64_t rest) {
      if (!codes.has(key) || rest == NONE) return;
      if (codes.length[key] + rest < cost[i]) {
        cost[i] = codes.length[key] + rest;
        how[i] = key;
      }
    };
    consider(a << FIRST_CHAR_SHIFT, cost[i + 1]);
    if (i + 1 < n && line[i + 1] != 0) {
      consider(a << FIRST_CHAR_SHIFT | static_cast<unsigned char>(line[i + 1]),
               i + 2 <= n ? cost[i + 2] : NONE);
    }
    if (i + 1 == n) consider(a << FIRST_CHAR_SHIFT | LINE_END, 0);
  }
  if (cost[0] == NONE) {
    // The first character from the end that nothing codes, or the line end.
    for (size_t i = n; i-- > 0;) {
      if (cost[i] == NONE && cost[i + 1] != NONE) {
        errors->push_back(line_name(number) + ", column " + std::to_string(i + 1) + ": " +
                          shown(static_cast<unsigned char>(line[i])) +
                          " has no code in the original's code tree");
        return false;
      }
    }
    errors->push_back(line_name(number) +
                      ": the original's code tree has no way to end a line after its last "
                      "character");
    return false;
  }
  leaves->clear();
  for (size_t i = 0; i <= n;) {
    unsigned key = how[i];
    leaves->push_back(key);
    if (key == END || (key & CHAR_MASK) == LINE_END) break;
    i += (key & CHAR_MASK) == NO_CHAR ? 1 : 2;
  }
  return true;
}

// Writes a leaf's code, first bit first.
void put_code(const leaf_codes& codes, unsigned key, bit_writer* w) {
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

}  // namespace

bool code_with_tree(const script_text& script, const rom_image& image, uint8_t pad_bits,
                    coded_script* out, std::vector<std::string>* errors) {
  *out = coded_script{};
  leaf_codes codes = read_codes(image);
  distinct_lines d = find_distinct(script);
  std::vector<size_t> first_line(d.text.size(), SIZE_MAX);  // for messages
  for (size_t i = 0; i < d.of_line.size(); i++) {
    if (first_line[d.of_line[i]] == SIZE_MAX) first_line[d.of_line[i]] = i;
  }
  std::vector<unsigned> leaves;
  std::vector<uint8_t> coded;
  std::vector<uint32_t> from(d.text.size() + 1, 0);
  bit_writer w{&coded, pad_bits};
  size_t errors_before = errors->size();
  for (size_t k = 0; k < d.text.size(); k++) {
    if (code_line(d.text[k], first_line[k], codes, &leaves, errors)) {
      for (unsigned key : leaves) put_code(codes, key, &w);
      w.end_line();
    } else if (errors->size() - errors_before >= 100) {
      break;  // enough to go on with
    }
    from[k + 1] = static_cast<uint32_t>(coded.size());
  }
  if (errors->size() != errors_before) return false;
  assemble_stream(d, coded, from, out);
  return true;
}
