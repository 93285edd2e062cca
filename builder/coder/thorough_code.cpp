#include "coder/thorough_code.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace {

constexpr int EXACT_STEPS = 8;
constexpr size_t MOST_PAIRS_IN = 16;  // pairs put in a step
constexpr int SETTLE_ROUNDS = 4;
constexpr uint64_t ENOUGH_BYTES = 128;  // a step that saves fewer is the last
constexpr size_t MOST_NEW_PAIRS = 768;  // absent pairs measured a step, by the guess of their gain
// A pair whose presence was worth more than this, or cost more, in the
// last step it was measured stays as it is untried in later steps: the
// steps change a few leaves, and each measure of a pair in many lines
// costs many parses.
constexpr int64_t SURE_BITS = 2000;

// For each pair symbol, the distinct lines that hold its two characters in
// a row (the second the line end, after a line's last character): lines
// from[s] to from[s + 1] of `lines`.
struct pair_index {
  std::vector<uint32_t> from, lines;
};
pair_index index_pairs(const distinct_lines& d) {
  pair_index x;
  std::vector<uint32_t> seen(SYMBOLS, UINT32_MAX), count(SYMBOLS + 1, 0);
  auto each = [&](auto take) {
    std::fill(seen.begin(), seen.end(), UINT32_MAX);
    for (size_t k = 0; k < d.text.size(); k++) {
      std::string_view line = d.text[k];
      for (size_t i = 0; i < line.size(); i++) {
        unsigned b = i + 1 < line.size() ? code_at(line, i + 1) : LINE_END;
        symbol s = pair(code_at(line, i) & CHAR_MASK, b & CHAR_MASK);
        if (b == NO_CHAR || seen[s] == k) continue;
        seen[s] = static_cast<uint32_t>(k);
        take(s, static_cast<uint32_t>(k));
      }
    }
  };
  each([&](symbol s, uint32_t) { count[s + 1]++; });
  for (size_t s = 0; s < SYMBOLS; s++) count[s + 1] += count[s];
  x.from = count;
  x.lines.resize(count[SYMBOLS]);
  each([&](symbol s, uint32_t k) { x.lines[count[s]++] = k; });
  return x;
}

// Every distinct line's shortest parse under one code: where it takes a
// pair and the fewest bits from each character on (line k's characters
// from `from[k]` of `pair_at` and `cost`: a line of an image's script
// costs far fewer than 2^32 bits), the lines whose parse takes each pair
// (the only ones its going can change), and each leaf's count over the
// script.
// In the held parse, each character's byte of `pair_at`: whether a pair
// is taken there, and whether a leaf starts there.
constexpr uint8_t PAIR_HERE = 1, LEAF_HERE = 2;
struct held_parse {
  std::vector<uint8_t> pair_at;
  std::vector<uint32_t> cost;
  std::vector<size_t> from;
  pair_index uses;
  std::vector<uint64_t> counts = std::vector<uint64_t>(SYMBOLS, 0);
  std::vector<uint64_t> adjacent = std::vector<uint64_t>(SYMBOLS, 0);  // as the rounds count them
  uint64_t tokens = 0;
};
held_parse hold_parse(const distinct_lines& d, const leaf_lengths& t, symbol end) {
  held_parse h;
  std::vector<uint32_t> count(SYMBOLS + 1, 0);
  std::vector<std::pair<symbol, uint32_t>> taken;
  shortest_parse parser;
  size_t chars = 0;
  for (std::string_view line : d.text) chars += line.size();
  h.pair_at.reserve(chars);
  h.cost.reserve(chars);
  h.from.push_back(0);
  for (size_t k = 0; k < d.text.size(); k++) {
    parser.run(d.text[k], t);
    const size_t n = d.text[k].size(), at = h.pair_at.size();
    h.pair_at.insert(h.pair_at.end(), parser.pair_at.begin(),
                     parser.pair_at.begin() + static_cast<std::ptrdiff_t>(n));
    h.cost.insert(h.cost.end(), parser.cost.begin(),
                  parser.cost.begin() + static_cast<std::ptrdiff_t>(n));
    for (size_t i = 0; i < n; i += parser.pair_at[i] ? 2u : 1u) h.pair_at[at + i] |= LEAF_HERE;
    h.from.push_back(h.pair_at.size());
    const size_t first = taken.size();
    unsigned previous = UINT32_MAX;  // the character of a single leaf just taken
    parser.leaves(end, [&](unsigned key) {
      auto s = static_cast<symbol>(key);
      h.counts[s] += d.weight[k];
      h.tokens += d.weight[k];
      const bool one = second_of(s) == NO_CHAR && first_of(s) != LINE_END;
      if (previous != UINT32_MAX && (one || s == end)) {
        h.adjacent[pair(previous, one ? first_of(s) : LINE_END)] += d.weight[k];
      }
      previous = one ? first_of(s) : UINT32_MAX;
      if (second_of(s) == NO_CHAR || first_of(s) == LINE_END) return;
      for (size_t i = first; i < taken.size(); i++) {
        if (taken[i].first == s) return;
      }
      taken.push_back({s, static_cast<uint32_t>(k)});
      count[s + 1]++;
    });
  }
  for (size_t s = 0; s < SYMBOLS; s++) count[s + 1] += count[s];
  h.uses.from = count;
  h.uses.lines.resize(taken.size());
  for (const auto& [s, k] : taken) h.uses.lines[count[s]++] = k;
  return h;
}

