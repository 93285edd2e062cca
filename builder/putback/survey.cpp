#include "putback/survey.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <unordered_map>

#include "base/wording.h"
#include "code_tree.h"

namespace {

constexpr uint32_t MIN_ENTRIES = 8;  // fewer in a row could be chance
constexpr uint32_t MAX_STRIDE = 8;

void count_tree(const rom_image& image, uint32_t text_start, survey_result* out) {
  out->nodes = (text_start - TREE_OFFSET) / NODE_SIZE;
  for (uint32_t at = TREE_OFFSET; at + 2 <= text_start; at += 2) {
    uint16_t word = word_at(image_bytes(image, at, 2));
    if (!is_leaf(word)) continue;
    out->leaves++;
    unsigned second = second_char(word);
    if (first_char(word) != LINE_END && second != NO_CHAR && second != LINE_END) out->pairs++;
  }
}

// How one reading of the bytes at an offset may point: at a line's start,
// inside a line, or at neither. Two bits a reading.
enum : uint8_t { NOTHING = 0, AT_START = 1, INSIDE = 2 };

// One way of reading entries: their width, map and base, the line starts'
// keys under it, and the offsets where an entry so read points somewhere.
struct reading {
  pointer_table table;                  // bytes, map and base; `at`, `count` and `stride` unset
  unsigned bit = 0;                     // its two bits in the marks
  std::vector<uint64_t> keys;           // the line starts' keys, ascending (3 and 4 bytes)
  uint64_t low = UINT64_MAX, high = 0;  // their range
  std::vector<uint32_t> hits;           // offsets that point somewhere, in order
  uint32_t min_run = MIN_ENTRIES;
};

uint64_t value_at(const rom_image& image, uint32_t o, unsigned bytes) {
  const uint8_t* p = image_bytes(image, o, bytes);
  uint64_t v = 0;
  for (unsigned i = bytes; i-- > 0;) v = v << 8 | p[i];
  return v;
}

// The readings of one width, each with its two bits of a mark.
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
      r.bit = 2 * static_cast<unsigned>(out.size());
      out.push_back(std::move(r));
    }
  }
  return out;
}

