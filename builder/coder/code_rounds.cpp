/*
 * Builds Huffman codes over leaves of one or two characters and measures how small such a code
 * would make the script. Counts indexed by symbol pass through merge, root_first and assign_codes
 * to become a tree with its code lengths, and lengths_of recasts those lengths for the parser.
 * parse_all then counts the leaves that the shortest parse takes and the bytes they would cost.
 * Its counts are indexed the same way, so another code can be made from them; setting a pair's
 * count to 0 leaves the pair out of that code.
 */
#include "coder/code_rounds.h"

#include <algorithm>
#include <queue>

namespace {

constexpr unsigned MAX_CODE_BITS = 64;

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
    if (counts[single_leaf(c)] == 0) present.push_back(single_leaf(c));
  }
  // The fill-ups were appended from the highest character down, so the list is sorted again to
  // keep creation order equal to symbol order.
  std::sort(present.begin(), present.end());
  struct item {
    uint64_t weight;
    uint32_t order;
    uint32_t node;
    symbol leaf;
  };
  // A priority_queue hands out its greatest item, so the comparison is reversed to get the
  // lightest, and among equals the earliest made. Symbols A, B, C, D with counts 5, 2, 1, 1: C and
  // D merge to a node of 2, B goes before that node as the older, and the codes are A 1, B 00, C
  // 010, D 011.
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
    // A child is made before its parent, so its index is the smaller one. Where a.node or b.node
    // is NO_CHILD the leaf beside it counts; otherwise that leaf is a meaningless 0.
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
    // Node i moves to last - i, and child indices must follow: of three nodes, 0 becomes 2 and 2
    // becomes 0.
    for (uint32_t& c : n.child) c = c == NO_CHILD ? NO_CHILD : last - c;
    nodes.push_back(n);
  }
  return nodes;
}

}  // namespace

