#include "image_builder.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <queue>

#include "image_format.h"
#include "messages.h"

namespace {

// A symbol is what one leaf stands for: first character << 8 | second.
using symbol = uint16_t;
constexpr size_t SYMBOLS = 0x8000;
symbol single(unsigned c) { return static_cast<symbol>(c << FIRST_CHAR_SHIFT); }
symbol pair(unsigned a, unsigned b) { return static_cast<symbol>(a << FIRST_CHAR_SHIFT | b); }
unsigned second_of(symbol s) { return s & CHAR_MASK; }

std::string commas(uint64_t n) { return grouped(n).text; }

bool check_lines(const std::vector<std::string>& lines, std::string* error) {
  for (size_t n = 0; n < lines.size(); n++) {
    for (char c : lines[n]) {
      auto code = static_cast<unsigned char>(c);
      if (code == LINE_END || code > CHAR_MASK) {
        *error =
            "script line " + std::to_string(n) + ": characters are 0-127, and 10 only ends a line";
        return false;
      }
    }
  }
  return true;
}

// The character after position i of a line, the line end after its last.
unsigned next_char(const std::string& line, size_t i) {
  return i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : LINE_END;
}

// The adjacent pairs of the script, most frequent first, ties by value. A
// pair's second character cannot be 0, which means "none".
std::vector<symbol> pair_candidates(const std::vector<std::string>& lines) {
  std::map<symbol, uint64_t> counts;
  for (const std::string& line : lines) {
    for (size_t i = 0; i < line.size(); i++) {
      unsigned b = next_char(line, i);
      if (b != NO_CHAR) counts[pair(static_cast<unsigned char>(line[i]), b)]++;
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

struct tokenized {
  std::vector<std::vector<symbol>> lines;  // each ends with a line-ending symbol
  std::map<symbol, uint64_t> counts;
};

// Left to right, a pair from `pairs` is taken where it matches; a pair whose
// second character is the line end ends the line in place of `end`.
tokenized tokenize(const std::vector<std::string>& lines, const std::vector<symbol>& pairs,
                   symbol end) {
  std::vector<bool> is_pair(SYMBOLS, false);
  for (symbol s : pairs) is_pair[s] = true;
  tokenized t;
  for (const std::string& line : lines) {
    std::vector<symbol> out;
    bool ended = false;
    for (size_t i = 0; i < line.size(); i++) {
      auto a = static_cast<unsigned char>(line[i]);
      unsigned b = next_char(line, i);
      if (b != NO_CHAR && is_pair[pair(a, b)]) {
        out.push_back(pair(a, b));
        i++;
        ended = b == LINE_END;
      } else {
        out.push_back(single(a));
      }
    }
    if (!ended) out.push_back(end);
    for (symbol s : out) t.counts[s]++;
    t.lines.push_back(std::move(out));
  }
  return t;
}

constexpr uint32_t NO_CHILD = UINT32_MAX;  // the word is a leaf

struct tree_node {
  uint32_t child[2] = {NO_CHILD, NO_CHILD};  // indices into the node list
  symbol leaf[2] = {0, 0};                   // where the child is NO_CHILD
};

struct code_tree {
  std::vector<tree_node> nodes;                   // nodes[0] is the root
  std::vector<std::vector<bool>> codes{SYMBOLS};  // by symbol
};

// Huffman's merging, ties broken by creation order so that builds repeat.
// The nodes come out in the order they were made: the root last.
std::vector<tree_node> merge(std::map<symbol, uint64_t> counts) {
  // A code tree has at least two leaves: fill up with unused characters.
  for (unsigned c = CHAR_MASK; counts.size() < 2; c--) counts.emplace(single(c), 0);
  struct item {
    uint64_t weight;
    uint32_t order;
    uint32_t node;
    symbol leaf;
  };
  auto later = [](const item& a, const item& b) {
    return a.weight != b.weight ? a.weight > b.weight : a.order > b.order;
  };
  std::priority_queue<item, std::vector<item>, decltype(later)> queue(later);
  uint32_t order = 0;
  for (auto& [s, n] : counts) queue.push({n, order++, NO_CHILD, s});
  std::vector<tree_node> made;
  while (queue.size() > 1) {
    item a = queue.top();
    queue.pop();
    item b = queue.top();
    queue.pop();
    made.push_back({{a.node, b.node}, {a.leaf, b.leaf}});
    queue.push({a.weight + b.weight, order++, static_cast<uint32_t>(made.size() - 1), 0});
  }
  return made;
}

// Renumbers the nodes so that the root, made last, comes first.
std::vector<tree_node> root_first(const std::vector<tree_node>& made) {
  uint32_t last = static_cast<uint32_t>(made.size() - 1);
  std::vector<tree_node> nodes;
  for (size_t i = made.size(); i-- > 0;) {
    tree_node n = made[i];
    for (uint32_t& c : n.child) c = c == NO_CHILD ? NO_CHILD : last - c;
    nodes.push_back(n);
  }
  return nodes;
}

// Each leaf's code: the bits on the path from the root, 0 to the first child.
void assign_codes(code_tree* tree) {
  std::vector<std::pair<uint32_t, std::vector<bool>>> stack = {{0, {}}};
  while (!stack.empty()) {
    auto [index, prefix] = stack.back();
    stack.pop_back();
    for (unsigned bit = 0; bit < 2; bit++) {
      std::vector<bool> code = prefix;
      code.push_back(bit != 0);
      const tree_node& n = tree->nodes[index];
      if (n.child[bit] == NO_CHILD) {
        tree->codes[n.leaf[bit]] = code;
      } else {
        stack.push_back({n.child[bit], code});
      }
    }
  }
}

code_tree huffman(const std::map<symbol, uint64_t>& counts) {
  code_tree tree;
  tree.nodes = root_first(merge(counts));
  assign_codes(&tree);
  return tree;
}

// Bytes of a coded stream: every line starts on a byte boundary.
uint64_t stream_size(const code_tree& tree, const tokenized& text) {
  uint64_t total = 0;
  for (const std::vector<symbol>& line : text.lines) {
    uint64_t bits = 0;
    for (symbol s : line) bits += tree.codes[s].size();
    total += (bits + 7) / 8;
  }
  return total;
}

struct chosen_code {
  code_tree tree;
  tokenized text;
  uint64_t size = UINT64_MAX;  // of the stream
};

// Tries a growing number of pair leaves and keeps the count whose stream is
// shortest: a pair leaf only pays where it is frequent enough.
bool choose_code(const std::vector<std::string>& lines, const image_options& options,
                 chosen_code* best, std::string* error) {
  symbol end = pair(LINE_END, options.end_second & CHAR_MASK);
  std::vector<symbol> candidates = options.pairs ? pair_candidates(lines) : std::vector<symbol>{};
  for (size_t k = 0;; k = k == 0 ? 4 : k * 2) {
    std::vector<symbol> chosen(
        candidates.begin(), candidates.begin() + static_cast<long>(std::min(k, candidates.size())));
    tokenized text = tokenize(lines, chosen, end);
    code_tree tree = huffman(text.counts);
    uint64_t size = stream_size(tree, text);
    if (size < best->size && tree.nodes.size() <= MAX_NODES) {
      *best = {std::move(tree), std::move(text), size};
    }
    if (k >= candidates.size()) break;
  }
  if (best->size == UINT64_MAX) {
    *error = "the code tree would not fit in " + commas(MAX_NODES) + " nodes";
    return false;
  }
  return true;
}

// Storage order: each node after the node that refers to it.
std::vector<uint32_t> storage_order(const code_tree& tree, tree_order order) {
  std::vector<uint32_t> out;
  std::vector<uint32_t> pending = {0};
  while (!pending.empty()) {
    uint32_t n;
    if (order == tree_order::breadth_first) {
      n = pending.front();
      pending.erase(pending.begin());
    } else {
      n = pending.back();
      pending.pop_back();
    }
    out.push_back(n);
    const uint32_t* child = tree.nodes[n].child;
    // A queue takes the first child first; a stack, for pre-order, must get
    // it last to take it next.
    bool queue = order == tree_order::breadth_first;
    for (uint32_t c : {child[queue ? 0 : 1], child[queue ? 1 : 0]}) {
      if (c != NO_CHILD) pending.push_back(c);
    }
  }
  return out;
}

std::vector<uint8_t> tree_bytes(const code_tree& tree, const image_options& options) {
  std::vector<uint32_t> order = storage_order(tree, options.order);
  std::vector<uint32_t> offset(tree.nodes.size());
  for (size_t i = 0; i < order.size(); i++) offset[order[i]] = static_cast<uint32_t>(NODE_SIZE * i);
  std::vector<uint8_t> out;
  for (uint32_t n : order) {
    for (unsigned bit = 0; bit < 2; bit++) {
      const tree_node& node = tree.nodes[n];
      uint16_t word = node.child[bit] != NO_CHILD
                          ? static_cast<uint16_t>(offset[node.child[bit]])
                          : static_cast<uint16_t>(leaf_word(node.leaf[bit] >> FIRST_CHAR_SHIFT,
                                                            second_of(node.leaf[bit])) |
                                                  (options.leaf_bit7 ? LEAF_IGNORED_BIT : 0));
      out.push_back(static_cast<uint8_t>(word & 0xFF));
      out.push_back(static_cast<uint8_t>(word >> 8));
    }
  }
  return out;
}

// The bits after each line's last code come from options.pad_bits, to show
// that nothing reads them.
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
    if (mask != 0x80) out.push_back(static_cast<uint8_t>(byte | (pad & (mask * 2 - 1))));
  }
  return out;
}

// The file the code needs must fit the length asked for, or the window.
bool check_fit(uint64_t needed, uint64_t table, uint64_t stream, const image_options& options,
               std::string* error) {
  std::string parts = " (" + commas(table) + " bytes of code tree and " + commas(stream) +
                      " of text stream after the " + commas(TREE_OFFSET) + " before the tree" +
                      (options.copier_header ? " and the 512 of the copier header)" : ")");
  if (options.file_length != 0 && needed > options.file_length) {
    *error = "the script needs a file of " + commas(needed) + " bytes" + parts +
             ", which does not fit in the file length of " + commas(options.file_length);
    return false;
  }
  if (needed > MAX_FILE_SIZE) {
    *error = "the script needs a file of " + commas(needed) + " bytes" + parts +
             ", more than the " + commas(MAX_FILE_SIZE) + " that an image may have";
    return false;
  }
  return true;
}

}  // namespace

bool check_options(const image_options& options, std::string* error) {
  if (options.title.size() > TITLE_SIZE) {
    *error = "the title \"" + options.title + "\" is longer than the " +
             std::to_string(TITLE_SIZE) + " bytes of the SNES title field";
    return false;
  }
  uint32_t lowest = TREE_OFFSET + (options.copier_header ? COPIER_HEADER_SIZE : 0);
  if (options.file_length != 0 &&
      (options.file_length < lowest || options.file_length > MAX_FILE_SIZE)) {
    *error = "a file length of " + commas(options.file_length) + " is outside " + commas(lowest) +
             ".." + commas(MAX_FILE_SIZE) + ", the lengths kestrix loads" +
             (options.copier_header ? " with the code tree behind a copier header" : "");
    return false;
  }
  return true;
}

std::vector<uint8_t> blank_image(uint32_t image_length, bool copier_header,
                                 const std::string& title) {
  uint32_t start = copier_header ? COPIER_HEADER_SIZE : 0;
  std::vector<uint8_t> file(start + image_length, 0);
  for (size_t i = 0; i < title.size() && start + TITLE_OFFSET + i < file.size(); i++) {
    file[start + TITLE_OFFSET + i] = static_cast<uint8_t>(title[i]);
  }
  return file;
}

bool build_image(const std::vector<std::string>& lines, const image_options& options,
                 built_image* out, std::string* error) {
  if (!check_options(options, error) || !check_lines(lines, error)) return false;
  chosen_code code;
  if (!choose_code(lines, options, &code, error)) return false;
  std::vector<uint8_t> table = tree_bytes(code.tree, options);
  uint32_t start = options.copier_header ? COPIER_HEADER_SIZE : 0;
  uint64_t needed = uint64_t{start} + TREE_OFFSET + table.size() + code.size;
  if (!check_fit(needed, table.size(), code.size, options, error)) return false;

  out->text_start = TREE_OFFSET + static_cast<uint32_t>(table.size());
  out->line_offsets.clear();
  std::vector<uint8_t> stream =
      stream_bytes(code.tree, code.text, options.pad_bits, out->text_start, &out->line_offsets);
  out->text_end = out->text_start + static_cast<uint32_t>(stream.size());
  uint32_t length = options.file_length == 0 ? out->text_end : options.file_length - start;
  out->file = blank_image(length, options.copier_header, options.title);
  std::copy(table.begin(), table.end(), out->file.begin() + start + TREE_OFFSET);
  std::copy(stream.begin(), stream.end(), out->file.begin() + start + out->text_start);
  return true;
}