// The bits of the stream and table that a Huffman code over `weights` (a
// leaf's count, 0 for none) makes: each merge adds its weight to the
// stream, once for every bit it puts on its leaves' codes, and each node
// takes NODE_SIZE bytes. The weights are sorted here.
uint64_t code_bits(std::vector<uint64_t>* weights) {
  std::vector<uint64_t>& w = *weights;
  w.erase(std::remove(w.begin(), w.end(), 0), w.end());
  std::sort(w.begin(), w.end());
  std::vector<uint64_t> merged;
  merged.reserve(w.size());
  size_t i = 0, j = 0;
  auto lightest = [&] {
    return j == merged.size() || (i < w.size() && w[i] <= merged[j]) ? w[i++] : merged[j++];
  };
  uint64_t bits = 0;
  for (size_t m = 1; m < w.size(); m++) {
    const uint64_t a = lightest();
    const uint64_t both = a + lightest();
    bits += both;
    merged.push_back(both);
  }
  return w.size() < 2 ? bits : bits + 8 * NODE_SIZE * (w.size() - 1);
}

// A line's shortest parse again, from its held one (`was_cost`,
// `was_pair`), with only pair p's length changed in `t`. Only the places
// from p's last in the line back to where the old and new fewest bits
// differ by the same at the next two places, before p's first, are parsed
// again: before that each choice is the old one again. Their choices go
// into `now`, for the places in `window`; none when the line lacks p.
struct parse_window {
  size_t from = 0, to = 0;  // the places from and to - 1
};
parse_window reparse_near(std::string_view line, const uint32_t* was_cost, const leaf_lengths& t,
                          symbol p, uint8_t* now) {
  const size_t n = line.size();
  const char two[2] = {static_cast<char>(first_of(p)), static_cast<char>(second_of(p))};
  size_t first = 0, last = 0;
  if (second_of(p) == LINE_END) {
    if (n == 0 || code_at(line, n - 1) != first_of(p)) return {};
    first = last = n - 1;
  } else {
    first = line.find(std::string_view(two, 2));
    if (first == std::string_view::npos) return {};
    last = line.rfind(std::string_view(two, 2));
  }
  auto old_cost = [&](size_t i) -> int64_t {
    return i < n ? was_cost[i] : i == n ? static_cast<int64_t>(t.end) : 0;
  };
  int64_t next = old_cost(last + 1), after = old_cost(last + 2);
  int64_t next_by = 0, after_by = 0;  // the new fewest bits less the old
  for (size_t i = last + 1; i-- > 0;) {
    if (i < first && next_by == after_by) return {i + 1, last + 1};
    const unsigned c = code_at(line, i);
    const unsigned second = i + 1 < n ? code_at(line, i + 1) : LINE_END;
    const auto alone = static_cast<int64_t>(t.single[c]) + next;
    const auto paired = static_cast<int64_t>(t.pairs[c << 7 | second]) + after;
    now[i] = paired < alone;
    const int64_t here = std::min(paired, alone);
    after = next;
    after_by = next_by;
    next = here;
    next_by = here - old_cost(i);
  }
  return {0, last + 1};
}

