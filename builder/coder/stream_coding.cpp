#include "coder/stream_coding.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#include <thread>
#endif

void bit_writer::put_long(uint64_t bits, unsigned length) {
  if (length == 0) return;
  put(bits >> 32, length - 32);
  put(bits & 0xFFFFFFFF, 32);
}

void bit_writer::end_line() {
  while (count >= 8) {
    count -= 8;
    out->push_back(static_cast<uint8_t>(held >> count));
  }
  if (count != 0) {
    unsigned free_bits = 8 - count;
    out->push_back(static_cast<uint8_t>(held << free_bits | (pad & ((1u << free_bits) - 1))));
  }
  held = 0;
  count = 0;
}

uint64_t shortest_parse::run(std::string_view line, const leaf_lengths& t) {
  const size_t n = line.size();
  text.resize(n + 1);
  std::copy(line.begin(), line.end(), text.begin());
  text[n] = 10;  // the line end
  if (cost.size() < n + 2) cost.resize(n + 2);
  if (pair_at.size() < n + 1) pair_at.resize(n + 1);
  cost[n] = t.end;
  cost[n + 1] = 0;
  // Plain pointers, so that the stores below are not taken to change the
  // tables; and cost[i + 1] and cost[i + 2] ride along in registers: each
  // step waits on the two before it, and a reload of what was just stored
  // would add to that wait on every character.
  const uint64_t* single = t.single.data();
  const uint64_t* pairs = t.pairs.data();
  const uint8_t* c = text.data();
  uint64_t* bits = cost.data();
  uint8_t* paired_here = pair_at.data();
  uint64_t next = t.end, after = 0;
  for (size_t i = n; i-- > 0;) {
    unsigned a = c[i] & 0x7F;
    uint64_t alone = single[a] + next;
    uint64_t paired = pairs[a << 7 | (c[i + 1] & 0x7F)] + after;
    bool take_pair = paired < alone;
    uint64_t here = std::min(take_pair ? paired : alone, NO_LEAF);
    bits[i] = here;
    paired_here[i] = take_pair;
    after = next;
    next = here;
  }
  return next;
}

size_t shortest_parse::failure() const {
  const size_t n = text.size() - 1;
  for (size_t i = n; i-- > 0;) {
    if (cost[i] >= NO_LEAF && cost[i + 1] < NO_LEAF) return i;
  }
  return n;
}

unsigned coder_threads(size_t lines, unsigned asked) {
#if defined(_WIN32) || defined(__EMSCRIPTEN__)
  (void)lines;
  (void)asked;
  return 1;
#else
  unsigned n = asked != 0 ? asked : std::thread::hardware_concurrency();
  if (lines < 4096 || n < 2) return 1;
  return n < 4 ? n : 4;
#endif
}

void run_shares(unsigned shares, const std::function<void(unsigned share)>& share) {
  // What a share threw (bad_alloc: the front end says "out of memory"),
  // carried out of its thread and thrown here once every thread is joined.
  std::vector<std::exception_ptr> thrown(shares);
  auto run = [&](unsigned t) {
    try {
      share(t);
    } catch (...) {
      thrown[t] = std::current_exception();
    }
  };
  unsigned started = 1;
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
  std::vector<std::thread> workers;
  try {
    workers.reserve(shares);
    for (; started < shares; started++) workers.emplace_back(run, started);
  } catch (const std::exception&) {
    // std::system_error, or bad_alloc for the thread's record: the shares
    // not started run below.
  }
#endif
  run(0);
  for (unsigned t = started; t < shares; t++) run(t);
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
  for (std::thread& w : workers) w.join();
#endif
  for (const std::exception_ptr& e : thrown) {
    if (e) std::rethrow_exception(e);
  }
}

distinct_lines find_distinct(const script_text& script) {
  distinct_lines d;
  size_t slots = 16;
  while (slots < 2 * script.size()) slots *= 2;
  std::vector<uint32_t> table(slots, UINT32_MAX);  // index into d.text, or empty
  const std::hash<std::string_view> hash;
  d.of_line.reserve(script.size());
  d.text.reserve(script.size());  // a game's lines are nearly all distinct
  d.weight.reserve(script.size());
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

void assemble_stream(const distinct_lines& d, std::vector<uint8_t>&& coded,
                     const std::vector<uint32_t>& from, coded_script* out) {
  if (d.text.size() == d.of_line.size()) {  // line i is distinct line i
    out->line_offsets.assign(from.begin(), from.end() - 1);
    out->stream = std::move(coded);
    return;
  }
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

namespace {

// One thread's share, distinct lines [first, last).
void code_share(const distinct_lines& d, size_t first, size_t last, uint8_t pad,
                const line_coder& code_line, coded_lines* share) {
  size_t text_bytes = 0;
  for (size_t k = first; k < last; k++) text_bytes += d.text[k].size() + 1;
  share->bytes.reserve(text_bytes);  // a character rarely takes more than a byte of code
  share->from.reserve(last - first);
  shortest_parse parser;
  bit_writer w{&share->bytes, pad};
  for (size_t k = first; k < last; k++) {
    size_t at = 0;
    if (code_line(d.text[k], &parser, &w, &at)) {
      w.end_line();
    } else {
      share->failed.push_back({k, at});
    }
    share->from.push_back(static_cast<uint32_t>(share->bytes.size()));  // after line k
  }
}

}  // namespace

coded_lines code_lines(const distinct_lines& d, unsigned threads, uint8_t pad,
                       const line_coder& code_line) {
  const size_t n = d.text.size();
  std::vector<coded_lines> shares(coder_threads(n, threads));
  const auto count = static_cast<unsigned>(shares.size());
  run_shares(count, [&](unsigned t) {
    code_share(d, n * t / count, n * (t + 1) / count, pad, code_line, &shares[t]);
  });
  coded_lines all;
  all.from.reserve(n + 1);
  all.from.push_back(0);
  if (shares.size() == 1) {
    all.bytes = std::move(shares[0].bytes);
    all.from.insert(all.from.end(), shares[0].from.begin(), shares[0].from.end());
    all.failed = std::move(shares[0].failed);
    return all;
  }
  // One block of the joined size, each share let go once copied: the
  // stream is held about twice at most, never while a buffer doubles.
  size_t total = 0;
  for (const coded_lines& share : shares) total += share.bytes.size();
  all.bytes.reserve(total);
  for (coded_lines& share : shares) {
    const auto base = static_cast<uint32_t>(all.bytes.size());
    all.bytes.insert(all.bytes.end(), share.bytes.begin(), share.bytes.end());
    std::vector<uint8_t>().swap(share.bytes);
    for (uint32_t end : share.from) all.from.push_back(base + end);
    all.failed.insert(all.failed.end(), share.failed.begin(), share.failed.end());
  }
  return all;
}
