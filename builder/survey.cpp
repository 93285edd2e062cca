#include "survey.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "code_tree.h"
#include "wording.h"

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
// inside a line, or at neither.
enum : uint8_t { NOTHING, AT_START, INSIDE };

// The line starts under one reading, and what every offset of the image
// holds under it.
struct reading {
  pointer_table table;  // bytes, map and base; `at`, `count` and `stride` unset
  std::vector<uint8_t> points;
  std::vector<uint32_t> hits;  // the offsets whose point is not NOTHING, in order
  uint32_t min_run = MIN_ENTRIES;
};

uint64_t value_at(const rom_image& image, uint32_t o, unsigned bytes) {
  const uint8_t* p = image_bytes(image, o, bytes);
  uint64_t v = 0;
  for (unsigned i = bytes; i-- > 0;) v = v << 8 | p[i];
  return v;
}

// Reads every offset outside the script as an entry of `r`. For 2-byte
// entries the keys are 16 bits: a bitmap of them. Wider entries are
// looked up only when they fall in the script's range of keys.
void read_all(const rom_image& image, const script_extent& e, reading* r) {
  const pointer_table& t = r->table;
  r->points.assign(image.length, NOTHING);
  std::unordered_map<uint64_t, uint32_t> starts;
  std::vector<bool> short_keys(t.bytes == 2 ? 0x10000 : 0, false);
  uint64_t low = UINT64_MAX, high = 0;
  uint32_t distinct = 0;
  for (uint32_t s : e.starts) {
    uint64_t k = line_key(t, s);
    if (t.bytes == 2) {
      distinct += !short_keys[k];
      short_keys[k] = true;
    } else {
      starts.emplace(k, s);
      low = std::min(low, k);
      high = std::max(high, k);
    }
  }
  // A 2-byte entry matches some line's key by chance as often as the
  // script's lines fill the 65,536 values: a long script's lines fill
  // many, and then only a longer run than chance gives (by far, in any
  // image) is a table.
  if (t.bytes == 2 && distinct > 0) {
    double p = distinct / 65536.0;
    if (p < 1)
      r->min_run = std::max<uint32_t>(MIN_ENTRIES, uint32_t(std::log(1e-10) / std::log(p)) + 1);
    else
      r->min_run = UINT32_MAX;
  }
  for (uint32_t o = 0; o + t.bytes <= image.length; o++) {
    if (o >= TREE_OFFSET && o < e.end) {
      o = e.end - 1;  // the script itself holds no table
      continue;
    }
    uint64_t held = value_at(image, o, t.bytes);
    uint8_t point = NOTHING;
    uint32_t offset = 0;
    if (t.bytes == 2) {
      point = short_keys[held] ? AT_START : NOTHING;
    } else {
      uint64_t k = entry_key(t, held);
      if (k < low || k > high + 0x10000) continue;
      if (starts.count(k) != 0) {
        point = AT_START;
      } else if (entry_offset(t, held, &offset) && offset > e.text_start && offset < e.end) {
        point = INSIDE;
      }
    }
    if (point == NOTHING) continue;
    r->points[o] = point;
    r->hits.push_back(o);
  }
}

// Runs of entries at a stride: tables where all point at line starts, and
// runs that point inside lines, named apart. Each byte belongs to one table
// at most; readings are tried widest first.
void find_runs(const rom_image& image, const reading& r, std::vector<bool>* taken,
               survey_result* out) {
  const uint8_t* points = r.points.data();
  for (uint32_t stride = r.table.bytes; stride <= MAX_STRIDE; stride++) {
    for (uint32_t o : r.hits) {
      if ((*taken)[o]) continue;
      if (o >= stride && points[o - stride] != NOTHING && !(*taken)[o - stride]) continue;
      uint32_t n = 0, inside = 0;
      for (uint64_t at = o;
           at + r.table.bytes <= image.length && points[at] != NOTHING && !(*taken)[at];
           at += stride) {
        n++;
        inside += points[at] == INSIDE;
      }
      if (n < r.min_run) continue;
      std::vector<uint64_t> values;
      for (uint64_t k = 0; k < n; k++) {
        values.push_back(value_at(image, static_cast<uint32_t>(o + k * stride), r.table.bytes));
      }
      // A run of one value over and over is fill or padding that happens to
      // read as a line's start (zeros, with BASE the text start), not a
      // table: a table names many lines.
      std::sort(values.begin(), values.end());
      if (std::unique(values.begin(), values.end()) - values.begin() < MIN_ENTRIES) continue;
      for (uint64_t k = 0; k < n; k++) {
        for (unsigned i = 0; i < r.table.bytes; i++) (*taken)[o + k * stride + i] = true;
      }
      if (inside > 0) {
        out->notes.push_back(hex(o) + ": " + std::to_string(inside) + " of " + std::to_string(n) +
                             " entries point inside lines, not at their starts: a put-back "
                             "cannot keep them");
        continue;
      }
      pointer_table t = r.table;
      t.at[0] = o;
      t.count = n;
      t.stride = stride;
      out->tables.push_back(t);
    }
  }
}