// Reads every offset outside the script once for all readings of one
// width, marking where each points. A 2-byte entry's key is its 16 bits:
// one table of 65,536 marks says for every reading at once. Wider entries
// are looked up only where they fall in a reading's range of keys.
void read_width(const rom_image& image, const script_extent& e, std::vector<reading>* rs,
                std::vector<uint16_t>* marks) {
  const unsigned bytes = (*rs)[0].table.bytes;
  std::vector<uint16_t> short_marks(bytes == 2 ? 0x10000 : 0, 0);
  for (reading& r : *rs) {
    uint32_t distinct = 0;
    for (uint32_t s : e.starts) {
      uint64_t k = line_key(r.table, s);
      if (bytes == 2) {
        distinct += (short_marks[static_cast<size_t>(k)] >> r.bit & AT_START) == 0;
        short_marks[static_cast<size_t>(k)] =
            static_cast<uint16_t>(short_marks[static_cast<size_t>(k)] | AT_START << r.bit);
      } else {
        r.keys.push_back(k);
        r.low = std::min(r.low, k);
        r.high = std::max(r.high, k);
      }
    }
    // Every map keeps the order of offsets, so the keys of the lines'
    // ascending starts ascend already; the sort costs a pass.
    std::sort(r.keys.begin(), r.keys.end());
    // A 2-byte entry matches some line's key by chance as often as the
    // script's lines fill the 65,536 values: a long script's lines fill
    // many, and then only a longer run than chance gives (by far, in any
    // image) is a table.
    double p = distinct / 65536.0;
    if (bytes == 2 && distinct > 0) {
      r.min_run = p >= 1
                      ? UINT32_MAX
                      : std::max<uint32_t>(
                            MIN_ENTRIES, static_cast<uint32_t>(std::log(1e-10) / std::log(p)) + 1);
    }
  }
  marks->assign(image.length, 0);
  // One bound check for the whole pass: every offset below stays inside.
  const uint8_t* all = image_bytes(image, 0, image.length);
  for (uint32_t o = 0; o + bytes <= image.length; o++) {
    if (o >= TREE_OFFSET && o < e.end) {
      o = e.end - 1;  // the script itself holds no table
      continue;
    }
    // Fill (zeros, 0xFF, any byte over and over) holds no table, though
    // it may read as a line's start: a run of eight equal bytes is passed.
    const uint8_t* at = all + o;
    if (o + 8 <= image.length && at[0] == at[1] && memcmp(at, at + 1, 7) == 0) continue;
    uint64_t held = 0;
    for (unsigned i = bytes; i-- > 0;) held = held << 8 | at[i];
    uint16_t mark = 0;
    if (bytes == 2) {
      mark = short_marks[static_cast<size_t>(held)];
    } else {
      for (const reading& r : *rs) {
        // Keys never hold the mirror bit: a cheap test of the range first.
        uint64_t plain = held & ~uint64_t{0x800000};
        if (plain < r.low || plain > r.high + 0x10000) continue;
        uint64_t k = entry_key(r.table, held);
        uint32_t offset = 0;
        if (std::binary_search(r.keys.begin(), r.keys.end(), k)) {
          mark = static_cast<uint16_t>(mark | AT_START << r.bit);
        } else if (entry_offset(r.table, held, &offset) && offset > e.text_start &&
                   offset < e.end) {
          mark = static_cast<uint16_t>(mark | INSIDE << r.bit);
        }
      }
    }
    if (mark == 0) continue;
    (*marks)[o] = mark;
    for (reading& r : *rs) {
      if ((mark >> r.bit & 3) != 0) r.hits.push_back(o);
    }
  }
}

// A run of entries at a stride from its first hit: how many entries it
// takes, to its last hit, and the values of the slots between the hits
// that it takes as unused.
struct run {
  uint32_t entries = 0, hits = 0, inside = 0, changes = 0;
  std::vector<uint64_t> unused;  // ascending
};

// The unused slots a run may cross in a row, at most.
constexpr uint32_t MAX_GAP = 32;

// Reads the run of `r` at `stride` from `o`. Between hits, a slot counts as
// unused when it holds a marker: all zeros, all ones, or a value that
// stands in more than one slot of the run and points at no line (two such
// values at most, so that noise after a table ends it). A value that stands
// once ends the run before it.
run read_run(const rom_image& image, const reading& r, const std::vector<uint16_t>& marks,
             const std::vector<uint8_t>& taken, uint32_t o, uint32_t stride) {
  const unsigned bytes = r.table.bytes;
  const uint64_t ones = (uint64_t{1} << (8 * bytes)) - 1;
  struct slot {
    uint64_t value;
    uint8_t point;
  };
  std::vector<slot> slots;
  std::vector<uint64_t> others;  // markers other than zeros and ones
  uint32_t gap = 0;
  for (uint64_t at = o; at + bytes <= image.length && !taken[static_cast<size_t>(at)];
       at += stride) {
    uint8_t point = static_cast<uint8_t>(marks[static_cast<size_t>(at)] >> r.bit & 3);
    uint64_t v = value_at(image, static_cast<uint32_t>(at), bytes);
    if (point == NOTHING) {
      if (++gap > MAX_GAP) break;
      if (v != 0 && v != ones && std::find(others.begin(), others.end(), v) == others.end()) {
        if (others.size() == 2) break;
        others.push_back(v);
      }
    } else {
      gap = 0;
    }
    slots.push_back({v, point});
  }
  // Cut before the first marker that stands once, until none does.
  for (bool cut = true; cut;) {
    cut = false;
    while (!slots.empty() && slots.back().point == NOTHING) slots.pop_back();
    for (size_t k = 0; k < slots.size() && !cut; k++) {
      const uint64_t v = slots[k].value;
      if (slots[k].point != NOTHING || v == 0 || v == ones) continue;
      size_t same = 0;
      for (const slot& s : slots) same += s.point == NOTHING && s.value == v;
      if (same < 2) {
        slots.resize(k);
        cut = true;
      }
    }
  }
  run out;
  out.entries = static_cast<uint32_t>(slots.size());
  uint64_t previous = 0;
  for (const slot& s : slots) {
    if (s.point == NOTHING) {
      out.unused.push_back(s.value);
      continue;
    }
    out.changes += out.hits > 0 && s.value != previous;
    previous = s.value;
    out.hits++;
    out.inside += s.point == INSIDE;
  }
  std::sort(out.unused.begin(), out.unused.end());
  out.unused.erase(std::unique(out.unused.begin(), out.unused.end()), out.unused.end());
  return out;
}

