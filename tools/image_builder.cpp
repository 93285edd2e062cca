/*
 * Turns script lines into a complete image file: a code tree of 4-byte nodes at image offset
 * 0xE8000, followed directly by the Huffman-coded lines. parse_script makes lines out of text, and
 * build_image does the rest: it cuts the lines into symbols, derives a tree from their counts,
 * measures the stream, repeats this with more pairs and writes the shortest result. A symbol's
 * value is an index into vectors of 0x8000 entries, so characters must stay below 128. build_image
 * checks that before it uses a line.
 */
#include "image_builder.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <queue>

namespace {

const uint32_t TREE_OFFSET = 0xE8000;
const uint32_t TITLE_OFFSET = 0x7FC0;
const uint32_t HEADER_SIZE = 0x200;
// At 4 bytes a node the last of 0x2000 nodes lies at 0x7FFC, which leaves bit 15 of a word free to
// mark a leaf.
const uint32_t MAX_NODES = 0x2000;  // node offsets are 15 bits

// A symbol is what one leaf stands for: first character << 8 | second.
using symbol = uint16_t;
// A low byte of 0 means there is no second character: 'A' alone is 0x4100, 'A' with 'B' is 0x4142.
// A pair ending in character 0 would look the same as the single, so both loops over pairs leave
// out b == 0.
symbol single(unsigned c) { return static_cast<symbol>(c << 8); }
symbol pair(unsigned a, unsigned b) { return static_cast<symbol>(a << 8 | b); }

struct tokenized {
  std::vector<std::vector<symbol>> lines;  // each ends with a line-ending symbol
  std::map<symbol, uint64_t> counts;
};

// Left to right, a pair from `pairs` is taken where it matches; a pair whose
// second character is 10 ends the line in place of the line-end leaf.
tokenized tokenize(const std::vector<std::string>& lines, const std::vector<symbol>& pairs,
                   symbol end) {
  std::vector<bool> is_pair(0x8000, false);
  for (symbol s : pairs) is_pair[s] = true;
  std::vector<uint64_t> counts(0x8000, 0);
  tokenized t;
  for (const std::string& line : lines) {
    std::vector<symbol> out;
    // An empty line never enters the loop below, so it still gets its line-end symbol.
    bool ended = false;
    for (size_t i = 0; i < line.size(); i++) {
      auto a = static_cast<uint8_t>(line[i]);
      // Past the last character 10 stands in for the line end. With the pair (b,10) chosen, "ab"
      // becomes a, (b,10) and no separate end symbol; without it, a, b, end.
      unsigned b = i + 1 < line.size() ? static_cast<uint8_t>(line[i + 1]) : 10u;
      if (b != 0 && is_pair[pair(a, b)]) {
        out.push_back(pair(a, b));
        i++;
        ended = b == 10;
      } else {
        out.push_back(single(a));
      }
    }
    if (!ended) out.push_back(end);
    for (symbol s : out) counts[s]++;
    t.lines.push_back(std::move(out));
  }
  // Only symbols that occur are passed on, so only they get leaves.
  for (size_t s = 0; s < counts.size(); s++) {
    if (counts[s] != 0) t.counts[static_cast<symbol>(s)] = counts[s];
  }
  return t;
}

// The adjacent pairs of the script, most frequent first, ties by value.
std::vector<symbol> pair_candidates(const std::vector<std::string>& lines) {
  std::map<symbol, uint64_t> counts;
  for (const std::string& line : lines) {
    for (size_t i = 0; i < line.size(); i++) {
      unsigned b = i + 1 < line.size() ? static_cast<uint8_t>(line[i + 1]) : 10u;
      // Overlapping pairs are all counted: "aaa" gives (a,a) twice, though tokenize can take it
      // only once there. The counts rank the candidates; the real gain is measured in build_image.
      if (b != 0) counts[pair(static_cast<uint8_t>(line[i]), b)]++;
    }
  }
  std::vector<std::pair<uint64_t, symbol>> order;
  for (auto& [s, n] : counts) order.push_back({n, s});
  std::sort(order.begin(), order.end(), [](auto& x, auto& y) {
    return x.first != y.first ? x.first > y.first : x.second < y.second;
  });
  std::vector<symbol> out;
  for (auto& [n, s] : order) out.push_back(s);
  return out;
}

struct tree_node {
  int child[2] = {-1, -1};  // indices into the node list, or -1 for a leaf
  // Holds a symbol only where the child of the same index is -1.
  symbol leaf[2] = {0, 0};
};

struct code_tree {
  std::vector<tree_node> nodes;  // nodes[0] is the root
  // A symbol without a leaf keeps an empty code and would add no bits to the stream, so a tree
  // must be used with the text whose counts it was built from.
  std::vector<std::vector<bool>> codes = std::vector<std::vector<bool>>(0x8000);  // by symbol
};

// Huffman's algorithm; ties broken by creation order so builds repeat.
code_tree huffman(std::map<symbol, uint64_t> counts) {
  // A code tree has at least two leaves: fill up with unused characters.
  for (unsigned c = 127; counts.size() < 2; c--) counts.emplace(single(c), 0);
  struct item {
    uint64_t weight;
    int order;
    int node;  // -1: a leaf
    symbol leaf;
  };
  // priority_queue puts the greatest item on top, so the comparison is reversed: the lightest
  // item, then the earliest made, comes out first.
  auto later = [](const item& a, const item& b) {
    return a.weight != b.weight ? a.weight > b.weight : a.order > b.order;
  };
  std::priority_queue<item, std::vector<item>, decltype(later)> queue(later);
  int order = 0;
  // The map hands out symbols in ascending order, so among equal weights leaves come by value, and
  // ahead of joined nodes, which get later numbers.
  for (auto& [s, n] : counts) queue.push({n, order++, -1, s});
  std::vector<tree_node> built;
  // Each round joins the two lightest items into a node. Weights 1, 1, 2: the two 1s become node 0
  // of weight 2; then the leaf of weight 2, being older, becomes child 0 of the root and node 0
  // child 1. The codes are 10, 11 and 0.
  while (queue.size() > 1) {
    item a = queue.top();
    queue.pop();
    item b = queue.top();
    queue.pop();
    tree_node node;
    node.child[0] = a.node;
    node.leaf[0] = a.leaf;
    node.child[1] = b.node;
    node.leaf[1] = b.leaf;
    built.push_back(node);
    queue.push({a.weight + b.weight, order++, static_cast<int>(built.size()) - 1, 0});
  }
  // Renumber so that the root, made last, comes first.
  code_tree tree;
  int last = static_cast<int>(built.size()) - 1;
  for (int i = last; i >= 0; i--) {
    tree_node n = built[i];
    // Node i moves to last - i, and the references must move with it. With two nodes the root goes
    // from 1 to 0 and its child from 0 to 1.
    for (int& c : n.child) c = c < 0 ? -1 : last - c;
    tree.nodes.push_back(n);
  }
  // The path from the root to a leaf spells its code, one bit a step. The explicit stack keeps a
  // deep tree from using up the call stack.
  std::vector<std::pair<int, std::vector<bool>>> stack = {{0, {}}};
  while (!stack.empty()) {
    auto [index, prefix] = stack.back();
    stack.pop_back();
    for (int bit = 0; bit < 2; bit++) {
      std::vector<bool> code = prefix;
      code.push_back(bit != 0);
      const tree_node& n = tree.nodes[index];
      if (n.child[bit] < 0) {
        tree.codes[n.leaf[bit]] = code;
      } else {
        stack.push_back({n.child[bit], code});
      }
    }
  }
  return tree;
}

// Storage order: each node after the node that refers to it.
std::vector<int> storage_order(const code_tree& tree, tree_order order) {
  std::vector<int> out;
  std::vector<int> pending = {0};
  while (!pending.empty()) {
    int n;
    if (order == tree_order::breadth_first) {
      n = pending.front();
      pending.erase(pending.begin());
    } else {
      n = pending.back();
      pending.pop_back();
    }
    out.push_back(n);
    const tree_node& node = tree.nodes[n];
    if (order == tree_order::breadth_first) {
      for (int c : node.child) {
        if (c >= 0) pending.push_back(c);
      }
    } else {
      // Child 1 is pushed first so that child 0 is popped first, and its whole subtree is stored
      // before child 1's.
      for (int i = 1; i >= 0; i--) {
        if (node.child[i] >= 0) pending.push_back(node.child[i]);
      }
    }
  }
  return out;
}

// Writes each node as two little-endian words, for bit 0 and bit 1. With bit 15 clear a word is
// the child's byte offset from the start of the table; with it set, the rest is the leaf's symbol.
// A leaf for 'A' is 0xC100, stored as 00 C1, or 0xC180 with leaf_bit7.
std::vector<uint8_t> tree_bytes(const code_tree& tree, const image_options& options) {
  std::vector<int> order = storage_order(tree, options.order);
  std::vector<uint32_t> offset(tree.nodes.size());
  // All offsets must be known before the first word is written, since nodes refer to nodes stored
  // after them.
  for (size_t i = 0; i < order.size(); i++) offset[order[i]] = static_cast<uint32_t>(4 * i);
  std::vector<uint8_t> out;
  for (int n : order) {
    for (int bit = 0; bit < 2; bit++) {
      const tree_node& node = tree.nodes[n];
      uint16_t word =
          node.child[bit] >= 0
              ? static_cast<uint16_t>(offset[node.child[bit]])
              : static_cast<uint16_t>(0x8000 | node.leaf[bit] | (options.leaf_bit7 ? 0x80 : 0));
      out.push_back(static_cast<uint8_t>(word & 0xFF));
      out.push_back(static_cast<uint8_t>(word >> 8));
    }
  }
  return out;
}

// Every line starts on a byte boundary; the bits after its last code come
// from options.pad_bits, to show that nothing reads them.
std::vector<uint8_t> stream_bytes(const code_tree& tree, const tokenized& text, uint8_t pad,
                                  uint32_t base, std::vector<uint32_t>* offsets) {
  std::vector<uint8_t> out;
  for (const std::vector<symbol>& line : text.lines) {
    offsets->push_back(base + static_cast<uint32_t>(out.size()));
    unsigned byte = 0;
    unsigned mask = 0x80;
    for (symbol s : line) {
      for (bool bit : tree.codes[s]) {
        if (bit) byte |= mask;
        mask >>= 1;
        if (mask == 0) {
          out.push_back(static_cast<uint8_t>(byte));
          byte = 0;
          mask = 0x80;
        }
      }
    }
    // mask is the next free bit, and mask * 2 - 1 covers it and all below: after 3 bits mask is
    // 0x10, and the low five bits (0x1F) come from pad. A mask of 0x80 means the line ended on a
    // byte boundary and nothing is left to write.
    if (mask != 0x80) out.push_back(static_cast<uint8_t>(byte | (pad & (mask * 2 - 1))));
  }
  return out;
}

// Gives the length stream_bytes would produce without building it, so it must round up line by
// line in the same way: 9 bits take 2 bytes.
uint64_t stream_size(const code_tree& tree, const tokenized& text) {
  uint64_t total = 0;
  for (const std::vector<symbol>& line : text.lines) {
    uint64_t bits = 0;
    for (symbol s : line) bits += tree.codes[s].size();
    total += (bits + 7) / 8;
  }
  return total;
}

}  // namespace