// A change to the held parse's counts, leaf by leaf, as lines are parsed
// again: `step` takes a line's old leaves out and its new ones in, walking
// both parses at once from the last leaf they share before the window
// where the choices changed to where they meet again after it.
struct count_change {
  std::vector<int64_t> by_leaf = std::vector<int64_t>(SYMBOLS, 0);
  std::vector<uint8_t> marked = std::vector<uint8_t>(SYMBOLS, 0);
  std::vector<symbol> touched;
  void add(symbol s, int64_t n) {
    if (!marked[s]) {
      marked[s] = 1;
      touched.push_back(s);
    }
    by_leaf[s] += n;
  }
  void step(std::string_view line, const uint8_t* was, const uint8_t* now, parse_window w,
            symbol end, int64_t weight) {
    if (w.from == w.to) return;
    const size_t n = line.size();
    auto leaf = [&](size_t at, bool paired) {
      if (at == n) return end;
      const unsigned b = at + 1 < n ? code_at(line, at + 1) : LINE_END;
      return paired ? pair(code_at(line, at), b) : single_leaf(code_at(line, at));
    };
    // Both parses take the same leaves up to the window: a leaf of the old
    // parse that starts in it or just before is a leaf of the new one.
    size_t i = std::min(w.from, n);
    while (i > 0 && (i == n || !(was[i] & LEAF_HERE))) i--;
    size_t j = i;  // the old parse's place and the new one's; n + 1: done
    while (i <= n || j <= n) {
      const bool old_pair = i < n && (was[i] & PAIR_HERE) != 0;
      const bool new_pair =
          j < n && (j >= w.from && j < w.to ? now[j] != 0 : (was[j] & PAIR_HERE) != 0);
      if (i == j) {
        if (i >= w.to) return;  // past the window, the choices are the old ones
        if (old_pair == new_pair) {
          i = j = i + (old_pair ? 2 : 1);
          continue;
        }
      }
      const bool old_behind = i <= j, new_behind = j <= i;
      if (old_behind) {
        add(leaf(i, old_pair), -weight);
        i += old_pair ? 2 : 1;
      }
      if (new_behind) {
        add(leaf(j, new_pair), weight);
        j += new_pair ? 2 : 1;
      }
    }
  }
  void clear() {
    for (symbol s : touched) {
      by_leaf[s] = 0;
      marked[s] = 0;
    }
    touched.clear();
  }
};

// A pair an exact step measures, and the length it is tried at.
struct trial {
  symbol p;
  uint64_t length;     // NO_LEAF: taken out
  int64_t change = 0;  // in the table's and stream's bits
  uint64_t count = 0;  // the pair's count in the trial's parse
};

// The pairs to measure under `tree`, whose parse is `held`, and the length
// each is tried at: a pair the code has, taken out (NO_LEAF); one it lacks,
// at the length its count of two singles in a row would give (of those,
// the MOST_NEW_PAIRS whose gain the counts guess largest). A pair whose
// last measure in `worth` was past SURE_BITS is not tried again.
std::vector<trial> pairs_to_measure(const huffman_code& tree, const held_parse& held,
                                    const std::vector<uint64_t>& in_text, symbol end,
                                    const std::vector<int64_t>& worth) {
  std::vector<trial> trials, fresh;
  for (size_t s = 0; s < SYMBOLS; s++) {
    auto p = static_cast<symbol>(s);
    if (second_of(p) == NO_CHAR || first_of(p) == LINE_END) continue;
    if (tree.length[p] != 0) {
      if (worth[p] <= SURE_BITS) trials.push_back({p, NO_LEAF});
    } else if (in_text[p] != 0 && -worth[p] <= SURE_BITS) {
      const uint64_t seen = held.adjacent[p] != 0 ? held.adjacent[p] : in_text[p];
      double bits = std::log2(static_cast<double>(held.tokens) / static_cast<double>(seen));
      fresh.push_back({p, static_cast<uint64_t>(std::max(1.0, std::ceil(bits)))});
    }
  }
  auto guess = [&](const trial& t) {
    symbol rest = second_of(t.p) == LINE_END ? end : single_leaf(second_of(t.p));
    return static_cast<double>(in_text[t.p]) *
           (static_cast<double>(tree.length[single_leaf(first_of(t.p))] + tree.length[rest]) -
            static_cast<double>(t.length));
  };
  std::stable_sort(fresh.begin(), fresh.end(),
                   [&](const trial& a, const trial& b) { return guess(a) > guess(b); });
  if (fresh.size() > MOST_NEW_PAIRS) fresh.resize(MOST_NEW_PAIRS);
  trials.insert(trials.end(), fresh.begin(), fresh.end());
  return trials;
}