// Runs of entries at a stride: tables where all point at line starts (or
// are unused slots between them), and runs that point inside lines, named
// apart. Each byte belongs to one table at most; readings are tried widest
// first.
void find_runs(const rom_image& image, const reading& r, const std::vector<uint16_t>& marks,
               std::vector<uint8_t>* taken, survey_result* out) {
  auto point = [&](uint64_t o) { return marks[static_cast<size_t>(o)] >> r.bit & 3; };
  for (uint32_t stride = r.table.bytes; stride <= MAX_STRIDE; stride++) {
    for (uint32_t o : r.hits) {
      if ((*taken)[o]) continue;
      if (o >= stride && point(o - stride) != NOTHING && !(*taken)[o - stride]) continue;
      run found = read_run(image, r, marks, *taken, o, stride);
      if (found.hits < r.min_run) continue;
      // A run of one value over and over is padding that happens to read
      // as a line's start, not a table: a table names many lines, so its
      // value changes from entry to entry.
      if (found.changes + 1 < MIN_ENTRIES) continue;
      for (uint64_t k = 0; k < found.entries; k++) {
        for (unsigned i = 0; i < r.table.bytes; i++)
          (*taken)[static_cast<size_t>(o + k * stride + i)] = 1;
      }
      if (found.inside > 0) {
        out->notes.push_back(hex(o) + ": " + std::to_string(found.inside) + " of " +
                             std::to_string(found.hits) +
                             " entries point inside lines, not at their starts: a put-back "
                             "cannot keep them");
        continue;
      }
      pointer_table t = r.table;
      t.at[0] = o;
      t.count = found.entries;
      t.stride = stride;
      t.unused = found.unused;
      out->tables.push_back(t);
    }
  }
}

// Where `pattern` stands in the image, outside the script and what tables
// took, from `from` on; UINT32_MAX when nowhere.
uint32_t find_bytes(const rom_image& image, const script_extent& e,
                    const std::vector<uint8_t>& taken, const std::vector<uint8_t>& pattern,
                    uint32_t from) {
  const uint8_t* all = image_bytes(image, 0, image.length);
  uint32_t room_end = e.by == script_end_by::free_room ? e.end + e.free_bytes : e.end;
  // Before the script, and after it and its free room.
  const std::pair<uint32_t, uint32_t> ranges[] = {{0, TREE_OFFSET}, {room_end, image.length}};
  for (auto [low, high] : ranges) {
    for (const uint8_t* p = all + std::max(low, from); p < all + high; p++) {
      p = std::search(p, all + high, pattern.begin(), pattern.end());
      if (p == all + high) break;
      const uint8_t* mine = taken.data() + (p - all);
      if (std::find(mine, mine + pattern.size(), 1) == mine + pattern.size()) {
        return static_cast<uint32_t>(p - all);
      }
    }
  }
  return UINT32_MAX;
}