// Each line adds its weight once per position: "ABA" with weight 3 adds 3 to AB, to BA and to A
// with the line end. An empty line adds nothing. Characters must be below 128, so that each pair
// is an index below SYMBOLS.
std::vector<symbol> pair_candidates(const distinct_lines& d, std::vector<uint64_t>* pair_counts) {
  std::vector<uint64_t>& counts = *pair_counts;
  counts.assign(SYMBOLS, 0);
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

bool assign_codes(huffman_code* tree) {
  struct pending {
    uint32_t node;
    uint8_t length;
    uint64_t bits;
  };
  std::vector<pending> stack = {{0, 0, 0}};
  while (!stack.empty()) {
    pending p = stack.back();
    stack.pop_back();
    // Only inner nodes are stacked, so one at 64 bits would give its children 65, more than bits
    // can hold. A leaf at exactly 64 is still fine. On false the lengths and codes are partly
    // filled in.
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

bool huffman(const std::vector<uint64_t>& counts, huffman_code* tree) {
  tree->nodes = root_first(merge(counts));
  // assign_codes writes just the symbols that have leaves, so lengths of an earlier code would
  // otherwise survive. Old entries in bits do stay; a length of 0 marks them as unused.
  std::fill(tree->length.begin(), tree->length.end(), 0);
  return assign_codes(tree);
}

leaf_lengths lengths_of(const std::vector<uint8_t>& length, symbol end) {
  leaf_lengths t;
  for (unsigned a = 0; a <= CHAR_MASK; a++) {
    if (length[single_leaf(a)] != 0) t.single[a] = length[single_leaf(a)];
    for (unsigned b = 1; b <= CHAR_MASK; b++) {  // a second character 0 is "none"
      // The parser's table packs pairs closer than a symbol does: characters 2 and 3 are symbol
      // 515 but index 259. Pairs without a leaf keep the default of leaf_lengths.
      if (length[pair(a, b)] != 0) t.pairs[a << 7 | b] = length[pair(a, b)];
    }
  }
  t.end = length[end];
  return t;
}

// The line count is rounded up and the weight to the nearest. With 10 distinct lines, apart 3 and
// per 2, that is 7 lines (0, 1, 3, 4, 6, 7, 9) of weight 24, which is 1.5 in sixteenths. Rounding
// up this way still keeps the last index below distinct.
line_sample sample_of(size_t distinct, size_t apart, size_t per) {
  return {(distinct * per + apart - 1) / apart, apart, per,
          static_cast<uint32_t>((UNIT * apart + per / 2) / per)};
}

namespace {

// Parses the sample's lines first to last - 1 into *r.
void parse_lines(const distinct_lines& d, size_t first, size_t last, const line_sample& sample,
                 const leaf_lengths& length, symbol end, round_counts* r) {
  shortest_parse parser;
  for (size_t i = first; i < last; i++) {
    const size_t k = sample.line(i);
    const auto w = static_cast<uint32_t>(d.weight[k] * sample.weight);
    unsigned previous = UINT32_MAX;  // the character of a single leaf just taken
    uint64_t bits = parser.run(d.text[k], length);
    parser.leaves(end, [&](unsigned key) {
      auto s = static_cast<symbol>(key);
      r->counts[s] += w;
      r->tokens += w;
      bool one = second_of(s) == NO_CHAR && first_of(s) != LINE_END;
      // Leaves A, B, CD, E and the end count AB and E with the line end as adjacent. The
      // two-character leaf CD resets previous, so neither B nor E is paired with it.
      if (previous != UINT32_MAX && (one || s == end)) {
        r->adjacent[pair(previous, one ? first_of(s) : LINE_END)] += w;
      }
      previous = one ? first_of(s) : UINT32_MAX;
    });
    // Rounding comes before weighting, since each repeat is padded by itself: 9 bits at weight 48
    // make 2 * 48 = 96 sixteenths, 6 bytes for three repeats.
    r->bytes += (bits + 7) / 8 * w;  // every line starts on a byte boundary
  }
}

}  // namespace

void clear(round_counts* r) {
  std::fill(r->counts.begin(), r->counts.end(), 0);
  std::fill(r->adjacent.begin(), r->adjacent.end(), 0);
  r->tokens = r->bytes = 0;
}

// Share 0 adds straight into *r, which is not cleared here, so the caller must clear it before a
// new round. The other shares have a part each, cleared here, and no two threads write to the same
// counts.
void parse_all(const distinct_lines& d, const line_sample& sample, unsigned asked,
               const leaf_lengths& length, symbol end, size_t leaves,
               std::vector<round_counts>* parts, round_counts* r) {
  const size_t sampled = sample.lines;
  const unsigned threads = coder_threads(sampled, asked);
  parts->resize(threads - 1);
  for (round_counts& part : *parts) clear(&part);
  run_shares(threads, [&](unsigned t) {
    // Neighbouring shares meet without gap or overlap: 10 lines on 4 threads split at 0, 2, 5, 7
    // and 10.
    parse_lines(d, sampled * t / threads, sampled * (t + 1) / threads, sample, length, end,
                t == 0 ? r : &(*parts)[t - 1]);
  });
  for (const round_counts& part : *parts) {
    for (size_t s = 0; s < SYMBOLS; s++) {
      r->counts[s] += part.counts[s];
      r->adjacent[s] += part.adjacent[s];
    }
    r->tokens += part.tokens;
    r->bytes += part.bytes;
  }
  // A binary tree with n leaves has n - 1 nodes. The table is added once, after the shares are
  // summed, and leaves must be at least 1.
  r->bytes += UNIT * NODE_SIZE * (leaves - 1);
}

// Single characters and symbols starting with the line end are not candidates for removal, so
// there must be at least as many other pairs as leaves to drop. With MAX_NODES + 4 leaves the
// three rarest pairs go, the lower symbol first among equals.
void keep_within_the_table(std::vector<uint64_t>* counts) {
  std::vector<symbol> pairs;
  size_t leaves = 0;
  for (size_t s = 0; s < SYMBOLS; s++) {
    if ((*counts)[s] == 0) continue;
    leaves++;
    auto p = static_cast<symbol>(s);
    if (second_of(p) != NO_CHAR && first_of(p) != LINE_END) pairs.push_back(p);
  }
  if (leaves <= MAX_NODES + 1) return;
  std::stable_sort(pairs.begin(), pairs.end(),
                   [&](symbol x, symbol y) { return (*counts)[x] < (*counts)[y]; });
  for (size_t i = 0; i < leaves - (MAX_NODES + 1); i++) (*counts)[pairs[i]] = 0;
}

size_t leaves_of(const std::vector<uint64_t>& counts) {
  size_t n = 0;
  for (uint64_t c : counts) n += c != 0;
  return n;
}