// image_length leaves out the copier header, which is added in front. Title bytes that would fall
// past the end of the file are dropped.
std::vector<uint8_t> blank_image(uint32_t image_length, bool copier_header,
                                 const std::string& title) {
  uint32_t start = copier_header ? HEADER_SIZE : 0;
  std::vector<uint8_t> file(start + image_length, 0);
  for (size_t i = 0; i < title.size() && start + TITLE_OFFSET + i < file.size(); i++) {
    file[start + TITLE_OFFSET + i] = static_cast<uint8_t>(title[i]);
  }
  return file;
}

bool build_image(const std::vector<std::string>& lines, const image_options& options,
                 built_image* out, std::string* error) {
  // A first character above 127 would index past the 0x8000-entry tables, and a 10 inside a line
  // would be taken for its end.
  for (const std::string& line : lines) {
    for (char c : line) {
      if (c == '\n' || static_cast<uint8_t>(c) > 127) {
        *error = "script characters are 0-127, and 10 only ends a line";
        return false;
      }
    }
  }
  symbol end = pair(10, options.end_second & 0x7F);
  std::vector<symbol> candidates = options.pairs ? pair_candidates(lines) : std::vector<symbol>{};
  // Try a growing number of pair leaves and keep the count whose stream is
  // shortest: a pair leaf only pays where it is frequent enough.
  code_tree best_tree;
  tokenized best_text;
  uint64_t best_size = UINT64_MAX;
  // k runs 0, 4, 8, 16 and so on, and the last round takes every candidate: with 10 of them, 16 is
  // cut to 10. Without pairs only the round for 0 runs.
  for (size_t k = 0;; k = k == 0 ? 4 : k * 2) {
    std::vector<symbol> chosen(candidates.begin(),
                               candidates.begin() + std::min(k, candidates.size()));
    tokenized text = tokenize(lines, chosen, end);
    code_tree tree = huffman(text.counts);
    uint64_t size = stream_size(tree, text);
    if (size < best_size && tree.nodes.size() <= MAX_NODES) {
      best_size = size;
      best_tree = std::move(tree);
      best_text = std::move(text);
    }
    if (k >= candidates.size()) break;
  }
  if (best_size == UINT64_MAX) {
    *error = "the code tree would not fit in 8192 nodes";
    return false;
  }
  std::vector<uint8_t> table = tree_bytes(best_tree, options);
  out->text_start = TREE_OFFSET + static_cast<uint32_t>(table.size());
  // stream_bytes appends, so offsets from an earlier build must go first.
  out->line_offsets.clear();
  std::vector<uint8_t> stream =
      stream_bytes(best_tree, best_text, options.pad_bits, out->text_start, &out->line_offsets);
  out->text_end = out->text_start + static_cast<uint32_t>(stream.size());
  uint32_t start = options.copier_header ? HEADER_SIZE : 0;
  uint32_t length = options.file_length == 0 ? out->text_end : options.file_length - start;
  // file_length counts the copier header. If it is smaller than the header, the unsigned
  // subtraction above has wrapped to a huge length, so that case needs its own test. On this
  // failure out already holds the new offsets, but its file is untouched.
  if (options.file_length != 0 && (options.file_length < start || length < out->text_end)) {
    *error = "the script does not fit in the file length";
    return false;
  }
  out->file = blank_image(length, options.copier_header, options.title);
  std::copy(table.begin(), table.end(), out->file.begin() + start + TREE_OFFSET);
  std::copy(stream.begin(), stream.end(), out->file.begin() + start + out->text_start);
  return true;
}