// Split arrays: the low bytes, high bytes and, if any, bank bytes of the
// script's line addresses, from line 0 in order, each array on its own.
// The first MIN_ENTRIES lines' low bytes are looked for; where they stand,
// the high bytes (and the bank bytes) of as many lines must stand too.
void find_split(const rom_image& image, const script_extent& e, std::vector<uint8_t>* taken,
                survey_result* out) {
  const size_t n = e.starts.size();
  if (n < MIN_ENTRIES) return;
  // With bank arrays first: a table is reported in its widest reading.
  for (bool banked : {true, false}) {
    for (const reading& r : readings_of(2, e)) {
      pointer_table wide = r.table;  // the whole address, for its bytes
      wide.bytes = 3;
      std::vector<uint8_t> bytes[3];
      for (uint32_t s : e.starts) {
        uint64_t v = line_key(wide, s) - r.table.base;
        for (unsigned i = 0; i < 3; i++) bytes[i].push_back(static_cast<uint8_t>(v >> (8 * i)));
      }
      std::vector<uint8_t> first(bytes[0].begin(), bytes[0].begin() + MIN_ENTRIES);
      for (uint32_t lo = find_bytes(image, e, *taken, first, 0); lo != UINT32_MAX;
           lo = find_bytes(image, e, *taken, first, lo + 1)) {
        uint32_t count = MIN_ENTRIES;
        while (count < n && lo + count < image.length && (*taken)[lo + count] == 0 &&
               *image_bytes(image, lo + count, 1) == bytes[0][count]) {
          count++;
        }
        std::vector<uint8_t> high(bytes[1].begin(),
                                  bytes[1].begin() + static_cast<std::ptrdiff_t>(count));
        uint32_t hi = find_bytes(image, e, *taken, high, 0);
        if (hi == UINT32_MAX || (hi < lo + count && lo < hi + count)) continue;
        std::vector<uint8_t> bank(bytes[2].begin(),
                                  bytes[2].begin() + static_cast<std::ptrdiff_t>(count));
        uint32_t bk = find_bytes(image, e, *taken, bank, 0);
        // A script in one bank has one bank byte: its array must not be a
        // stretch of fill, so the bytes around it differ from it.
        bool fill =
            std::count(bank.begin(), bank.end(), bank[0]) == static_cast<std::ptrdiff_t>(count) &&
            bk != UINT32_MAX && (bk == 0 || *image_bytes(image, bk - 1, 1) == bank[0]) &&
            (bk + count >= image.length || *image_bytes(image, bk + count, 1) == bank[0]);
        bool with_bank = bk != UINT32_MAX && !fill && (bk + count <= lo || bk >= lo + count) &&
                         (bk + count <= hi || bk >= hi + count);
        if (banked != with_bank) continue;
        pointer_table t = r.table;
        t.split = true;
        t.at[0] = lo;
        t.at[1] = hi;
        t.at[2] = with_bank ? bk : 0;
        t.bytes = with_bank ? 3 : 2;
        t.count = count;
        t.stride = 1;
        for (unsigned i = 0; i < t.bytes; i++) std::fill_n(taken->data() + t.at[i], count, 1);
        out->tables.push_back(t);
        break;
      }
    }
  }
}

// The lines of a table, and whether they come in script order.
std::string lines_of(const pointer_table& t, const rom_image& image, const script_extent& e,
                     std::vector<bool>* named) {
  std::unordered_map<uint64_t, uint32_t> line_of;
  line_of.reserve(e.starts.size());
  for (uint32_t i = 0; i < e.starts.size(); i++) line_of.emplace(line_key(t, e.starts[i]), i);
  uint32_t first = UINT32_MAX, last = 0, previous = 0, unused = 0;
  bool in_order = true;
  for (uint32_t k = 0; k < t.count; k++) {
    uint64_t held = read_entry(t, image, k);
    auto found = line_of.find(entry_key(t, held));
    if (found == line_of.end()) {
      unused += is_unused(t, held);
      continue;
    }
    uint32_t line = found->second;
    (*named)[line] = true;
    if (first != UINT32_MAX && line != previous + 1) in_order = false;
    previous = line;
    first = std::min(first, line);
    last = std::max(last, line);
  }
  return "lines " + four_digits(first) + "-" + four_digits(last) +
         (in_order ? ", in order" : ", in another order") +
         (unused == 0 ? "" : ", " + count_of(unused, "unused slot", "unused slots"));
}

}  // namespace