std::vector<reading> readings(const script_extent& e) {
  std::vector<reading> out;
  for (unsigned bytes : {4u, 3u, 2u}) {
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
        out.push_back(r);
      }
    }
  }
  return out;
}

// The lines of a table, and whether they come in script order.
std::string lines_of(const pointer_table& t, const rom_image& image, const script_extent& e,
                     std::vector<bool>* named) {
  std::unordered_map<uint64_t, uint32_t> line_of;
  for (uint32_t i = 0; i < e.starts.size(); i++) line_of.emplace(line_key(t, e.starts[i]), i);
  uint32_t first = UINT32_MAX, last = 0, previous = 0;
  bool in_order = true;
  for (uint32_t k = 0; k < t.count; k++) {
    uint64_t held = value_at(image, entry_byte(t, k, 0), t.bytes);
    auto found = line_of.find(entry_key(t, held));
    if (found == line_of.end()) continue;
    uint32_t line = found->second;
    (*named)[line] = true;
    if (k > 0 && line != previous + 1) in_order = false;
    previous = line;
    first = std::min(first, line);
    last = std::max(last, line);
  }
  return "lines " + four_digits(first) + "-" + four_digits(last) +
         (in_order ? ", in order" : ", in another order");
}

}  // namespace

bool survey_image(const rom_image& image, survey_result* out, report* found) {
  *out = survey_result{};
  if (!find_script_extent(image, 0, &out->script, found)) return false;
  const script_extent& e = out->script;
  count_tree(image, e.text_start, out);
  std::vector<bool> taken(image.length, false);
  for (reading& r : readings(e)) {
    read_all(image, e, &r);
    find_runs(image, r, &taken, out);
  }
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
    std::vector<size_t> unnamed;
    for (size_t i = 0; i < named.size(); i++) {
      if (!named[i]) unnamed.push_back(i);
    }
    std::string which;
    for (size_t k = 0; k < unnamed.size() && k < 10; k++) {
      which += (k == 0 ? "" : ", ") + four_digits(unnamed[k]);
    }
    if (unnamed.size() > 10) which += " and " + std::to_string(unnamed.size() - 10) + " more";
    if (!unnamed.empty()) {
      out->notes.push_back("no table found points at " +
                           std::string(unnamed.size() == 1 ? "line " : "lines ") + which);
    }
  }
  return true;
}

std::string plan_text(const std::string& name, const survey_result& s) {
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

bool read_plan(const std::string& text, const std::string& name, std::vector<std::string>* words,
               std::string* error) {
  static const char* const KNOWN[] = {"script-lines", "room-to", "fill", "pointer-table",
                                      "pointer-split"};
  size_t from = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (size_t number = 1; from < text.size(); number++) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    from = end + 1;
    size_t comment = line.find('#');
    if (comment != std::string::npos) line.erase(comment);
    size_t last = line.find_last_not_of(" \t\r");
    if (last == std::string::npos) continue;
    line.erase(last + 1);
    size_t first = line.find_first_not_of(" \t");
    size_t gap = line.find_first_of(" \t", first);
    std::string option = line.substr(first, gap == std::string::npos ? gap : gap - first);
    if (std::find(std::begin(KNOWN), std::end(KNOWN), option) == std::end(KNOWN)) {
      *error = at(name, number) + ": " + quoted(option) +
               " is not an option a plan may hold (script-lines, room-to, fill, pointer-table, "
               "pointer-split)";
      return false;
    }
    words->push_back("--" + option);
    size_t value = gap == std::string::npos ? gap : line.find_first_not_of(" \t", gap);
    if (value == std::string::npos) {
      *error = at(name, number) + ": " + option + " needs a value";
      return false;
    }
    words->push_back(line.substr(value));
  }
  return true;
}
