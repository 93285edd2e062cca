#include "coder/huffman_code.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "code_tree.h"
#include "coder/code_rounds.h"
#include "coder/stream_coding.h"
#include "coder/thorough_code.h"
#include "image_format.h"
#include "messages.h"

namespace {

bool check_lines(const script_text& script, report* found) {
  for (size_t n = 0; n < script.size(); n++) {
    for (char c : script.line(n)) {
      auto code = static_cast<unsigned char>(c);
      if (code == LINE_END || code > CHAR_MASK) {
        found->error(
            "script line " + std::to_string(n) + ": characters are 0-127, and 10 only ends a line",
            script_line_place(n));
        return false;
      }
    }
  }
  return true;
}

constexpr size_t MAX_PAIR_CANDIDATES = 8000;  // with the singles, within 8,193 leaves
// The rounds parse a sample: every distinct line of a short script, and
// of a longer one SAMPLE_LINES spread evenly, or every eighth where that
// is more. The cost then grows with the script and never falls as lines
// are added (a fixed threshold to all lines was a step: a quarter of a
// script cost more than the whole).
constexpr size_t SAMPLE_LINES = 2048;
constexpr int SAMPLE_ROUNDS = 10;  // over the sample, or over all of a short script's lines
constexpr int FINAL_ROUNDS = 1;    // then over all the lines, where the sample is not all
constexpr int MOST_ROUNDS = 24;    // a very short script's: as many lines parsed as
                                   // SAMPLE_ROUNDS over SAMPLE_LINES, up to this
constexpr int PATIENCE = 3;        // rounds without a better one before the rounds stop
// A leaf costs a node of the table, 32 bits, and lengthens other codes a
// little: a pair that saves less than this is not worth its leaf.
constexpr double LEAF_WORTH_BITS = 64;

line_sample rounds_sample(size_t n) {
  if (n <= SAMPLE_LINES) return sample_of(n, 1, 1);
  if (n < 8 * SAMPLE_LINES) return sample_of(n, n, SAMPLE_LINES);
  return sample_of(n, 8, 1);
}

// The next round's leaves and counts: pairs that saved too little dropped,
// two singles often in a row made a pair, every character's single kept.
std::vector<uint64_t> next_counts(const round_counts& r, const std::vector<uint8_t>& length,
                                  symbol end, const std::vector<uint64_t>& chars) {
  std::vector<uint64_t> next(r.counts.begin(), r.counts.end());
  auto len = [&](symbol s) { return static_cast<double>(length[s]); };
  for (size_t s = 0; s < SYMBOLS; s++) {
    auto p = static_cast<symbol>(s);
    unsigned b = second_of(p);
    bool is_pair = b != NO_CHAR && first_of(p) != LINE_END;
    if (!is_pair) continue;
    symbol rest = b == LINE_END ? end : single_leaf(b);
    if (length[p] != 0) {
      double gain =
          static_cast<double>(r.counts[p]) * (len(single_leaf(first_of(p))) + len(rest) - len(p));
      if (gain < UNIT * LEAF_WORTH_BITS) next[p] = 0;
    } else if (r.adjacent[p] != 0) {
      double c = static_cast<double>(r.adjacent[p]);
      double guess = c * (len(single_leaf(first_of(p))) + len(rest) -
                          std::log2(static_cast<double>(r.tokens) / c));
      if (guess > UNIT * LEAF_WORTH_BITS) next[p] = r.adjacent[p];
    }
  }
  for (unsigned c = 0; c <= CHAR_MASK; c++) {
    if (chars[c] != 0 && next[single_leaf(c)] == 0) next[single_leaf(c)] = UNIT;
  }
  if (next[end] == 0) next[end] = UNIT;
  return next;
}
struct chosen_code {
  huffman_code tree;
  symbol end = 0;
  uint64_t bytes = UINT64_MAX;  // its table and stream, where a round measured them
};

// Rounds from the leaves and counts *counts: the best round's counts, and
// its table and stream, in *best and *best_bytes.
void run_rounds(const distinct_lines& d, const line_sample& sample, unsigned threads, int rounds,
                symbol end, const std::vector<uint64_t>& chars, std::vector<uint64_t>* counts,
                std::vector<uint64_t>* best, uint64_t* best_bytes) {
  huffman_code tree;
  int worse = 0;
  std::vector<round_counts> parts;
  round_counts r;
  for (int round = 0; round < rounds && huffman(*counts, &tree); round++) {
    clear(&r);
    parse_all(d, sample, threads, lengths_of(tree.length, end), end, leaves_of(*counts), &parts,
              &r);
    if (r.bytes < *best_bytes) {
      *best_bytes = r.bytes;
      *best = *counts;
      worse = 0;
    } else if (++worse >= PATIENCE) {
      break;  // no better for a while: the rounds have settled
    }
    // Over all the lines, the pairs are weighed with the lengths this
    // round's counts give, the lengths the next round will parse with
    // (every character's single kept, so that each has a length); that
    // finds a few tenths of a per cent more. Over a sample, the round's
    // own lengths do as well, for one Huffman code less a round.
    if (sample.all()) {
      std::vector<uint64_t> parsed(r.counts.begin(), r.counts.end());
      for (unsigned c = 0; c <= CHAR_MASK; c++) {
        if (chars[c] != 0 && parsed[single_leaf(c)] == 0) parsed[single_leaf(c)] = UNIT;
      }
      if (!huffman(parsed, &tree)) break;
    }
    *counts = next_counts(r, tree.length, end, chars);
    keep_within_the_table(counts);
  }
}
// The code: a Huffman code over every character's single leaf, the line
// end, and pairs. The pairs are chosen in rounds: each line is parsed its
// shortest way under the last round's code lengths, the counts of that
// parse give new lengths, pairs that save too little are dropped and two
// singles often in a row become a pair; the round whose table and stream
// come smallest is kept. A greedy left-to-right match with pairs ranked by
// raw count, as simpler coders do, leaves a few per cent on the table.
bool choose_code(const distinct_lines& d, const code_options& options, chosen_code* best,
                 chosen_code* untried, report* found) {
  const symbol end = pair(LINE_END, options.end_second & CHAR_MASK);
  best->end = untried->end = end;
  std::vector<uint64_t> chars(CHAR_MASK + 1, 0), counts(SYMBOLS, 0);
  uint64_t lines = 0;
  for (size_t k = 0; k < d.text.size(); k++) {
    for (char c : d.text[k]) chars[static_cast<unsigned char>(c)] += d.weight[k];
    lines += d.weight[k];
  }
  for (unsigned c = 0; c <= CHAR_MASK; c++) counts[single_leaf(c)] = chars[c];
  // After the singles: with a second character 0, the line end is the
  // symbol of a single 10, which no line holds.
  counts[end] = lines;
  if (options.pairs) {
    std::vector<uint64_t> pair_counts;
    std::vector<symbol> candidates = pair_candidates(d, &pair_counts);
    for (size_t i = 0; i < candidates.size() && i < MAX_PAIR_CANDIDATES; i++) {
      counts[candidates[i]] = pair_counts[candidates[i]];
    }
  }
  keep_within_the_table(&counts);
  std::vector<uint64_t> best_counts = counts;
  if (options.pairs) {
    // A long script's rounds run on a sample of its lines, then on all of
    // them from the sample's best.
    const size_t n = d.text.size();
    const line_sample sample = rounds_sample(n);
    uint64_t best_bytes = UINT64_MAX;
    const int rounds =
        sample.all() ? static_cast<int>(std::min<size_t>(
                           MOST_ROUNDS, SAMPLE_ROUNDS * SAMPLE_LINES / std::max<size_t>(n, 1)))
                     : SAMPLE_ROUNDS;
    run_rounds(d, sample, options.threads, rounds, end, chars, &counts, &best_counts, &best_bytes);
    if (!sample.all()) {
      counts = best_counts;
      best_bytes = UINT64_MAX;
      run_rounds(d, sample_of(n, 1, 1), options.threads, FINAL_ROUNDS, end, chars, &counts,
                 &best_counts, &best_bytes);
      // The pairs that round's parse of every line chose: the stream's own
      // coding measures them, and they are kept only if they come smaller.
      if (!options.smallest && !huffman(counts, &untried->tree)) untried->tree = huffman_code{};
    }
    if (options.smallest) {
      thorough_rounds(d, options, end, chars, &best_counts, &best_bytes);
    }
    best->bytes = best_bytes / UNIT;
  }
  if (!huffman(best_counts, &best->tree)) {
    found->error("no code of at most 64 bits a leaf fits the script");
    return false;
  }
  return true;
}

// Storage order: each node after the node that refers to it.
std::vector<uint32_t> storage_order(const huffman_code& tree, tree_order order) {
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

std::vector<uint8_t> tree_bytes(const huffman_code& tree, const code_options& options) {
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

// The stream: each distinct line coded once, its shortest way, and copied
// wherever it stands.
void stream_bytes(const distinct_lines& d, const chosen_code& code, const code_options& options,
                  coded_script* out) {
  const leaf_lengths lengths = lengths_of(code.tree.length, code.end);
  coded_lines coded =
      code_lines(d, options.threads, options.pad_bits,
                 [&](std::string_view line, shortest_parse* parser, bit_writer* w, size_t*) {
                   parser->run(line, lengths);
                   // The tables' own pointers, read once a line: the writer's byte
                   // stores could otherwise be taken to change them.
                   const uint64_t* bits = code.tree.bits.data();
                   const uint8_t* length = code.tree.length.data();
                   parser->leaves(code.end, [&](unsigned s) { w->put(bits[s], length[s]); });
                   return true;
                 });
  assemble_stream(d, std::move(coded.bytes), coded.from, out);
}

}  // namespace

bool code_script(const script_text& script, const code_options& options, coded_script* out,
                 report* found) {
  if (!check_lines(script, found)) return false;
  distinct_lines d = find_distinct(script);
  chosen_code code, untried;
  if (!choose_code(d, options, &code, &untried, found)) return false;
  if (options.smallest && options.pairs) {
    trade_for_padding_twice(d, options.threads, code.end, &code.tree);
  }
  *out = coded_script{};
  if (!untried.tree.nodes.empty()) {
    out->table = tree_bytes(untried.tree, options);
    stream_bytes(d, untried, options, out);
    if (out->table.size() + out->stream.size() < code.bytes) return true;
    *out = coded_script{};
  }
  out->table = tree_bytes(code.tree, options);
  stream_bytes(d, code, options, out);
  return true;
}