bool survey_image(const rom_image& image, survey_result* out, report* found) {
  *out = survey_result{};
  if (!find_script_extent(image, 0, &out->script, found)) return false;
  const script_extent& e = out->script;
  count_tree(image, e.text_start, out);
  std::vector<uint8_t> taken(image.length, 0);
  std::vector<uint16_t> marks;
  for (unsigned bytes : {4u, 3u, 2u}) {  // the widest reading of a table first
    std::vector<reading> rs = readings_of(bytes, e);
    read_width(image, e, &rs, &marks);
    for (const reading& r : rs) find_runs(image, r, marks, &taken, out);
  }
  find_split(image, e, &taken, out);
  std::sort(out->tables.begin(), out->tables.end(),
            [](const pointer_table& a, const pointer_table& b) { return a.at[0] < b.at[0]; });
  // The free room ends at the first byte that is not the fill byte, and
  // before any table in it.
  out->room_end = e.end;
  if (e.by == script_end_by::free_room) out->room_end = e.end + e.free_bytes;
  std::vector<bool> named(e.starts.size(), false);
  for (const pointer_table& t : out->tables) {
    if (t.at[0] >= e.end && t.at[0] < out->room_end) out->room_end = t.at[0];
    out->table_lines.push_back(lines_of(t, image, e, &named));
  }
  if (!out->tables.empty()) {
    std::vector<uint32_t> unnamed;
    for (uint32_t i = 0; i < named.size(); i++) {
      if (!named[i]) unnamed.push_back(i);
    }
    if (!unnamed.empty()) {
      out->notes.push_back("no table found points at " +
                           std::string(unnamed.size() == 1 ? "line " : "lines ") +
                           line_list(unnamed));
    }
  }
  return true;
}

std::string plan_text(const std::string& name, const survey_result& s, const std::string& table) {
  const script_extent& e = s.script;
  std::string text = "# kestrix-image plan for " + name + "\n";
  text += "# code tree " + hex(TREE_OFFSET) + "-" + hex(e.text_start) + ": " +
          count_of(s.nodes, "node", "nodes") + ", " + count_of(s.leaves, "leaf", "leaves") + " (" +
          count_of(s.pairs, "pair", "pairs") + ")\n";
  size_t lines = e.starts.size();
  text += "# script " + hex(e.text_start) + "-" + hex(e.end) + ": " +
          (lines == 0 ? "no lines" : "lines 0000-" + four_digits(lines - 1)) + "; ";
  if (e.by == script_end_by::free_room) {
    text += byte_count(e.free_bytes).text + std::string(" of ") + hex(e.free_byte, 2) + " follow\n";
  } else {
    text += "the image ends there\n";
  }
  text += "script-lines " + std::to_string(lines) + "\n";
  if (!table.empty()) text += "table " + table + "\n";
  if (s.room_end > e.end) {
    text += "room-to " + hex(s.room_end) + "\n";
    text += "fill " + hex(e.free_byte, 2) + "\n";
  }
  for (size_t i = 0; i < s.tables.size(); i++) {
    const pointer_table& t = s.tables[i];
    text += std::string(t.split ? "pointer-split " : "pointer-table ") + describe_table(t);
    text += i < s.table_lines.size() ? "   # " + s.table_lines[i] : "";
    text += "\n";
  }
  for (const std::string& note : s.notes) text += "# " + note + "\n";
  return text;
}