// One exact step from the code that `counts` make: the counts to settle
// from, with the pairs that do not pay gone and those that would come in
// (in *dropped_only, with only the first). `worth` holds, by pair, the
// bits its presence saved when it was last measured (0: never).
std::vector<uint64_t> exact_step(const distinct_lines& d, const pair_index& x,
                                 const std::vector<uint64_t>& counts,
                                 const std::vector<uint64_t>& in_text, symbol end,
                                 const std::vector<uint64_t>& chars, unsigned asked,
                                 std::vector<int64_t>* worth, std::vector<uint64_t>* dropped_only) {
  huffman_code tree;
  std::vector<uint64_t> next = counts;
  if (!huffman(counts, &tree)) return next;
  const leaf_lengths lengths = lengths_of(tree.length, end);
  const held_parse held = hold_parse(d, lengths, end);
  // The leaves' counts in the held parse, a slot each; every character's
  // single and the line end stay, with a count of at least 1.
  std::vector<int32_t> slot(SYMBOLS, -1);
  std::vector<uint64_t> weights;
  std::vector<size_t> staying;
  for (size_t s = 0; s < SYMBOLS; s++) {
    auto q = static_cast<symbol>(s);
    const bool stays = q == end || (second_of(q) == NO_CHAR && chars[first_of(q)] != 0);
    if (held.counts[s] == 0 && !stays) continue;
    slot[s] = static_cast<int32_t>(weights.size());
    if (stays) staying.push_back(weights.size());
    weights.push_back(held.counts[s]);
  }
  auto bits_of = [&](std::vector<uint64_t>* w) {
    for (size_t i : staying) (*w)[i] = std::max<uint64_t>((*w)[i], 1);
    return static_cast<int64_t>(code_bits(w));
  };
  std::vector<uint64_t> w = weights;
  const int64_t bits_now = bits_of(&w);
  std::vector<trial> trials = pairs_to_measure(tree, held, in_text, end, *worth);
  const unsigned shares = coder_threads(x.lines.size() / 8, asked);
  run_shares(shares, [&](unsigned share) {
    leaf_lengths t = lengths;
    std::vector<uint8_t> now;
    count_change change;
    std::vector<uint64_t> tried;
    for (size_t i = trials.size() * share / shares; i < trials.size() * (share + 1) / shares; i++) {
      trial& tr = trials[i];
      uint64_t& length = t.pairs[first_of(tr.p) << 7 | second_of(tr.p)];
      const uint64_t kept = length;
      length = tr.length;
      const pair_index& lines = tr.length == NO_LEAF ? held.uses : x;
      for (uint32_t j = lines.from[tr.p]; j < lines.from[tr.p + 1]; j++) {
        const uint32_t k = lines.lines[j];
        if (now.size() < d.text[k].size()) now.resize(d.text[k].size());
        const parse_window changed =
            reparse_near(d.text[k], held.cost.data() + held.from[k], t, tr.p, now.data());
        change.step(d.text[k], held.pair_at.data() + held.from[k], now.data(), changed, end,
                    static_cast<int64_t>(d.weight[k]));
      }
      length = kept;
      tried = weights;
      for (symbol s : change.touched) {
        const int64_t by = change.by_leaf[s];
        if (slot[s] >= 0) {
          uint64_t& c = tried[static_cast<size_t>(slot[s])];
          c = static_cast<uint64_t>(static_cast<int64_t>(c) + by);
        } else {
          tried.push_back(static_cast<uint64_t>(by));  // only a new pair: a count it gains
        }
      }
      tr.count =
          static_cast<uint64_t>(static_cast<int64_t>(held.counts[tr.p]) + change.by_leaf[tr.p]);
      tr.change = bits_of(&tried) - bits_now;
      change.clear();
    }
  });
  // The pairs that do not pay go. Those that would come in are taken a few
  // at a time, the best first: each changes what the others save, which
  // one measure alone does not see.
  std::vector<const trial*> in;
  for (const trial& tr : trials) {
    (*worth)[tr.p] = tr.length == NO_LEAF ? tr.change : -tr.change;
    if (tr.length == NO_LEAF && tr.change < 0) next[tr.p] = 0;
    if (tr.length != NO_LEAF && tr.change < 0 && tr.count != 0) in.push_back(&tr);
  }
  std::stable_sort(in.begin(), in.end(),
                   [](const trial* a, const trial* b) { return a->change < b->change; });
  *dropped_only = next;
  for (size_t i = 0; i < in.size() && i < MOST_PAIRS_IN; i++) next[in[i]->p] = in[i]->count * UNIT;
  for (unsigned c = 0; c <= CHAR_MASK; c++) {
    if (chars[c] != 0 && next[single_leaf(c)] == 0) next[single_leaf(c)] = UNIT;
  }
  keep_within_the_table(&next);
  return next;
}

