/*
 * Reads descriptions of pointer tables and works out the bytes that make each entry follow its
 * script line from the old start to the new one. A value becomes a pointer_table in read_table or
 * read_split. plan_pointer_tables then has plan_table match every entry to a line by a common key
 * and compute its new value, and merges the results into single-byte writes. The image is only
 * read while planning; apply_pointer_writes is the one step that stores anything. An entry that is
 * neither marked unused nor the start of a line is an error, and one such error leaves the whole
 * plan without writes.
 */
#include "putback/pointer_table.h"

#include <algorithm>
#include <unordered_map>

#include "base/numbers.h"
#include "base/wording.h"

namespace {

constexpr uint64_t MIRROR_BIT = 0x800000;  // the fast-ROM mirror, bit 23
// Every map has to be listed, since map_of knows only these. The order matters to map_hint, which
// proposes the first one that fits.
constexpr pointer_map MAPS[] = {pointer_map::offset, pointer_map::lorom, pointer_map::hirom};

// These are the words the options accept as MAP, and describe_table writes them, so they must stay
// the same in both directions; map_of reads them back through this function.
const char* map_name(pointer_map map) {
  switch (map) {
    case pointer_map::lorom:
      return "lorom";
    case pointer_map::hirom:
      return "hirom";
    case pointer_map::offset:
      break;
  }
  return "offset";
}

const char* map_words(pointer_map map) {
  switch (map) {
    case pointer_map::lorom:
      return "LoROM addresses";
    case pointer_map::hirom:
      return "HiROM addresses";
    case pointer_map::offset:
      break;
  }
  return "image offsets";
}

// *map is left alone when the word is no map, so read_split can try one field after another with
// the same variable.
bool map_of(const std::string& word, pointer_map* map) {
  for (pointer_map m : MAPS) {
    if (word == map_name(m)) {
      *map = m;
      return true;
    }
  }
  return false;
}

uint64_t mapped(pointer_map map, uint32_t offset) {
  switch (map) {
    case pointer_map::lorom:
      // LoROM shows 32 KiB of the image in the upper half of each bank. Offset 0x0E9234 is in
      // block 0x1D, with 0x1234 left over, which gives 0x1D0000 | 0x8000 | 0x1234 = 0x1D9234.
      return uint64_t{offset >> 15} << 16 | 0x8000 | (offset & 0x7FFF);
    case pointer_map::hirom:
      // HiROM banks are 64 KiB and follow the image directly: 0x0E8000 becomes 0xCE8000. The OR
      // equals an addition as long as the offset stays below 0x400000.
      return 0xC00000 | uint64_t{offset};
    case pointer_map::offset:
      break;
  }
  return offset;
}

// The mirror bit never counts when addresses are compared.
uint64_t loose(pointer_map map, uint64_t address) {
  // LoROM 0x9D8000 and 0x1D8000 name the same byte and compare equal here. In a plain image offset
  // bit 23 is part of the number, so it stays.
  return map == pointer_map::offset ? address : address & ~MIRROR_BIT;
}

// What is compared of a line's start and of an entry: the address itself,
// or for a 2-byte entry, which holds only the address within its bank, the
// 16 bits it stores.
uint64_t key_of_line(const pointer_table& t, pointer_map map, uint32_t offset) {
  // A line's key and an entry's key must come out equal when the entry points to the line. For
  // 2-byte entries BASE is taken off the line's address, for wider ones key_of_entry adds it to
  // the entry. The subtraction may wrap below zero without harm, since only the low 16 bits are
  // kept.
  uint64_t address = mapped(map, offset);
  if (t.bytes == 2) return (address - t.base) & 0xFFFF;
  return loose(map, address);
}
// With BASE 0x8000, a 3-byte entry holding 0x1D1234 gives 0x1D9234, the LoROM address of offset
// 0x0E9234. BASE is added before the mirror bit is dropped, because the bit belongs to the full
// address.
uint64_t key_of_entry(const pointer_table& t, pointer_map map, uint64_t held) {
  return t.bytes == 2 ? held : loose(map, held + t.base);
}

// The value an entry that held `held` gets for a line now at `offset`: the
// entry keeps its own mirror bit. False when it cannot hold it.
bool new_value(const pointer_table& t, uint64_t held, uint32_t old_offset, uint32_t offset,
               uint64_t* value) {
  uint64_t address = mapped(t.map, offset);
  // An entry of 0x9D8000 whose line moves to offset 0x0F0000 gets 0x1E8000 with its own bit 23 put
  // back, 0x9E8000. Without this the pointer would quietly change to the other mirror. A 2-byte
  // entry does not store that bit.
  if (t.map != pointer_map::offset && t.bytes != 2) {
    address = loose(t.map, address) | ((held + t.base) & MIRROR_BIT);
  }
  // The values are unsigned, so an address below BASE would wrap to a huge number in the
  // subtraction.
  if (address < t.base) return false;
  uint64_t v = address - t.base;
  if (t.bytes == 2) {
    // A 2-byte entry does not hold its bank, so the game goes on using the old one and the line
    // has to stay in it. With BASE 0 under LoROM, a move from 0x1D8000 to 0x1E8000 is refused.
    // BASE comes off before the banks are compared: with image offsets and BASE 0x0E8000, a move
    // from 0x0E8000 to 0x0F0000 goes from 0 to 0x8000 and fits.
    uint64_t old_bank = loose(t.map, mapped(t.map, old_offset) - t.base) >> 16;
    if (loose(t.map, v) >> 16 != old_bank) return false;
    v &= 0xFFFF;
  }
  // The limit for 4 bytes is 1 << 32, hence the 64-bit shift. A 2-byte value has been cut to 16
  // bits above and passes.
  if (v >= uint64_t{1} << (8 * t.bytes)) return false;
  *value = v;
  return true;
}

// Empty fields are kept, so "1,,2" gives three, and empty text gives one empty field. The list
// therefore has at least one element, which named_fields relies on when it looks at the last.
std::vector<std::string> split_fields(const std::string& text) {
  std::vector<std::string> fields;
  for (size_t from = 0;;) {
    size_t comma = text.find(',', from);
    fields.push_back(text.substr(from, comma == std::string::npos ? comma : comma - from));
    if (comma == std::string::npos) return fields;
    from = comma + 1;
  }
}

// Makes a bool of number_fault's message so that calls can be chained with ||; the chain stops at
// the first fault, whose message is then the one left in *error.
bool number_field(const char* name, const std::string& field, uint64_t min, uint64_t max,
                  uint64_t* value, std::string* error) {
  *error = number_fault(name, field, min, max, value);
  return error->empty();
}

// The named fields after the others (stride=S once, where `stride` is
// given; unused=V any number of times), taken off the end of *fields.
bool named_fields(std::vector<std::string>* fields, bool with_stride, uint64_t* stride,
                  std::vector<std::string>* unused, std::string* error) {
  bool stride_seen = false;
  // Works from the end and stops at the first field that is not a named one, so a named field in
  // front of a plain one stays in the list and counts as a position. One field is left in any
  // case.
  while (fields->size() > 1) {
    const std::string& f = fields->back();
    if (f.compare(0, 7, "unused=") == 0) {
      // The fields are met last to first, so each goes in at the front and the values end up in
      // the order given.
      unused->insert(unused->begin(), f.substr(7));
    } else if (with_stride && f.compare(0, 7, "stride=") == 0) {
      // In a split table `with_stride` is false, so "stride=" is not recognised, stays among the
      // plain fields and makes the form wrong.
      if (stride_seen) {
        *error = "stride= is given twice";
        return false;
      }
      stride_seen = true;
      // The least stride is 1, which lets read_table use 0 for "not given".
      if (!number_field("stride", f.substr(7), 1, 0xFFFF, stride, error)) return false;
    } else {
      return true;
    }
    fields->pop_back();
  }
  return true;
}

// The unused values, read as numbers an entry of `bytes` bytes may hold.
bool unused_values(const std::vector<std::string>& fields, unsigned bytes,
                   std::vector<uint64_t>* values, std::string* error) {
  // The largest value depends on the entry's width, 0xFFFF for 2 bytes, so the callers keep these
  // fields as text until BYTES is known.
  for (const std::string& f : fields) {
    uint64_t v = 0;
    if (!number_field("unused", f, 0, (uint64_t{1} << (8 * bytes)) - 1, &v, error)) return false;
    values->push_back(v);
  }
  // is_unused does a binary search and needs the values sorted. With duplicates gone too,
  // describe_table gives one text for the same set in whatever order it was typed.
  std::sort(values->begin(), values->end());
  values->erase(std::unique(values->begin(), values->end()), values->end());
  return true;
}

// Where entry bytes fall in the image: the end of the last one.
uint64_t table_end(const pointer_table& t) {
  // The largest end over all the entry's bytes is taken because a split table's arrays may lie in
  // any order: HI can stand before LO. `count` has to be at least 1, as both readers demand, since
  // the last entry is count - 1.
  uint64_t end = 0;
  for (unsigned i = 0; i < t.bytes; i++)
    end = std::max<uint64_t>(end, entry_byte(t, t.count - 1, i) + uint64_t{1});
  return end;
}

// The lines' starts by key under one map, for looking entries up.
struct line_index {
  std::vector<std::pair<uint64_t, uint32_t>> by_key;  // (key, line), sorted; first line of a key
  line_index(const pointer_table& t, pointer_map map, const std::vector<uint32_t>& starts) {
    for (size_t i = 0; i < starts.size(); i++) {
      by_key.push_back({key_of_line(t, map, starts[i]), static_cast<uint32_t>(i)});
    }
    // Sorting by key alone, but stably, keeps lines of equal key in line order, so the pairs are
    // in full ascending order as the lower_bound in find needs. Equal keys arise with 2-byte
    // entries: LoROM 0x1D8000 and 0x1E8000 both give 0x8000.
    std::stable_sort(by_key.begin(), by_key.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  bool find(uint64_t key, uint32_t* line) const {
    auto it = std::lower_bound(by_key.begin(), by_key.end(), std::make_pair(key, uint32_t{0}));
    if (it == by_key.end() || it->first != key) return false;
    *line = it->second;
    return true;
  }
};

// The image offsets a value may stand for: itself mapped back, or for a
// 2-byte entry, the same 16 bits in each bank the script's lines are in.
std::vector<uint32_t> offsets_of(const pointer_table& t, const line_moves& lines, uint64_t held) {
  // A wider entry names its own bank, so a single dummy bank makes the loop below run once; its
  // value is not used.
  std::vector<uint64_t> banks = {0};
  if (t.bytes == 2) {
    banks.clear();
    for (uint32_t s : lines.old_starts) {
      // Bank numbers are taken after BASE is removed, as in new_value, so that the bank, the held
      // 16 bits and BASE add up to the full address again.
      uint64_t bank = loose(t.map, mapped(t.map, s) - t.base) >> 16;
      if (std::find(banks.begin(), banks.end(), bank) == banks.end()) banks.push_back(bank);
    }
  }
  std::vector<uint32_t> out;
  for (uint64_t bank : banks) {
    uint32_t o = 0;
    // For a 2-byte entry holding 0x9234 with bank 0x1D and BASE 0, this gives 0x1D9234, which is
    // offset 0x0E9234 under LoROM. Addresses the map has no offset for are left out.
    uint64_t address = (t.bytes == 2 ? bank << 16 | held : held) + t.base;
    if (address_offset(t.map, loose(t.map, address), &o)) out.push_back(o);
  }
  return out;
}

// How many of the table's entries hold `held`, and the first of them.
uint32_t holding(const pointer_table& t, const rom_image& image, uint64_t held, uint32_t* first) {
  uint32_t n = 0;
  // Runs downwards so that the last match stored in *first is the lowest entry. When nothing
  // matches, *first keeps its value.
  for (uint32_t k = t.count; k-- > 0;) {
    if (read_entry(t, image, k) != held) continue;
    n++;
    *first = k;
  }
  return n;
}

// Why an entry that is no line's start is wrong: inside a line, which no
// re-coding can keep; or elsewhere, with the nearest line start when it
// stands within a bank (64 KiB) of the script, and when other entries hold
// the same value, the hint that it may mark unused slots (once, at the
// first of them).
std::string why_no_start(const pointer_table& t, const rom_image& image, const line_moves& lines,
                         uint32_t entry, uint64_t held) {
  const std::vector<uint32_t>& starts = lines.old_starts;
  constexpr uint32_t NEAR = 0x10000;
  bool near = false;
  for (uint32_t o : offsets_of(t, lines, held)) {
    // The starts must be in ascending order. The line holding the offset is the one before the
    // first start beyond it: with starts 100 and 140, offset 150 is 10 bytes into the second line,
    // provided the script's old end lies after it.
    auto after = std::upper_bound(starts.begin(), starts.end(), o);
    if (after != starts.begin() && o < lines.old_end) {
      size_t line = static_cast<size_t>(after - starts.begin()) - 1;
      return std::string("which points ") + byte_count(o - starts[line]).text +
             std::string(" into ") + line_name(line) +
             "; a put-back cannot keep a pointer inside a line";
    }
    // The distance is added to the offset rather than taken from the first start, which could go
    // below zero, and the sums are done in 64 bits so that they cannot overflow.
    near = near || (uint64_t{o} + NEAR >= starts.front() && o < uint64_t{lines.old_end} + NEAR);
  }
  std::string why = "which is no line's start";
  // `first` must be set before the call, which replaces it by the lowest entry with this value.
  // Entries after that one just refer to it, so the advice about unused slots appears once for
  // each value.
  uint32_t first = entry, same = holding(t, image, held, &first);
  if (same > 1 && first != entry) return why + ", as entry " + std::to_string(first) + " holds";
  if (same > 1) {
    return why + "; " + grouped(same).text + " entries hold it: if they mark unused slots, add " +
           ",unused=" + hex(held, 2 * static_cast<int>(t.bytes));
  }
  if (!near) return why;
  // The nearest start, by the value the entry holds.
  size_t best = 0;
  // Distances are measured between keys, not image offsets, because a 2-byte entry may stand for
  // an offset in several banks. Of two lines equally near, the earlier is kept.
  uint64_t best_distance = UINT64_MAX, wanted = key_of_entry(t, t.map, held);
  for (size_t i = 0; i < starts.size(); i++) {
    uint64_t k = key_of_line(t, t.map, starts[i]);
    uint64_t d = k > wanted ? k - wanted : wanted - k;
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return why + "; the nearest is " + line_name(best) + " at " + hex(starts[best]);
}

// When most entries would be line starts under another map, says which.
std::string map_hint(const pointer_table& t, const rom_image& image, const line_moves& lines,
                     uint32_t matched) {
  // Only the map is exchanged; BYTES and BASE stay as given. The entries are counted again under
  // each other map, with the keys of lines and entries both made for it.
  for (pointer_map m : MAPS) {
    if (m == t.map) continue;
    line_index other(t, m, lines.old_starts);
    uint32_t hits = 0, line = 0;
    for (uint32_t k = 0; k < t.count; k++) {
      uint64_t held = read_entry(t, image, k);
      // The whole || expression adds 0 or 1. `line` is only a place for find to write to.
      hits += is_unused(t, held) || other.find(key_of_entry(t, m, held), &line);
    }
    // Needs more than half of the entries and more than the given map matched: of 5 entries at
    // least 3. A few chance hits thus bring no advice.
    if (hits > t.count / 2 && hits > matched) {
      return std::string(": these look like ") + map_words(m) + ": try " + map_name(m);
    }
  }
  return "";
}

// When the entries would all be line starts a few bytes later (AT on a
// count word or a header before the table), says where.
std::string shift_hint(const pointer_table& t, const rom_image& image, const line_moves& lines,
                       uint32_t matched) {
  constexpr uint32_t MOST_BYTES_OFF = 8;
  // Moving at[0] shifts a plain table as a whole, but only one of a split table's arrays.
  if (t.split) return "";
  line_index index_of(t, t.map, lines.old_starts);
  for (uint32_t off = 1; off <= MOST_BYTES_OFF; off++) {
    pointer_table later = t;
    later.at[0] += off;
    // A later start only runs further past the end, so there is no point in trying the rest.
    if (table_end(later) > image.length) break;
    uint32_t hits = 0, line = 0;
    for (uint32_t k = 0; k < t.count; k++) {
      uint64_t held = read_entry(later, image, k);
      hits += is_unused(t, held) || index_of.find(key_of_entry(t, t.map, held), &line);
    }
    // Stricter than map_hint: every entry has to fit, and the smallest such shift is the one
    // named.
    if (hits == t.count && hits > matched) {
      return std::string(": the entries line up ") + byte_count(off).text + " later, at " +
             hex(later.at[0]);
    }
  }
  return "";
}

// One table's entries, checked and worked out.
struct planned_entry {
  // offsets[i] is where byte i of the entry lies and values[i] what it becomes. Only as many as
  // the table's entry width are used; the others are zero. Entries whose value stays the same are
  // kept too, so that overlaps between tables are noticed and their lines count as named.
  uint32_t table, k, line;
  uint32_t offsets[4];
  uint8_t values[4];
  bool changed;
};

bool plan_table(const pointer_table& t, uint32_t index, const rom_image& image,
                const line_moves& lines, std::vector<planned_entry>* out, report* found) {
  const std::string where = t.text + ": ";
  if (table_end(t) > image.length) {
    found->error(where + "the table runs to " + hex(table_end(t)) + ", past the image end at " +
                 hex(image.length));
    return false;
  }
  line_index index_of(t, t.map, lines.old_starts);
  // `found` may already hold errors of other tables, so success is judged by whether the count
  // grew in this call.
  size_t errors_before = found->error_count();
  // Where another map or a start a few bytes later would explain the
  // entries that are no line's start, that is said first, before the
  // entries themselves, so that it is never among those cut off.
  uint32_t matched = 0, line = 0;
  for (uint32_t k = 0; k < t.count; k++) {
    uint64_t held = read_entry(t, image, k);
    matched += is_unused(t, held) || index_of.find(key_of_entry(t, t.map, held), &line);
  }
  if (matched < t.count) {
    std::string hint = map_hint(t, image, lines, matched);
    // The shift is tried only when no other map explains the entries, so at most one hint is
    // given.
    if (hint.empty()) hint = shift_hint(t, image, lines, matched);
    if (!hint.empty()) {
      found->error(where + grouped(t.count - matched).text + std::string(" of its ") +
                   grouped(t.count).text + " entries are no line's start" + hint);
    }
  }
  for (uint32_t k = 0; k < t.count; k++) {
    uint64_t held = read_entry(t, image, k);
    if (is_unused(t, held)) continue;
    std::string entry = "entry " + std::to_string(k) + " at " + hex(entry_byte(t, k, 0)) +
                        " holds " + hex(held, 2 * static_cast<int>(t.bytes));
    if (!index_of.find(key_of_entry(t, t.map, held), &line)) {
      // why_no_start searches the whole table and the script's lines, so once the report is full
      // an empty message is passed instead. error() is still called for each bad entry.
      found->error(found->errors_full()
                       ? std::string()
                       : where + entry + ", " + why_no_start(t, image, lines, k, held));
      continue;
    }
    uint64_t value = 0;
    if (!new_value(t, held, lines.old_starts[line], lines.new_starts[line], &value)) {
      found->error(where + entry + " (" + line_name(line) + "), whose new start " +
                   hex(lines.new_starts[line]) + " it cannot hold in " + std::to_string(t.bytes) +
                   " bytes" + (t.bytes == 2 ? " of the same bank" : ""));
      continue;
    }
    planned_entry e{index, k, line, {}, {}, value != held};
    for (unsigned i = 0; i < t.bytes; i++) {
      e.offsets[i] = entry_byte(t, k, i);
      // The low byte goes first, as read_entry reads it: 0x9E8000 becomes 00, 80, 9E.
      e.values[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    out->push_back(e);
  }
  return found->error_count() == errors_before;
}

bool same_layout(const planned_entry& a, const planned_entry& b, unsigned bytes_a,
                 unsigned bytes_b) {
  // Entries of different widths never agree, even where the bytes they share would be the same.
  if (bytes_a != bytes_b) return false;
  for (unsigned i = 0; i < bytes_a; i++) {
    if (a.offsets[i] != b.offsets[i] || a.values[i] != b.values[i]) return false;
  }
  return true;
}

}  // namespace

uint64_t read_entry(const pointer_table& t, const rom_image& image, uint32_t k) {
  uint64_t v = 0;
  // Goes from the highest byte down, so byte 0 ends up lowest: 00 80 1D is read as 0x1D8000. The
  // bytes are fetched one by one because those of a split table do not lie together.
  for (unsigned i = t.bytes; i-- > 0;) v = v << 8 | *image_bytes(image, entry_byte(t, k, i), 1);
  return v;
}

bool is_unused(const pointer_table& t, uint64_t held) {
  return std::binary_search(t.unused.begin(), t.unused.end(), held);
}

uint64_t line_key(const pointer_table& t, uint32_t offset) { return key_of_line(t, t.map, offset); }
uint64_t entry_key(const pointer_table& t, uint64_t held) { return key_of_entry(t, t.map, held); }

// A 2-byte entry does not store its bank and so has no single offset of its own; the answer for it
// is false and *offset is not touched.
bool entry_offset(const pointer_table& t, uint64_t held, uint32_t* offset) {
  return t.bytes != 2 && address_offset(t.map, loose(t.map, held + t.base), offset);
}

// Writes the fields in the order the readers take them and leaves out what is at its default, so a
// 3-byte table given with stride=3 is described as one without it. apply_plan relies on this to
// recognise one table written in two ways.
std::string describe_table(const pointer_table& t) {
  std::string text;
  if (t.split) {
    // A split table has no BYTES field; the number of addresses in front of the count says how
    // wide its entries are.
    for (unsigned i = 0; i < t.bytes; i++) text += hex(t.at[i]) + ",";
    text += std::to_string(t.count) + "," + map_name(t.map);
  } else {
    text = hex(t.at[0]) + "," + std::to_string(t.count) + "," + std::to_string(t.bytes) + "," +
           map_name(t.map);
  }
  if (t.base != 0) text += "," + hex(t.base);
  if (!t.split && t.stride != t.bytes) text += ",stride=" + std::to_string(t.stride);
  for (uint64_t v : t.unused) text += ",unused=" + hex(v, 2 * static_cast<int>(t.bytes));
  return text;
}

uint32_t entry_byte(const pointer_table& t, uint32_t k, unsigned i) {
  // Each byte of a split table's entry has an array of its own, one element an entry. In a plain
  // table at 0x1000 with stride 4, byte 1 of entry 2 is at 0x1000 + 8 + 1 = 0x1009.
  if (t.split) return t.at[i] + k;
  return t.at[0] + k * t.stride + i;
}

namespace {

// Works on a local table and copies it out at the very end, so a fault leaves *table as it was.
bool read_table(const std::string& value, pointer_table* table, std::string* error) {
  std::vector<std::string> fields = split_fields(value);
  uint64_t stride = 0;
  std::vector<std::string> unused;
  if (!named_fields(&fields, true, &stride, &unused, error)) return false;
  // The named fields have been taken off, so what remains is the four required ones and perhaps
  // BASE.
  if (fields.size() != 4 && fields.size() != 5) {
    *error =
        "write it as AT,COUNT,BYTES,MAP with ,BASE, ,stride=S and ,unused=V after it if need be";
    return false;
  }
  uint64_t at = 0, count = 0, bytes = 0, base = 0;
  pointer_table t;
  if (!number_field("AT", fields[0], 0, MAX_FILE_SIZE, &at, error) ||
      !number_field("COUNT", fields[1], 1, MAX_FILE_SIZE, &count, error) ||
      !number_field("BYTES", fields[2], 2, 4, &bytes, error)) {
    return false;
  }
  if (!map_of(fields[3], &t.map)) {
    *error = "MAP " + quoted(fields[3]) + " is none of offset, lorom and hirom";
    return false;
  }
  if (fields.size() == 5 && !number_field("BASE", fields[4], 0, UINT32_MAX, &base, error)) {
    return false;
  }
  // Entries closer together than their own width would overlap. This has to wait until BYTES is
  // read, since stride= is taken off the value before it.
  if (stride != 0 && stride < bytes) {
    *error = "stride=" + std::to_string(stride) + " is less than the entries' " +
             std::to_string(bytes) + " bytes";
    return false;
  }
  t.at[0] = static_cast<uint32_t>(at);
  t.count = static_cast<uint32_t>(count);
  t.bytes = static_cast<unsigned>(bytes);
  t.stride = stride == 0 ? t.bytes : static_cast<uint32_t>(stride);
  t.base = static_cast<uint32_t>(base);
  if (!unused_values(unused, t.bytes, &t.unused, error)) return false;
  // Messages about the table's entries begin with this text; for a table from a plan, apply_plan
  // puts the plan's place there instead.
  t.text = "--pointer-table " + value;
  *table = t;
  return true;
}

bool read_split(const std::string& value, pointer_table* table, std::string* error) {
  std::vector<std::string> fields = split_fields(value);
  std::vector<std::string> unused;
  if (!named_fields(&fields, false, nullptr, &unused, error)) return false;
  pointer_table t;
  // Finding the map's name tells the two forms apart: at index 3 the fields before it are
  // LO,HI,COUNT, at index 4 there is a BANK as well. After it at most BASE may follow.
  size_t map_at = 0;
  while (map_at < fields.size() && !map_of(fields[map_at], &t.map)) map_at++;
  if (map_at == fields.size() || (map_at != 3 && map_at != 4) || fields.size() > map_at + 2) {
    *error =
        "write it as LO,HI,COUNT,MAP or LO,HI,BANK,COUNT,MAP, with ,BASE and ,unused=V after it if "
        "need be";
    return false;
  }
  const char* names[] = {"LO", "HI", "BANK"};
  uint64_t n = 0;
  // Stops one short of the field before the map, which is COUNT: with the map at 4, indexes 0 to 2
  // are LO, HI and BANK.
  for (size_t i = 0; i + 1 < map_at; i++) {
    if (!number_field(names[i], fields[i], 0, MAX_FILE_SIZE, &n, error)) return false;
    t.at[i] = static_cast<uint32_t>(n);
  }
  if (!number_field("COUNT", fields[map_at - 1], 1, MAX_FILE_SIZE, &n, error)) return false;
  t.count = static_cast<uint32_t>(n);
  if (fields.size() == map_at + 2) {
    if (!number_field("BASE", fields[map_at + 1], 0, UINT32_MAX, &n, error)) return false;
    t.base = static_cast<uint32_t>(n);
  }
  t.split = true;
  // One byte for each address given: 2 without BANK, 3 with it. Without BANK the entries follow
  // the 2-byte rules everywhere, a line having to stay in its bank.
  t.bytes = static_cast<unsigned>(map_at - 1);
  t.stride = 1;
  if (!unused_values(unused, t.bytes, &t.unused, error)) return false;
  t.text = "--pointer-split " + value;
  *table = t;
  return true;
}

}  // namespace

std::string pointer_table_fault(const std::string& value, pointer_table* table) {
  std::string wrong;
  return read_table(value, table, &wrong) ? "" : wrong;
}

std::string pointer_split_fault(const std::string& value, pointer_table* table) {
  std::string wrong;
  return read_split(value, table, &wrong) ? "" : wrong;
}

namespace {

// The option's value read, or its fault reported as the option's.
bool parse_as(std::string (*fault)(const std::string&, pointer_table*), const char* option,
              const std::string& value, pointer_table* table, report* found,
              const report_place& where) {
  // An empty result from either reader means success. The message has the same shape as the one
  // read_value makes, with the option's long name in front.
  std::string wrong = fault(value, table);
  if (wrong.empty()) return true;
  found->error("--" + std::string(option) + ": " + quoted(value) + ": " + wrong, where,
               subject("option-value").text("option", option).text("value", value));
  return false;
}

}  // namespace

bool parse_pointer_table(const std::string& value, pointer_table* table, report* found,
                         const report_place& where) {
  return parse_as(pointer_table_fault, "pointer-table", value, table, found, where);
}

bool parse_pointer_split(const std::string& value, pointer_table* table, report* found,
                         const report_place& where) {
  return parse_as(pointer_split_fault, "pointer-split", value, table, found, where);
}

bool plan_pointer_tables(const std::vector<pointer_table>& tables, const rom_image& original,
                         const line_moves& lines, std::vector<pointer_write>* writes,
                         pointer_counts* counts, report* found) {
  std::vector<planned_entry> entries;
  bool all = true;
  for (uint32_t i = 0; i < tables.size(); i++) {
    // plan_table stands to the left of && so that it runs for every table, even after one has
    // failed, and the report covers them all.
    all = plan_table(tables[i], i, original, lines, &entries, found) && all;
  }
  // Up to here neither *writes nor *counts has been touched.
  if (!all) return false;
  // Each byte once: an entry that an earlier table wrote alike is left out,
  // one whose bytes an earlier table wrote otherwise is a contradiction.
  std::unordered_map<uint32_t, uint32_t> owner;  // byte offset -> entry
  *counts = pointer_counts{};
  std::vector<bool> named(lines.old_starts.size(), false);
  for (uint32_t e = 0; e < entries.size(); e++) {
    const planned_entry& mine = entries[e];
    // Set before the overlap check, so a line named only by a repeated entry still counts as
    // named.
    named[mine.line] = true;
    unsigned bytes = tables[mine.table].bytes;
    // All the entry's bytes are looked up, not just the first, because entries may overlap in
    // part: with 2-byte entries at 0x1001 and then 0x1000, only the second byte of the later one
    // is already taken.
    auto other = owner.find(mine.offsets[0]);
    for (unsigned i = 1; other == owner.end() && i < bytes; i++)
      other = owner.find(mine.offsets[i]);
    if (other != owner.end()) {
      const planned_entry& theirs = entries[other->second];
      // An exact repeat is passed over without being written or counted again.
      if (same_layout(mine, theirs, bytes, tables[theirs.table].bytes)) continue;
      found->error(tables[mine.table].text + " and " + tables[theirs.table].text +
                   " both name the bytes at " + hex(mine.offsets[0]) +
                   ", as entries that do not agree: give only the right one");
      all = false;
      continue;
    }
    for (unsigned i = 0; i < bytes; i++) {
      // Unchanged entries are written as well, with the bytes they already hold, so the number of
      // writes says nothing about how many pointers moved; counts->changed does.
      owner[mine.offsets[i]] = e;
      writes->push_back({mine.offsets[i], mine.values[i]});
    }
    counts->entries++;
    counts->changed += mine.changed;
  }
  // Lists the lines no entry pointed to, in line order. Where several lines share a key, only the
  // one find returned was marked.
  for (uint32_t line = 0; line < named.size(); line++) {
    if (!named[line]) counts->unnamed.push_back(line);
  }
  return all;
}

// The offsets are image offsets, so `bytes` must begin at the image's offset 0 and reach past the
// last of them; nothing is checked here. A plan names each byte once, so the order of the writes
// does not matter.
void apply_pointer_writes(const std::vector<pointer_write>& writes, uint8_t* bytes) {
  for (const pointer_write& w : writes) bytes[w.offset] = w.value;
}
