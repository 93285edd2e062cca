#include "putback/table_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "base/wording.h"
#include "image_format.h"

namespace {

constexpr uint32_t MIN_ENTRIES = 8;  // fewer in a row could be chance
constexpr uint32_t MAX_STRIDE = 8;
constexpr uint32_t MAX_GAP = 32;      // unused slots in a row, at most
constexpr uint32_t NEAR = 0x10000;    // how far from its bank array a split table's arrays lie
constexpr double FALSE_FINDS = 1e-6;  // what chance may give in a whole image, at most

// A set of image offsets, one bit each: where a reading points, and which
// runs of such offsets may start a table.
struct offset_bits {
  std::vector<uint64_t> words;
  explicit offset_bits(uint32_t length = 0) : words(length / 64 + 2, 0) {}
  void set(uint32_t o) { words[o >> 6] |= uint64_t{1} << (o & 63); }
  bool has(uint64_t o) const {
    return (o >> 6) < words.size() && (words[static_cast<size_t>(o >> 6)] >> (o & 63) & 1) != 0;
  }
};

// The words of a set of offsets that may hold any: those outside the
// script's span (which holds no table), as two ranges of word indexes.
struct word_spans {
  std::pair<size_t, size_t> r[2];
};

// *out holds, in `spans`, the offsets o where `base` holds o and `c` holds
// o + d. Any of the three may be the same set.
void and_shifted(offset_bits* out_bits, const offset_bits& base, const offset_bits& c, uint64_t d,
                 const word_spans& spans) {
  uint64_t* out = out_bits->words.data();
  const uint64_t* b = base.words.data();
  const uint64_t* in = c.words.data();
  const size_t n = out_bits->words.size(), q = static_cast<size_t>(d / 64);
  const unsigned r = static_cast<unsigned>(d % 64);
  for (auto [begin, end] : spans.r) {
    size_t w = begin;
    const size_t inside = n > q + 1 ? std::min(end, n - q - 1) : begin;  // both words there
    if (r == 0) {
      for (; w < inside; w++) out[w] = b[w] & in[w + q];
    } else {
      for (; w < inside; w++) out[w] = b[w] & ((in[w + q] >> r) | (in[w + q + 1] << (64 - r)));
    }
    for (; w < end; w++) {
      uint64_t low = w + q < n ? in[w + q] : 0;
      out[w] = b[w] & (r == 0 ? low : low >> r);
    }
  }
}

// The fewest hits in a row that chance gives nowhere in an image of
// `length` bytes, where one entry read from noise is a hit with
// probability p: a run of n starts at each offset, stride and reading with
// probability p^n.
uint32_t evidence(double p, uint32_t length) {
  if (p <= 0) return MIN_ENTRIES;
  if (p >= 1) return UINT32_MAX;
  double trials = double(length) * MAX_STRIDE * 8;
  return std::max(MIN_ENTRIES,
                  static_cast<uint32_t>(std::ceil(std::log(FALSE_FINDS / trials) / std::log(p))));
}

// How many entries in a row a run must have before it is read (its seed):
// enough that seeds are rare in noise, so that reading them costs little.
unsigned seed_length(double p, uint32_t length, uint32_t min_run) {
  if (p <= 0) return 1;
  double n = std::ceil(std::log(256.0 / std::max<uint32_t>(length, 256)) / std::log(p));
  return static_cast<unsigned>(std::clamp<double>(n, 1, std::min<uint32_t>(16, min_run)));
}

inline uint64_t value_at(const uint8_t* all, uint64_t o, unsigned bytes) {
  const uint8_t* p = all + o;
  uint64_t v = uint64_t{p[0]} | uint64_t{p[1]} << 8;
  if (bytes > 2) v |= uint64_t{p[2]} << 16;
  if (bytes > 3) v |= uint64_t{p[3]} << 24;
  return v;
}

// One way of reading entries: their width, map and base, and where an
// entry so read points at a line's start or inside a line.
struct reading {
  pointer_table table;         // bytes, map and base; `at`, `count` and `stride` unset
  std::vector<uint64_t> keys;  // 2 bytes: the line starts' keys, ascending
  offset_bits start, inside;
  double p_start = 0, p_inside = 0;  // of an entry read from noise
  uint32_t min_table = MIN_ENTRIES, min_note = MIN_ENTRIES;
};

std::vector<reading> readings_of(unsigned bytes, const script_extent& e) {
  std::vector<reading> out;
  for (pointer_map map : {pointer_map::offset, pointer_map::lorom, pointer_map::hirom}) {
    std::vector<uint32_t> bases = {0};
    if (bytes == 2 && map == pointer_map::offset) {
      bases = {TREE_OFFSET, e.text_start, e.text_start & 0xFF0000};
    }
    for (uint32_t base : bases) {
      reading r;
      r.table.bytes = bytes;
      r.table.map = map;
      r.table.base = base;
      if (bytes == 2) {  // 16 bits: each key once, ascending, by a bit each
        std::vector<bool> is_key(0x10000, false);
        for (uint32_t s : e.starts) is_key[static_cast<size_t>(line_key(r.table, s))] = true;
        for (uint32_t k = 0; k < 0x10000; k++) {
          if (is_key[k]) r.keys.push_back(k);
        }
      }
      out.push_back(std::move(r));
    }
  }
  return out;
}

// The part of the image a table may stand in, and what tables took.
struct search_area {
  const rom_image& image;
  const script_extent& e;
  const uint8_t* all;
  offset_bits taken;  // bytes of the tables found so far
  offset_bits fill;   // where 8 equal bytes start (fill_at)
  word_spans spans;   // the words of offset sets outside the script
  bool free_byte(uint32_t o) const { return (o < TREE_OFFSET || o >= e.end) && !taken.has(o); }
  bool free(uint64_t o, uint64_t n) const {
    if (o + n > image.length || (o < e.end && o + n > TREE_OFFSET)) return false;
    for (uint64_t k = o; k < o + n;) {
      if ((k & 63) == 0 && k + 64 <= o + n) {
        if (taken.words[static_cast<size_t>(k >> 6)] != 0) return false;
        k += 64;
      } else {
        if (taken.has(k++)) return false;
      }
    }
    return true;
  }
  void take(uint64_t o, uint64_t n) {
    for (uint64_t k = o; k < o + n; k++) taken.set(static_cast<uint32_t>(k));
  }
};

// Fill (zeros, 0xFF, any byte over and over) holds no table, though it may
// read as a line's start: a run of eight equal bytes is passed.
bool fill_at(const search_area& a, uint32_t o) { return a.fill.has(o); }

// Where 8 equal bytes start, outside the script's span.
offset_bits fill_of(const uint8_t* all, uint32_t length, const script_extent& e) {
  offset_bits fill(length);
  const std::pair<uint32_t, uint32_t> ranges[] = {{0, std::min(TREE_OFFSET, length)},
                                                  {std::min(e.end, length), length}};
  for (auto [low, high] : ranges) {
    for (uint32_t i = low + 1, run = 1; i < high; i++) {
      run = all[i] == all[i - 1] ? run + 1 : 1;
      if (run >= 8) fill.set(i - 7);
    }
  }
  return fill;
}

// How often an entry read from noise hits, and so how long a run must be.
void set_chances(reading* r, double starts, const search_area& a) {
  const unsigned bytes = r->table.bytes;
  const double values = std::ldexp(1.0, 8 * static_cast<int>(bytes));
  const unsigned mirrors = r->table.map == pointer_map::offset || bytes == 2 ? 1 : 2;
  r->p_start = mirrors * starts / values;
  r->p_inside = bytes == 2 ? 0 : mirrors * double(a.e.end - a.e.text_start) / values;
  r->min_table = evidence(r->p_start, a.image.length);
  r->min_note = evidence(r->p_start + r->p_inside, a.image.length);
  r->start = offset_bits(a.image.length);
  r->inside = offset_bits(bytes == 2 ? 0 : a.image.length);  // 2 bytes: no pointer inside
}

// The offsets outside the script's span, in two ranges.
struct span_ranges {
  std::pair<uint32_t, uint32_t> r[2];
};
span_ranges outside(const search_area& a, unsigned bytes) {
  uint32_t last = a.image.length >= bytes ? a.image.length - bytes + 1 : 0;
  return {{{0, std::min(TREE_OFFSET, last)}, {a.e.end, std::max(a.e.end, last)}}};
}

// Which first bytes of a 3-byte address (its bank) may stand for an offset
// inside the script's span under some map: the others are passed at once.
std::array<bool, 256> near_script(const script_extent& e) {
  std::array<bool, 256> near{};
  for (uint32_t bank = 0; bank < 256; bank++) {
    near[bank] = false;
    for (pointer_map map : {pointer_map::offset, pointer_map::lorom, pointer_map::hirom}) {
      // Within a bank every map is monotone in the address's low 16 bits,
      // where it stands for an offset at all.
      uint64_t top = uint64_t{bank} << 16;
      if (map != pointer_map::offset) top &= ~uint64_t{0x800000};
      uint32_t first = 0, last = 0;
      bool any = address_offset(map, top, &first) || address_offset(map, top | 0x8000, &first);
      if (any && address_offset(map, top | 0xFFFF, &last) && last >= e.text_start &&
          first < e.end) {
        near[bank] = true;
      }
    }
  }
  return near;
}

// Reads every offset outside the script once for the 3- and 4-byte
// readings (one of each per map, in the order offset, lorom, hirom), marking where each points, and
// where the value is all zeros or all ones (a marker of an unused slot). A 4-byte entry can point
// only where its last byte is 0, and then as the 3-byte entry of its first three.
void mark_wide(const search_area& a, std::vector<reading>* wide4, std::vector<reading>* wide3,
               offset_bits* markers4, offset_bits* markers3) {
  offset_bits starts(a.image.length);
  for (uint32_t s : a.e.starts) starts.set(s);
  for (reading& r : *wide4) set_chances(&r, double(a.e.starts.size()), a);
  for (reading& r : *wide3) set_chances(&r, double(a.e.starts.size()), a);
  *markers4 = offset_bits(a.image.length);
  *markers3 = offset_bits(a.image.length);
  const std::array<bool, 256> near = near_script(a.e);
  for (auto [low, high] : outside(a, 3).r) {
    for (uint32_t o = low; o < high; o++) {
      uint64_t held = value_at(a.all, o, 3);
      bool four = o + 4 <= a.image.length, last_zero = four && a.all[o + 3] == 0;
      if (held == 0 || held == 0xFFFFFF) {
        markers3->set(o);
        if (four && a.all[o + 3] == (held & 0xFF)) markers4->set(o);
      }
      if (!near[static_cast<size_t>(held >> 16)]) continue;
      // Each map by name, so that its arithmetic is inlined.
      const uint64_t plain = held & ~uint64_t{0x800000};
      uint32_t offsets[3] = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
      address_offset(pointer_map::offset, held, &offsets[0]);
      address_offset(pointer_map::lorom, plain, &offsets[1]);
      address_offset(pointer_map::hirom, plain, &offsets[2]);
      for (size_t i = 0; i < 3; i++) {
        uint32_t offset = offsets[i];
        if (offset < a.e.text_start || offset >= a.e.end || fill_at(a, o)) continue;
        offset_bits reading::*mark = starts.has(offset) ? &reading::start : &reading::inside;
        if (mark == &reading::inside && offset == a.e.text_start) continue;
        ((*wide3)[i].*mark).set(o);
        if (last_zero) ((*wide4)[i].*mark).set(o);
      }
    }
  }
}

// The same for the 2-byte readings: an entry's key is its 16 bits, so one
// table of 65,536 marks says for every reading at once.
void mark_short(const search_area& a, std::vector<reading>* rs, offset_bits* markers) {
  std::vector<uint16_t> short_marks(0x10000, 0);
  for (size_t i = 0; i < rs->size(); i++) {
    reading& r = (*rs)[i];
    set_chances(&r, double(r.keys.size()), a);
    for (uint64_t k : r.keys) short_marks[static_cast<size_t>(k)] |= static_cast<uint16_t>(1u << i);
  }
  *markers = offset_bits(a.image.length);
  std::vector<offset_bits*> starts;
  for (reading& r : *rs) starts.push_back(&r.start);
  for (auto [low, high] : outside(a, 2).r) {
    for (uint32_t o = low; o < high; o++) {
      uint64_t held = value_at(a.all, o, 2);
      if (held == 0 || held == 0xFFFF) markers->set(o);
      uint16_t m = short_marks[static_cast<size_t>(held)];
      if (m == 0 || fill_at(a, o)) continue;
      for (; m != 0; m &= static_cast<uint16_t>(m - 1)) {
        starts[static_cast<size_t>(__builtin_ctz(m))]->set(o);
      }
    }
  }
}

// A run of entries at a stride from its first hit to its last, and the
// values of the slots between the hits that it takes as unused.
struct run {
  uint32_t at = 0, entries = 0, hits = 0, inside = 0, changes = 0;
  std::vector<uint64_t> unused;  // ascending
  bool counted = false;          // a count word before `at` was left out
};

// Reads the run of `r` at `stride` from `o`. Hits are line starts (and,
// for notes, pointers inside lines). Between hits, a slot counts as unused
// when it holds a marker: all zeros, all ones, or a value that stands in
// more than one slot of the run and points at no line (two such values at
// most, so that noise after a table ends it). A value that stands once ends
// the run before it.
run read_run(const search_area& a, const reading& r, bool notes, uint32_t o, uint32_t stride) {
  const unsigned bytes = r.table.bytes;
  const uint64_t ones = (uint64_t{1} << (8 * bytes)) - 1;
  enum kind : uint8_t { OTHER, START, INSIDE };
  struct slot {
    uint64_t value;
    kind is;
  };
  std::vector<slot> slots;
  std::vector<uint64_t> others;  // markers other than zeros and ones
  uint32_t gap = 0;
  for (uint64_t at = o; a.free(at, bytes); at += stride) {
    kind is = r.start.has(at) ? START : r.inside.has(at) ? INSIDE : OTHER;
    if (is == INSIDE && !notes) break;
    uint64_t v = value_at(a.all, at, bytes);
    if (is == OTHER) {
      if (++gap > MAX_GAP) break;
      if (v != 0 && v != ones && std::find(others.begin(), others.end(), v) == others.end()) {
        if (others.size() == 2) break;
        others.push_back(v);
      }
    } else {
      gap = 0;
    }
    slots.push_back({v, is});
  }
  // Cut before the first marker that stands once, until none does.
  for (bool cut = true; cut;) {
    cut = false;
    while (!slots.empty() && slots.back().is == OTHER) slots.pop_back();
    for (size_t k = 0; k < slots.size() && !cut; k++) {
      const uint64_t v = slots[k].value;
      if (slots[k].is != OTHER || v == 0 || v == ones) continue;
      size_t same = 0;
      for (const slot& s : slots) same += s.is == OTHER && s.value == v;
      if (same < 2) {
        slots.resize(k);
        cut = true;
      }
    }
  }
  // A count word just before a table reads as a first entry that holds
  // the number of entries after it (or of all): the table starts after it.
  size_t first = 0;
  if (slots.size() > 1 && (slots[0].value + 1 == slots.size() || slots[0].value == slots.size())) {
    for (first = 1; first < slots.size() && slots[first].is == OTHER;) first++;
  }
  run out;
  out.counted = first > 0;
  out.at = o + static_cast<uint32_t>(first) * stride;
  out.entries = static_cast<uint32_t>(slots.size() - first);
  uint64_t previous = 0;
  for (size_t k = first; k < slots.size(); k++) {
    const slot& s = slots[k];
    if (s.is == OTHER) {
      out.unused.push_back(s.value);
      continue;
    }
    out.changes += out.hits > 0 && s.value != previous;
    previous = s.value;
    out.hits++;
    out.inside += s.is == INSIDE;
  }
  std::sort(out.unused.begin(), out.unused.end());
  out.unused.erase(std::unique(out.unused.begin(), out.unused.end()), out.unused.end());
  return out;
}

// What the run search reuses from one reading and stride to the next.
struct run_scratch {
  offset_bits hits, may, seeds, read;
  std::vector<uint32_t> hit_list, seed_list, read_list;
};

// The seeds of one stride, ascending: hits that seed_length - 1 more hits
// or markers follow at the stride. Where hits are few, each is tried;
// else by doubling, on all offsets at once.
void seeds_at(const offset_bits& hits, const offset_bits& may, uint32_t stride, unsigned seed,
              bool sparse, const word_spans& spans, run_scratch* x) {
  x->seed_list.clear();
  if (sparse) {
    for (uint32_t o : x->hit_list) {
      unsigned k = 1;
      while (k < seed && may.has(o + uint64_t{k} * stride)) k++;
      if (k == seed) x->seed_list.push_back(o);
    }
    return;
  }
  const offset_bits* runs = &may;  // offsets where `have` hits or markers stand in a row
  unsigned have = 1;
  for (; 2 * have <= seed; have *= 2) {
    and_shifted(&x->seeds, *runs, *runs, uint64_t{have} * stride, spans);
    runs = &x->seeds;
  }
  if (have < seed) {
    and_shifted(&x->seeds, *runs, *runs, uint64_t{seed - have} * stride, spans);
    runs = &x->seeds;
  }
  for (auto [begin, end] : spans.r) {
    for (size_t w = begin; w < end; w++) {
      for (uint64_t word = runs->words[w] & hits.words[w]; word != 0; word &= word - 1) {
        x->seed_list.push_back(
            static_cast<uint32_t>(64 * w + static_cast<unsigned>(__builtin_ctzll(word))));
      }
    }
  }
}

// Runs of entries of one reading at each stride: tables, where every hit
// is a line's start (notes false), or runs with pointers inside lines, as
// notes. Only seeds are read.
void find_runs(search_area* a, const reading& r, const offset_bits& markers, bool notes,
               run_scratch* x, std::vector<pointer_table>* tables,
               std::vector<std::string>* out_notes) {
  const unsigned bytes = r.table.bytes;
  const word_spans& spans = a->spans;
  if (notes) {
    for (auto [begin, end] : spans.r) {
      for (size_t w = begin; w < end; w++) x->hits.words[w] = r.start.words[w] | r.inside.words[w];
    }
  }
  const offset_bits& hits = notes ? x->hits : r.start;
  size_t count = 0;
  for (auto [begin, end] : spans.r) {
    for (size_t w = begin; w < end; w++) {
      x->may.words[w] = markers.words[w] | hits.words[w];
      if (hits.words[w] != 0) count += static_cast<size_t>(__builtin_popcountll(hits.words[w]));
    }
  }
  const bool sparse = count <= hits.words.size();
  x->hit_list.clear();
  for (auto [begin, end] : spans.r) {
    for (size_t w = begin; sparse && w < end; w++) {
      for (uint64_t word = hits.words[w]; word != 0; word &= word - 1) {
        x->hit_list.push_back(
            static_cast<uint32_t>(64 * w + static_cast<unsigned>(__builtin_ctzll(word))));
      }
    }
  }
  const offset_bits& may = x->may;
  const double p = notes ? r.p_start + r.p_inside : r.p_start;
  const uint32_t min_run = notes ? r.min_note : r.min_table;
  const unsigned seed = seed_length(p, a->image.length, min_run);
  offset_bits& read = x->read;
  for (uint32_t stride = bytes; stride <= MAX_STRIDE; stride++) {
    seeds_at(hits, may, stride, seed, sparse, a->spans, x);
    for (uint32_t o : x->seed_list) {
      if (read.has(o) || !a->free(o, bytes)) continue;
      // Back to the run's first hit.
      uint32_t from = o;
      for (uint32_t back = o; back >= stride && may.has(back - stride) &&
                              a->free(back - stride, bytes) && !read.has(back - stride);) {
        back -= stride;
        if (hits.has(back)) from = back;
      }
      run found = read_run(*a, r, notes, from, stride);
      for (uint64_t k = 0; k <= found.entries; k++) {
        uint32_t at = from + static_cast<uint32_t>(k * stride);
        read.set(at);
        x->read_list.push_back(at);
      }
      if (found.hits < min_run || found.unused.size() > found.hits) continue;
      if (notes && found.inside == 0) continue;
      // A run of one value over and over is padding that happens to read
      // as a line's start, not a table: a table names many lines, so its
      // value changes from entry to entry.
      if (found.changes + 1 < MIN_ENTRIES) continue;
      for (uint64_t k = 0; k < found.entries; k++) a->take(found.at + k * stride, bytes);
      if (notes) {
        out_notes->push_back(hex(found.at) + ": " + std::to_string(found.inside) + " of " +
                             std::to_string(found.hits) +
                             " entries point inside lines, not at their starts: a put-back "
                             "cannot keep them");
        continue;
      }
      pointer_table t = r.table;
      t.at[0] = found.at;
      t.count = found.entries;
      t.stride = stride;
      t.unused = found.unused;
      tables->push_back(t);
      if (found.counted) {
        out_notes->push_back(hex(from) + ": read as the count word of the table at " +
                             hex(found.at) +
                             ", though it reads as a line's start too: if it is "
                             "the table's first entry, the table starts there");
      }
    }
    for (uint32_t at : x->read_list) read.words[at >> 6] &= ~(uint64_t{1} << (at & 63));
    x->read_list.clear();
  }
}

// Split tables of 3 arrays: the bank array has few distinct values (the
// banks the script's lines are in), so a run of such bytes is where one
// may stand. Its low and high arrays are then looked for near it: every
// pair of bytes there is indexed, and for each place of the low array the
// high bytes that make line starts with it pick the places of the high
// array to check.
struct banked_reading {
  pointer_table table;                // 3 bytes, split, its map
  bool bank[256] = {};                // bytes a bank array may hold
  uint8_t loose_bank = 0xFF;          // the bank byte's bits that count
  std::vector<uint64_t> keys;         // line starts' keys, ascending: once a bank array is seen
  std::vector<uint32_t> by_bank_low;  // bank << 16 | low << 8 | high of each, ascending
};

// The banks of the script's lines under `map`: those of its first and last
// line and all between (each map keeps the order of offsets), in either
// mirror.
banked_reading banked(pointer_map map, const script_extent& e) {
  banked_reading b;
  b.table.split = true;
  b.table.bytes = 3;
  b.table.stride = 1;
  b.table.map = map;
  b.loose_bank = map == pointer_map::offset ? 0xFF : 0x7F;
  if (e.starts.empty()) return b;
  uint64_t first = line_key(b.table, e.starts.front()) >> 16 & 0xFF;
  uint64_t last = line_key(b.table, e.starts.back()) >> 16 & 0xFF;
  for (uint64_t bank = first; bank <= last; bank++) {
    b.bank[bank] = true;
    if (map != pointer_map::offset) b.bank[bank | 0x80] = true;
  }
  return b;
}

// The lines' keys, for looking a split table up.
void key_lines(banked_reading* b, const script_extent& e) {
  if (!b->keys.empty()) return;
  for (uint32_t s : e.starts) {
    uint64_t k = line_key(b->table, s);
    b->keys.push_back(k);
    b->by_bank_low.push_back(static_cast<uint32_t>(k >> 16 & 0xFF) << 16 |
                             static_cast<uint32_t>(k & 0xFF) << 8 |
                             static_cast<uint32_t>(k >> 8 & 0xFF));
  }
  std::sort(b->keys.begin(), b->keys.end());
  std::sort(b->by_bank_low.begin(), b->by_bank_low.end());
}

struct split_place {
  uint32_t low = 0, high = 0, bank = 0, count = 0;  // of the first entry
};

// The entries from k on (both ways from `anchor`) that make line starts,
// with the arrays' entry `anchor` at low, high and bank.
split_place extend_split(const search_area& a, const banked_reading& b, uint32_t low, uint32_t high,
                         uint32_t bank, uint32_t anchor, uint32_t n) {
  auto ok = [&](uint32_t k) {
    uint64_t l = uint64_t{low} + k - anchor, h = uint64_t{high} + k - anchor,
             g = uint64_t{bank} + k - anchor;
    if (!a.free(l, 1) || !a.free(h, 1)) return false;
    uint64_t key = uint64_t{static_cast<uint8_t>(a.all[g] & b.loose_bank)} << 16 |
                   uint64_t{a.all[h]} << 8 | a.all[l];
    return std::binary_search(b.keys.begin(), b.keys.end(), key);
  };
  uint32_t first = anchor, end = anchor;
  while (end < n && ok(end)) end++;
  if (end == anchor) return {};
  while (first > 0 && low + first > anchor && high + first > anchor && ok(first - 1)) first--;
  return {low - anchor + first, high - anchor + first, bank - anchor + first, end - first};
}

// The two bytes at p, the first as the low byte.
size_t pair_at(const uint8_t* all, uint64_t p) { return size_t{all[p]} | size_t{all[p + 1]} << 8; }

// The three arrays share no byte.
bool apart(const split_place& s) {
  auto clear = [&](uint32_t x, uint32_t y) { return x + s.count <= y || y + s.count <= x; };
  return clear(s.low, s.high) && clear(s.low, s.bank) && clear(s.high, s.bank);
}

split_place search_split(const search_area& a, const banked_reading& b, uint32_t bank_at,
                         uint32_t n) {
  uint64_t from = bank_at > 2 * uint64_t{n} + NEAR ? bank_at - 2 * uint64_t{n} - NEAR : 0;
  uint64_t to = std::min<uint64_t>(a.image.length - 1, bank_at + 3 * uint64_t{n} + NEAR);
  // Every pair of bytes in the window, by its value.
  std::vector<uint32_t> first(0x10001, 0), places(static_cast<size_t>(to - from));
  for (uint64_t p = from; p < to; p++) first[pair_at(a.all, p)]++;
  for (size_t v = 0, sum = 0; v <= 0x10000; v++) {
    size_t c = first[v];
    first[v] = static_cast<uint32_t>(sum);
    sum += c;
  }
  std::vector<uint32_t> fill(first.begin(), first.end() - 1);
  for (uint64_t p = from; p < to; p++) {
    places[fill[pair_at(a.all, p)]++] = static_cast<uint32_t>(p);
  }
  auto highs = [&](uint8_t bank, uint8_t low) {
    uint32_t key = uint32_t{static_cast<uint8_t>(bank & b.loose_bank)} << 16 | uint32_t{low} << 8;
    return std::make_pair(
        std::lower_bound(b.by_bank_low.begin(), b.by_bank_low.end(), key),
        std::lower_bound(b.by_bank_low.begin(), b.by_bank_low.end(), key + 0x100));
  };
  split_place best;
  for (uint32_t anchor : {0u, n / 2, n - 2}) {
    const uint8_t bank0 = a.all[bank_at + anchor], bank1 = a.all[bank_at + anchor + 1];
    for (uint64_t low = from; low < to; low++) {
      if (low >= bank_at && low < bank_at + n) continue;  // the bank array itself
      auto h0 = highs(bank0, a.all[low]), h1 = highs(bank1, a.all[low + 1]);
      for (auto i = h0.first; i != h0.second; i++) {
        for (auto j = h1.first; j != h1.second; j++) {
          uint32_t pair = (*i & 0xFF) | (*j & 0xFF) << 8;
          for (uint32_t q = first[pair]; q < first[pair + 1]; q++) {
            uint32_t high = places[q];
            if (high == low || (high >= bank_at && high < bank_at + n)) continue;
            split_place s =
                extend_split(a, b, static_cast<uint32_t>(low), high, bank_at + anchor, anchor, n);
            if (s.count > best.count && apart(s)) best = s;
          }
        }
      }
    }
    if (best.count >= MIN_ENTRIES) break;
  }
  return best;
}

// A run of bank bytes from `at`, of `n` bytes, none taken: where a bank
// array may stand, when it has few distinct values.
void try_bank_run(search_area* a, banked_reading* bank, uint32_t at, uint32_t n,
                  std::vector<pointer_table>* tables, std::vector<std::string>* notes) {
  const banked_reading& b = *bank;
  if (n < MIN_ENTRIES) return;
  uint32_t distinct = 0;
  bool seen[256] = {};
  for (uint32_t k = at; k < at + n; k++) {
    distinct += !seen[a->all[k] & b.loose_bank];
    seen[a->all[k] & b.loose_bank] = true;
  }
  if (4 * distinct > n) return;  // noise: as many banks as bytes
  key_lines(bank, a->e);
  split_place s = search_split(*a, b, at, n);
  // A random (low, high) pair makes a line start of a given bank this often.
  double p = double(b.keys.size()) / 65536.0;
  if (s.count < std::max(MIN_ENTRIES, evidence(p, a->image.length))) return;
  pointer_table t = b.table;
  t.at[0] = s.low;
  t.at[1] = s.high;
  t.at[2] = s.bank;
  t.count = s.count;
  for (unsigned i = 0; i < 3; i++) a->take(t.at[i], t.count);
  tables->push_back(t);
  // Bank bytes that are all one bank, in a run longer than the table: the
  // bank array may stand anywhere in the run, and only the bytes say where
  // the low and high arrays stand.
  if (distinct == 1 && n > t.count) {
    notes->push_back(hex(at) + "-" + hex(at + n - 1) + ": " + std::to_string(n) +
                     " bytes of the one bank " + hex(a->all[at] & b.loose_bank, 2) +
                     ", for the bank array of the " + std::to_string(t.count) +
                     " entries of the split table at " + hex(t.at[0]) +
                     ": which of them it is, is a guess (" + hex(t.at[2]) +
                     "); check it before a line moves to another bank");
  }
}

void find_banked_splits(search_area* a, std::vector<pointer_table>* tables,
                        std::vector<std::string>* notes) {
  banked_reading b[3] = {banked(pointer_map::offset, a->e), banked(pointer_map::lorom, a->e),
                         banked(pointer_map::hirom, a->e)};
  uint8_t maps[256] = {};  // which readings' bank arrays may hold a byte
  for (unsigned v = 0; v < 256; v++) {
    for (unsigned i = 0; i < 3; i++) maps[v] = static_cast<uint8_t>(maps[v] | b[i].bank[v] << i);
  }
  // Each reading's bank bytes as bits, then where MIN_ENTRIES of them
  // stand in a row (by doubling): only there may a bank array start.
  offset_bits banks[3] = {offset_bits(a->image.length), offset_bits(a->image.length),
                          offset_bits(a->image.length)};
  for (auto [low, high] : outside(*a, 1).r) {
    for (uint32_t o = low; o < high; o++) {
      const uint64_t bit = uint64_t{1} << (o & 63);
      const uint8_t m = maps[a->all[o]];
      for (unsigned i = 0; i < 3; i++) banks[i].words[o >> 6] |= (m >> i & 1) ? bit : 0;
    }
  }
  offset_bits rows(a->image.length);
  for (unsigned i = 0; i < 3; i++) {
    and_shifted(&rows, banks[i], banks[i], 1, a->spans);
    and_shifted(&rows, rows, rows, 2, a->spans);
    and_shifted(&rows, rows, rows, 4, a->spans);
    for (auto [begin, end] : a->spans.r) {
      for (size_t w = begin; w < end; w++) {
        for (uint64_t word = rows.words[w]; word != 0; word &= word - 1) {
          uint32_t o = static_cast<uint32_t>(64 * w + static_cast<unsigned>(__builtin_ctzll(word)));
          if (o > 0 && banks[i].has(o - 1)) continue;  // inside a run already looked at
          uint32_t end_of = o;
          while (banks[i].has(end_of)) end_of++;
          // The run's stretches that no table took.
          for (uint32_t k = o; k < end_of;) {
            uint32_t from = k;
            while (k < end_of && !a->taken.has(k)) k++;
            try_bank_run(a, &b[i], from, k - from, tables, notes);
            while (k < end_of && a->taken.has(k)) k++;
          }
        }
      }
    }
  }
}

// The high array of the ordered split whose low array, lines f to f + n - 1
// of reading `low_of`'s low bytes, stands at `o`: the first reading with
// those low bytes whose high bytes stand apart from it takes the table.
bool ordered_split(search_area* a, const std::vector<reading>& rs,
                   const std::vector<std::vector<uint8_t>>& lows,
                   const std::vector<std::vector<uint8_t>>& highs, size_t low_of, uint32_t o,
                   uint32_t f, uint32_t n, std::vector<pointer_table>* tables) {
  const uint8_t* end = a->all + a->image.length;
  for (size_t i = low_of; i < rs.size(); i++) {
    if (lows[i] != lows[low_of]) continue;
    const uint8_t* want = highs[i].data() + f;
    for (const uint8_t* p = a->all; p + n <= end; p++) {
      p = std::search(p, end, want, want + n);
      if (p == end) break;
      uint32_t at = static_cast<uint32_t>(p - a->all);
      if (!a->free(at, n) || (at < o + n && o < at + n)) continue;
      pointer_table t = rs[i].table;
      t.split = true;
      t.stride = 1;
      t.at[0] = o;
      t.at[1] = at;
      t.count = n;
      a->take(o, n);
      a->take(at, n);
      tables->push_back(t);
      return true;
    }
  }
  return false;
}

// Split tables of 2 arrays, the bank implied, whose entries list lines in
// order from any first line: the low bytes of every 8 lines in a row are
// looked up for each place in the image, then the high bytes of as many
// lines as the low array holds are looked for.
void find_ordered_splits(search_area* a, const std::vector<reading>& rs,
                         std::vector<pointer_table>* tables) {
  const script_extent& e = a->e;
  if (e.starts.size() < MIN_ENTRIES) return;
  // The readings' bytes of each line's key; readings whose low bytes are
  // the same (a base's low byte is all that changes them) share a search.
  std::vector<std::vector<uint8_t>> lows(rs.size()), highs(rs.size());
  for (size_t i = 0; i < rs.size(); i++) {
    for (uint32_t s : e.starts) {
      uint64_t v = line_key(rs[i].table, s);
      lows[i].push_back(static_cast<uint8_t>(v));
      highs[i].push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  // Every 8 low bytes of lines in a row, of each distinct low sequence,
  // chained by a hash of the bytes (2^17 chains), each chain in the order
  // of the sequences and lines; a filter of 2^20 bits of the hash passes
  // most places at once.
  struct window {
    uint64_t bytes;
    uint32_t seq, f;  // the reading whose low bytes these are, the first line
  };
  std::vector<window> windows;
  for (uint32_t i = 0; i < rs.size(); i++) {
    const auto before = lows.begin() + static_cast<std::ptrdiff_t>(i);
    if (std::find(lows.begin(), before, lows[i]) != before) continue;
    for (uint32_t f = 0; f + MIN_ENTRIES <= lows[i].size(); f++) {
      uint64_t w = 0;
      memcpy(&w, lows[i].data() + f, 8);
      windows.push_back({w, i, f});
    }
  }
  auto hash = [](uint64_t w) { return static_cast<uint32_t>((w * 0x9E3779B97F4A7C15ull) >> 44); };
  std::vector<uint64_t> filter(1 << 14, 0);
  std::vector<uint32_t> head(1 << 17, UINT32_MAX), next(windows.size(), UINT32_MAX);
  for (size_t k = windows.size(); k-- > 0;) {
    uint32_t h = hash(windows[k].bytes);
    filter[h >> 6] |= uint64_t{1} << (h & 63);
    next[k] = head[h >> 3];
    head[h >> 3] = static_cast<uint32_t>(k);
  }
  for (auto [from, to] : outside(*a, 8).r) {
    for (uint32_t o = from; o < to; o++) {
      uint64_t w = 0;
      memcpy(&w, a->all + o, 8);
      uint32_t h = hash(w);
      if ((filter[h >> 6] >> (h & 63) & 1) == 0) continue;
      for (uint32_t k = head[h >> 3]; k != UINT32_MAX; k = next[k]) {
        if (windows[k].bytes != w) continue;
        const std::vector<uint8_t>& low = lows[windows[k].seq];
        uint32_t f = windows[k].f, n = 0;
        while (f + n < low.size() && a->free(o + n, 1) && a->all[o + n] == low[f + n]) n++;
        if (n >= MIN_ENTRIES &&
            ordered_split(a, rs, lows, highs, windows[k].seq, o, f, n, tables)) {
          o += n - 1;
          break;
        }
      }
    }
  }
}

}  // namespace

void find_pointer_tables(const rom_image& image, const script_extent& e,
                         std::vector<pointer_table>* tables, std::vector<std::string>* notes) {
  const uint8_t* all = image_bytes(image, 0, image.length);
  search_area a{image, e, all, offset_bits(image.length), fill_of(all, image.length, e), {}};
  const size_t words = a.fill.words.size();
  // Two ranges that share no word: a word worked on twice would be worked
  // on from words already changed.
  const size_t before = std::min(words, size_t{TREE_OFFSET} / 64 + 1);
  a.spans = {{{0, before}, {std::max(before, std::min(words, size_t{e.end} / 64)), words}}};
  run_scratch x;
  x.hits = x.may = x.seeds = x.read = offset_bits(image.length);
  // The widest reading of a table first; at each width, tables before
  // notes, so that a table under one map is not a note under another.
  {
    std::vector<reading> wide4 = readings_of(4, e), wide3 = readings_of(3, e);
    offset_bits markers4, markers3;
    mark_wide(a, &wide4, &wide3, &markers4, &markers3);
    for (const reading& r : wide4) find_runs(&a, r, markers4, false, &x, tables, notes);
    for (const reading& r : wide4) find_runs(&a, r, markers4, true, &x, tables, notes);
    for (const reading& r : wide3) find_runs(&a, r, markers3, false, &x, tables, notes);
    for (const reading& r : wide3) find_runs(&a, r, markers3, true, &x, tables, notes);
  }
  find_banked_splits(&a, tables, notes);
  std::vector<reading> narrow = readings_of(2, e);
  // Readings that give every line the same key (a base's bank does not
  // count in 2 bytes) are one reading: the first is kept.
  for (size_t i = narrow.size(); i-- > 1;) {
    for (size_t j = 0; j < i; j++) {
      if (narrow[j].keys == narrow[i].keys) {
        narrow.erase(narrow.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  offset_bits markers;
  mark_short(a, &narrow, &markers);
  for (const reading& r : narrow) find_runs(&a, r, markers, false, &x, tables, notes);
  find_ordered_splits(&a, narrow, tables);
}