// Rounds that keep the code's leaves and let only their lengths settle:
// each parse's counts make the next code (a leaf the parse no longer takes
// goes, every character's single stays).
void settle(const distinct_lines& d, const code_options& options, symbol end,
            const std::vector<uint64_t>& chars, std::vector<uint64_t> counts,
            std::vector<uint64_t>* best, uint64_t* best_bytes) {
  huffman_code tree;
  std::vector<round_counts> parts;
  round_counts r;
  for (int round = 0; round < SETTLE_ROUNDS && huffman(counts, &tree); round++) {
    clear(&r);
    parse_all(d, sample_of(d.text.size(), 1, 1), options.threads, lengths_of(tree.length, end), end,
              leaves_of(counts), &parts, &r);
    if (r.bytes < *best_bytes) {
      *best_bytes = r.bytes;
      *best = counts;
    } else if (round > 0) {
      break;
    }
    counts.assign(r.counts.begin(), r.counts.end());
    for (unsigned c = 0; c <= CHAR_MASK; c++) {
      if (chars[c] != 0 && counts[single_leaf(c)] == 0) counts[single_leaf(c)] = UNIT;
    }
    if (counts[end] == 0) counts[end] = UNIT;
  }
}

}  // namespace

void thorough_rounds(const distinct_lines& d, const code_options& options, symbol end,
                     const std::vector<uint64_t>& chars, std::vector<uint64_t>* best,
                     uint64_t* best_bytes) {
  const unsigned steps = EXACT_STEPS + 1;
  auto progress = [&](int done) {
    if (options.progress != nullptr) {
      options.progress(options.progress_to, static_cast<unsigned>(done), steps);
    }
  };
  progress(0);
  const pair_index x = index_pairs(d);
  std::vector<uint64_t> in_text;
  pair_candidates(d, &in_text);
  std::vector<uint64_t> start = *best;
  for (size_t s = 0; s < SYMBOLS; s++) {
    auto p = static_cast<symbol>(s);
    const bool is_pair = second_of(p) != NO_CHAR && first_of(p) != LINE_END;
    if (is_pair && start[s] == 0 && in_text[s] != 0) start[s] = in_text[s] * UNIT / 2 + 1;
  }
  keep_within_the_table(&start);
  std::vector<uint64_t> chain;
  uint64_t chain_bytes = UINT64_MAX;
  settle(d, options, end, chars, start, &chain, &chain_bytes);
  progress(1);
  std::vector<int64_t> worth(SYMBOLS, 0);
  for (int step = 0; step < EXACT_STEPS; step++) {
    std::vector<uint64_t> dropped_only;
    std::vector<uint64_t> counts =
        exact_step(d, x, chain, in_text, end, chars, options.threads, &worth, &dropped_only);
    const uint64_t before = chain_bytes;
    settle(d, options, end, chars, counts, &chain, &chain_bytes);
    if (chain_bytes >= before) settle(d, options, end, chars, dropped_only, &chain, &chain_bytes);
    progress(2 + step);
    if (chain_bytes + ENOUGH_BYTES * UNIT > before) break;
  }
  if (chain_bytes < *best_bytes) {
    *best_bytes = chain_bytes;
    *best = std::move(chain);
  }
  progress(steps);
}