namespace {

// "{NNN}" with a control code other than 10 is an escape; any other "{" is
// the character itself, as kestrix prints it.
std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '{' && i + 4 < text.size() && text[i + 4] == '}' &&
        isdigit(static_cast<uint8_t>(text[i + 1])) && isdigit(static_cast<uint8_t>(text[i + 2])) &&
        isdigit(static_cast<uint8_t>(text[i + 3]))) {
      int code = std::stoi(text.substr(i + 1, 3));
      // "{001}" becomes byte 1, while "{010}" and "{065}" stay as five characters of text.
      if (code < 32 && code != 10) {
        out.push_back(static_cast<char>(code));
        i += 4;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The text between "[NNNN][0xNNNNNN][" and the closing "]", or false.
bool unframe(const std::string& line, std::string* text) {
  size_t i = 0;
  auto run = [&](int (*is)(int)) {
    size_t from = i;
    while (i < line.size() && is(static_cast<uint8_t>(line[i]))) i++;
    return i - from;
  };
  auto take = [&](const char* s) {
    size_t n = strlen(s);
    if (line.compare(i, n, s) != 0) return false;
    i += n;
    return true;
  };
  // Each step moves i, so the order of the tests is the order of the frame. The digit counts are
  // minimums, and only the last "]" closes: a text of "a]b" comes through whole.
  if (!take("[") || run(isdigit) < 4 || !take("][0x") || run(isxdigit) < 6 || !take("][") ||
      line.size() < i + 1 || line.back() != ']') {
    return false;
  }
  *text = line.substr(i, line.size() - i - 1);
  return true;
}

}  // namespace

bool parse_script(const std::string& text, bool framed, std::vector<std::string>* lines,
                  std::string* error) {
  lines->clear();
  size_t from = 0;
  // A final newline adds no empty line, but one in the middle does: "a\n\nb\n" gives three lines
  // when not framed.
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    from = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a dump made on Windows
    // Input and output are the same string, which works because unframe assigns only after its
    // last read. Whatever is not a framed line is skipped without an error.
    if (framed && !unframe(line, &line)) continue;
    line = unescape(line);
    for (char c : line) {
      if (static_cast<uint8_t>(c) > 127) {
        *error = "script text is 7-bit: byte " + std::to_string(static_cast<uint8_t>(c));
        return false;
      }
    }
    lines->push_back(line);
  }
  return true;
}
