#include "image_builder.h"

#include <algorithm>
#include <cstdio>
#include <queue>

#include "code_tree.h"
#include "image_format.h"
#include "messages.h"
#include "stream_coding.h"

namespace {

// A symbol is what one leaf stands for: first character << 8 | second, the
// second 0 for a leaf of one character.
using symbol = uint16_t;
constexpr size_t SYMBOLS = 0x8000;
symbol single(unsigned c) { return static_cast<symbol>(c << FIRST_CHAR_SHIFT); }
symbol pair(unsigned a, unsigned b) { return static_cast<symbol>(a << FIRST_CHAR_SHIFT | b); }
unsigned first_of(symbol s) { return s >> FIRST_CHAR_SHIFT; }
unsigned second_of(symbol s) { return s & CHAR_MASK; }
unsigned code_at(std::string_view line, size_t i) { return static_cast<unsigned char>(line[i]); }

std::string commas(uint64_t n) { return grouped(n).text; }

bool check_lines(const script_text& script, std::string* error) {
  for (size_t n = 0; n < script.size(); n++) {
    for (char c : script.line(n)) {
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

// A set of symbols, as a bitmap.
struct symbol_set {
  std::vector<uint64_t> bits = std::vector<uint64_t>(SYMBOLS / 64, 0);
  bool has(symbol s) const { return (bits[s >> 6] >> (s & 63) & 1) != 0; }
  void add(symbol s) { bits[s >> 6] |= uint64_t{1} << (s & 63); }
};

// Left to right, a pair from `pairs` is taken where it matches; a pair whose
// second character is the line end ends the line in place of `end`. Hands
// each symbol to `take`.
template <typename Take>
void tokenize(std::string_view line, const symbol_set& pairs, symbol end, Take take) {
  const size_t n = line.size();
  for (size_t i = 0; i < n; i++) {
    unsigned a = code_at(line, i);
    unsigned b = i + 1 < n ? code_at(line, i + 1) : LINE_END;
    if (b != NO_CHAR && pairs.has(pair(a, b))) {
      take(pair(a, b));
      if (b == LINE_END) return;
      i++;
    } else {
      take(single(a));
    }
  }
  take(end);
}

// The adjacent pairs of the script, most frequent first, ties by value. A
// pair's second character cannot be 0, which means "none"; after a line's
// last character comes the line end.
std::vector<symbol> pair_candidates(const distinct_lines& d) {
  std::vector<uint64_t> counts(SYMBOLS, 0);
  for (size_t k = 0; k < d.text.size(); k++) {
    std::string_view line = d.text[k];
    for (size_t i = 0; i < line.size(); i++) {
      unsigned b = i + 1 < line.size() ? code_at(line, i + 1) : LINE_END;
      if (b != NO_CHAR) counts[pair(code_at(line, i), b)] += d.weight[k];
    }
  }
  std::vector<symbol> out;
  for (size_t s = 0; s < SYMBOLS; s++) {
    if (counts[s] != 0) out.push_back(static_cast<symbol>(s));
  }
  std::stable_sort(out.begin(), out.end(),
                   [&](symbol x, symbol y) { return counts[x] > counts[y]; });
  return out;
}

constexpr uint32_t NO_CHILD = UINT32_MAX;  // the word is a leaf
constexpr unsigned MAX_CODE_BITS = 64;

struct tree_node {
  uint32_t child[2] = {NO_CHILD, NO_CHILD};  // indices into the node list
  symbol leaf[2] = {0, 0};                   // where the child is NO_CHILD
};

struct code_tree {
  std::vector<tree_node> nodes;                                    // nodes[0] is the root
  std::vector<uint8_t> length = std::vector<uint8_t>(SYMBOLS, 0);  // bits, by symbol
  std::vector<uint64_t> bits = std::vector<uint64_t>(SYMBOLS, 0);  // the code, last bit lowest
};

// Huffman's merging, ties broken by creation order so that builds repeat:
// the symbols in ascending order first, then the nodes as they are made.
// The nodes come out in the order they were made: the root last.
std::vector<tree_node> merge(const std::vector<uint64_t>& counts) {
  std::vector<symbol> present;
  for (size_t s = 0; s < SYMBOLS; s++) {
    if (counts[s] != 0) present.push_back(static_cast<symbol>(s));
  }
  // A code tree has at least two leaves: fill up with unused characters.
  for (unsigned c = CHAR_MASK; present.size() < 2; c--) {
    if (counts[single(c)] == 0) present.push_back(single(c));
  }
  std::sort(present.begin(), present.end());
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
  for (symbol s : present) queue.push({counts[s], order++, NO_CHILD, s});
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
  auto last = static_cast<uint32_t>(made.size() - 1);
  std::vector<tree_node> nodes;
  nodes.reserve(made.size());
  for (size_t i = made.size(); i-- > 0;) {
    tree_node n = made[i];
    for (uint32_t& c : n.child) c = c == NO_CHILD ? NO_CHILD : last - c;
    nodes.push_back(n);
  }
  return nodes;
}

// Each leaf's code: the bits on the path from the root, 0 to the first
// child. False when a code would be longer than MAX_CODE_BITS, which no
// script that fits an image reaches.
bool assign_codes(code_tree* tree) {
  struct pending {
    uint32_t node;
    uint8_t length;
    uint64_t bits;
  };
  std::vector<pending> stack = {{0, 0, 0}};
  while (!stack.empty()) {
    pending p = stack.back();
    stack.pop_back();
    if (p.length >= MAX_CODE_BITS) return false;
    const tree_node& n = tree->nodes[p.node];
    for (unsigned bit = 0; bit < 2; bit++) {
      pending next{n.child[bit], static_cast<uint8_t>(p.length + 1), p.bits << 1 | bit};
      if (n.child[bit] == NO_CHILD) {
        tree->length[n.leaf[bit]] = next.length;
        tree->bits[n.leaf[bit]] = next.bits;
      } else {
        stack.push_back(next);
      }
    }
  }
  return true;
}

bool huffman(const std::vector<uint64_t>& counts, code_tree* tree) {
  tree->nodes = root_first(merge(counts));
  return assign_codes(tree);
}

// One trial of the code: the symbols' counts with `pairs`, the tree they
// give, and the bytes of the stream that tree codes.
struct trial {
  code_tree tree;
  uint64_t size = UINT64_MAX;
};

// `counts` is the trials' one scratch array of SYMBOLS counts.
bool try_pairs(const distinct_lines& d, const symbol_set& pairs, symbol end,
               std::vector<uint64_t>* scratch, trial* t) {
  std::vector<uint64_t>& counts = *scratch;
  std::fill(counts.begin(), counts.end(), 0);
  for (size_t k = 0; k < d.text.size(); k++) {
    uint64_t w = d.weight[k];
    tokenize(d.text[k], pairs, end, [&](symbol s) { counts[s] += w; });
  }
  if (!huffman(counts, &t->tree)) return false;
  // Every line starts on a byte boundary.
  uint64_t total = 0;
  for (size_t k = 0; k < d.text.size(); k++) {
    uint64_t bits = 0;
    tokenize(d.text[k], pairs, end, [&](symbol s) { bits += t->tree.length[s]; });
    total += (bits + 7) / 8 * d.weight[k];
  }
  t->size = total;
  return true;
}

symbol_set first_pairs(const std::vector<symbol>& candidates, size_t k) {
  symbol_set set;
  for (size_t i = 0; i < k && i < candidates.size(); i++) set.add(candidates[i]);
  return set;
}

struct chosen_code {
  code_tree tree;
  symbol_set pairs;
  symbol end = 0;
};

// Tries a growing number of pair leaves and keeps the count whose stream is
// shortest: a pair leaf only pays where it is frequent enough.
bool choose_code(const distinct_lines& d, const image_options& options, chosen_code* best,
                 std::string* error) {
  best->end = pair(LINE_END, options.end_second & CHAR_MASK);
  std::vector<symbol> candidates = options.pairs ? pair_candidates(d) : std::vector<symbol>{};
  uint64_t best_size = UINT64_MAX;
  size_t best_k = 0;
  std::vector<uint64_t> counts(SYMBOLS);
  for (size_t k = 0;; k = k == 0 ? 4 : k * 2) {
    trial t;
    if (try_pairs(d, first_pairs(candidates, k), best->end, &counts, &t) && t.size < best_size &&
        t.tree.nodes.size() <= MAX_NODES) {
      best_size = t.size;
      best_k = k;
      best->tree = std::move(t.tree);
    }
    if (k >= candidates.size()) break;
  }
  if (best_size == UINT64_MAX) {
    *error = "the code tree would not fit in " + commas(MAX_NODES) + " nodes";
    return false;
  }
  best->pairs = first_pairs(candidates, best_k);
  return true;
}

// Storage order: each node after the node that refers to it.
std::vector<uint32_t> storage_order(const code_tree& tree, tree_order order) {
  std::vector<uint32_t> out;
  std::vector<uint32_t> pending = {0};
  size_t next = 0;  // the queue's head, for breadth-first
  while (next < pending.size()) {
    uint32_t n;
    if (order == tree_order::breadth_first) {
      n = pending[next++];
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
  out.reserve(order.size() * NODE_SIZE);
  for (uint32_t n : order) {
    for (unsigned bit = 0; bit < 2; bit++) {
      const tree_node& node = tree.nodes[n];
      uint16_t word = node.child[bit] != NO_CHILD
                          ? static_cast<uint16_t>(offset[node.child[bit]])
                          : static_cast<uint16_t>(
                                leaf_word(first_of(node.leaf[bit]), second_of(node.leaf[bit])) |
                                (options.leaf_bit7 ? LEAF_IGNORED_BIT : 0));
      out.push_back(static_cast<uint8_t>(word & 0xFF));
      out.push_back(static_cast<uint8_t>(word >> 8));
    }
  }
  return out;
}

// The stream: each distinct line coded once, and copied wherever it stands.
void stream_bytes(const distinct_lines& d, const chosen_code& code, uint8_t pad,
                  coded_script* out) {
  std::vector<uint8_t> coded;
  std::vector<uint32_t> from(d.text.size() + 1, 0);
  bit_writer w{&coded, pad};
  for (size_t k = 0; k < d.text.size(); k++) {
    tokenize(d.text[k], code.pairs, code.end,
             [&](symbol s) { w.put(code.tree.bits[s], code.tree.length[s]); });
    w.end_line();
    from[k + 1] = static_cast<uint32_t>(coded.size());
  }
  assemble_stream(d, coded, from, out);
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

script_text make_script(const std::vector<std::string>& lines) {
  script_text s;
  for (const std::string& line : lines) s.add(line);
  return s;
}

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

bool code_script(const script_text& script, const image_options& options, coded_script* out,
                 std::string* error) {
  if (!check_lines(script, error)) return false;
  distinct_lines d = find_distinct(script);
  chosen_code code;
  if (!choose_code(d, options, &code, error)) return false;
  *out = coded_script{};
  out->table = tree_bytes(code.tree, options);
  stream_bytes(d, code, options.pad_bits, out);
  return true;
}

bool build_image(const script_text& script, const image_options& options, built_image* out,
                 std::string* error) {
  if (!check_options(options, error)) return false;
  coded_script code;
  if (!code_script(script, options, &code, error)) return false;
  uint32_t start = options.copier_header ? COPIER_HEADER_SIZE : 0;
  uint64_t needed = uint64_t{start} + TREE_OFFSET + code.table.size() + code.stream.size();
  if (!check_fit(needed, code.table.size(), code.stream.size(), options, error)) return false;

  out->text_start = TREE_OFFSET + static_cast<uint32_t>(code.table.size());
  out->text_end = out->text_start + static_cast<uint32_t>(code.stream.size());
  out->line_offsets.clear();
  for (uint32_t o : code.line_offsets) out->line_offsets.push_back(out->text_start + o);
  uint32_t length = options.file_length == 0 ? out->text_end : options.file_length - start;
  out->file = blank_image(length, options.copier_header, options.title);
  uint8_t* image = out->file.data() + start;
  std::copy(code.table.begin(), code.table.end(), image + TREE_OFFSET);
  std::copy(code.stream.begin(), code.stream.end(), image + out->text_start);
  return true;
}

bool build_image(const std::vector<std::string>& lines, const image_options& options,
                 built_image* out, std::string* error) {
  return build_image(make_script(lines), options, out, error);
}