namespace {

// Each distinct line's bits under its shortest parse, and each leaf's
// uses there: the lines that take it and how often, its count over the
// script, and the sum of the squared weights of the lines using it.
struct leaf_use {
  uint32_t line, count;
};
struct leaf_uses {
  std::vector<std::vector<leaf_use>> uses = std::vector<std::vector<leaf_use>>(SYMBOLS);
  std::vector<uint64_t> bits;
  std::vector<uint64_t> total = std::vector<uint64_t>(SYMBOLS, 0);
  std::vector<double> spread = std::vector<double>(SYMBOLS, 0);
};
leaf_uses uses_of_leaves(const distinct_lines& d, const leaf_lengths& lengths, symbol end) {
  leaf_uses u;
  u.bits.resize(d.text.size());
  std::vector<uint32_t> here(SYMBOLS, 0);
  std::vector<unsigned> touched;
  shortest_parse parser;
  for (size_t k = 0; k < d.text.size(); k++) {
    u.bits[k] = parser.run(d.text[k], lengths);
    parser.leaves(end, [&](unsigned key) {
      if (here[key]++ == 0) touched.push_back(key);
    });
    for (unsigned key : touched) {
      u.uses[key].push_back({static_cast<uint32_t>(k), here[key]});
      u.total[key] += uint64_t{here[key]} * d.weight[k];
      u.spread[key] += static_cast<double>(d.weight[k]) * static_cast<double>(d.weight[k]);
      here[key] = 0;
    }
    touched.clear();
  }
  return u;
}

// Line padding (--smallest): each line ends on a byte boundary, and the
// bits that round it up are lost. Two leaves may trade places in the tree
// (its shape, and so its Kraft sum, stays), each taking the other's length;
// a line then gains or loses bits as it uses one more than the other. With
// each line's parse held as it is, a trade's change in the lines'
// rounded-up bytes is exact, and the stream's own shortest parse can only
// do better. Leaves of neighbouring depths and near counts are tried, and
// the trades that save bytes are made one after another, each measured on
// the lines as the trades before left them. Gives the lines' bytes as they
// were before.
constexpr size_t TRADE_PARTNERS = 128;  // leaves one deeper tried with each leaf, at most
uint64_t trade_for_padding(const distinct_lines& d, symbol end, huffman_code* tree) {
  leaf_uses held = uses_of_leaves(d, lengths_of(tree->length, end), end);
  const std::vector<std::vector<leaf_use>>& uses = held.uses;
  std::vector<uint64_t>& bits = held.bits;
  const std::vector<uint64_t>& total = held.total;
  const std::vector<double>& spread = held.spread;
  uint64_t stream = 0;  // the lines' bytes before the trades
  for (size_t k = 0; k < d.text.size(); k++) stream += (bits[k] + 7) / 8 * d.weight[k];
  // Where each leaf stands: node * 2 + side.
  std::vector<uint32_t> place(SYMBOLS, UINT32_MAX);
  std::vector<symbol> leaves;
  for (size_t n = 0; n < tree->nodes.size(); n++) {
    for (unsigned side = 0; side < 2; side++) {
      if (tree->nodes[n].child[side] != NO_CHILD) continue;
      place[tree->nodes[n].leaf[side]] = static_cast<uint32_t>(n * 2 + side);
      leaves.push_back(tree->nodes[n].leaf[side]);
    }
  }
  std::sort(leaves.begin(), leaves.end());
  std::vector<uint8_t>& length = tree->length;
  auto bytes_of = [](int64_t b) { return (b + 7) / 8; };
  for (symbol x : leaves) {
    std::vector<symbol> deeper;
    for (symbol y : leaves) {
      if (length[y] == length[x] + 1) deeper.push_back(y);
    }
    auto distance = [&](symbol y) {
      return total[y] > total[x] ? total[y] - total[x] : total[x] - total[y];
    };
    std::stable_sort(deeper.begin(), deeper.end(),
                     [&](symbol a, symbol b) { return distance(a) < distance(b); });
    if (deeper.size() > TRADE_PARTNERS) deeper.resize(TRADE_PARTNERS);
    for (symbol y : deeper) {
      const int64_t shift = int64_t{length[y]} - int64_t{length[x]};  // x's gain in bits a use
      const std::vector<leaf_use>& ux = uses[x];
      const std::vector<leaf_use>& uy = uses[y];
      // A line's rounded-up bytes change by a bit's worth, an eighth of a
      // byte, on average, and by a byte or none each, times its weight: a
      // trade whose bits cost more than three times the spread of that is
      // not measured (nor the farther partners after it).
      if (total[x] > total[y] && static_cast<double>(total[x] - total[y]) / 8 >
                                     3 * std::sqrt((spread[x] + spread[y]) * 7 / 64)) {
        break;
      }
      int64_t change = 0;
      auto each = [&](auto take) {
        size_t i = 0, j = 0;
        while (i < ux.size() || j < uy.size()) {
          uint32_t k = i < ux.size() && (j == uy.size() || ux[i].line <= uy[j].line) ? ux[i].line
                                                                                     : uy[j].line;
          int64_t delta = 0;
          if (i < ux.size() && ux[i].line == k) delta += shift * ux[i++].count;
          if (j < uy.size() && uy[j].line == k) delta -= shift * uy[j++].count;
          take(k, delta);
        }
      };
      each([&](uint32_t k, int64_t delta) {
        const auto b = static_cast<int64_t>(bits[k]);
        change += (bytes_of(b + delta) - bytes_of(b)) * static_cast<int64_t>(d.weight[k]);
      });
      if (change >= 0) continue;
      each([&](uint32_t k, int64_t delta) {
        bits[k] = static_cast<uint64_t>(static_cast<int64_t>(bits[k]) + delta);
      });
      std::swap(length[x], length[y]);
      std::swap(tree->nodes[place[x] / 2].leaf[place[x] % 2],
                tree->nodes[place[y] / 2].leaf[place[y] % 2]);
      std::swap(place[x], place[y]);
      break;  // x stands elsewhere now: its partners were for its old depth
    }
  }
  assign_codes(tree);
  return stream;
}

// The trades again from the shortest parse under the lengths the last
// ones left (which finds more than the parse they held), while a round
// of them saves TRADE_ENOUGH bytes or more.
constexpr int TRADE_ROUNDS = 4;
constexpr uint64_t TRADE_ENOUGH = 64;
void trade_while_it_pays(const distinct_lines& d, symbol end, huffman_code* tree) {
  uint64_t last = UINT64_MAX;
  for (int round = 0; round < TRADE_ROUNDS; round++) {
    const uint64_t before = trade_for_padding(d, end, tree);
    if (before + TRADE_ENOUGH > last) break;
    last = before;
  }
}

// The table and stream a code makes, and in *r (cleared) the counts of
// its parse.
uint64_t measure_code(const distinct_lines& d, unsigned threads, const huffman_code& tree,
                      symbol end, round_counts* r) {
  clear(r);
  size_t leaves = 0;
  for (uint8_t length : tree.length) leaves += length != 0;
  std::vector<round_counts> parts;
  parse_all(d, sample_of(d.text.size(), 1, 1), threads, lengths_of(tree.length, end), end, leaves,
            &parts, r);
  return r->bytes / UNIT;
}

}  // namespace

void trade_for_padding_twice(const distinct_lines& d, unsigned threads, symbol end,
                             huffman_code* tree) {
  trade_while_it_pays(d, end, tree);
  round_counts r;
  const uint64_t traded = measure_code(d, threads, *tree, end, &r);
  std::vector<uint64_t> counts(r.counts.begin(), r.counts.end());
  for (unsigned c = 0; c <= CHAR_MASK; c++) {  // every single the code has stays
    if (tree->length[single_leaf(c)] != 0 && counts[single_leaf(c)] == 0) {
      counts[single_leaf(c)] = UNIT;
    }
  }
  if (counts[end] == 0) counts[end] = UNIT;
  huffman_code again;
  if (!huffman(counts, &again)) return;
  trade_while_it_pays(d, end, &again);
  if (measure_code(d, threads, again, end, &r) < traded) *tree = std::move(again);
}
