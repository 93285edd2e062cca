/*
 * Turns a textual description of a pointer table into a pointer_table, then moves that table's
 * entries from the old line starts to the new ones. Each old start is reduced to a comparison key
 * and stored in a map; each entry read from the image is reduced to the same kind of key and
 * looked up there, which gives the line it points at. The replacement is worked out from that
 * line's new start and held in memory. Writing is a second pass, reached only when the first added
 * no error.
 */
#include "pointer_table.h"

#include <cstdio>
#include <map>

#include "options.h"  // parse_number
#include "wording.h"

namespace {

constexpr uint64_t MIRROR_BIT = 0x800000;  // the fast-ROM mirror, bit 23

uint64_t mapped(pointer_map map, uint32_t offset) {
  switch (map) {
    case pointer_map::lorom:
      // Each 32 KiB of the image fills the upper half of one bank: offset 0x12345 is block 2,
      // remainder 0x2345, so it becomes 0x02A345.
      return uint64_t{offset >> 15} << 16 | 0x8000 | (offset & 0x7FFF);
    case pointer_map::hirom:
      return 0xC00000 | uint64_t{offset};
    case pointer_map::offset:
      break;
  }
  return offset;
}

// The mirror bit never counts when addresses are compared.
uint64_t loose(const pointer_table& table, uint64_t address) {
  // With plain offsets bit 23 is a real part of the position, so it must stay in the comparison.
  return table.map == pointer_map::offset ? address : address & ~MIRROR_BIT;
}

// What is compared of a line's start and of an entry: the address itself,
// or for a 2-byte entry, which holds only the address within its bank, the
// 16 bits it stores.
uint64_t line_key(const pointer_table& table, uint32_t offset) {
  uint64_t address = mapped(table.map, offset);
  // The base comes off here because entry_key leaves a 2-byte value as it is read; the mask also
  // discards any wrap from the subtraction.
  if (table.bytes == 2) return (address - table.base) & 0xFFFF;
  return loose(table, address);
}
uint64_t entry_key(const pointer_table& table, uint64_t held) {
  return table.bytes == 2 ? held : loose(table, held + table.base);
}

uint64_t read_entry(const uint8_t* p, unsigned bytes) {
  uint64_t v = 0;
  // Goes from the last byte to the first, so the bytes 45 A3 02 give 0x02A345.
  for (unsigned i = bytes; i-- > 0;) v = v << 8 | p[i];
  return v;
}

void write_entry(uint8_t* p, unsigned bytes, uint64_t v) {
  for (unsigned i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The line whose start is nearest an entry's value, for a refusal.
size_t nearest_line(const pointer_table& table, const std::vector<uint32_t>& starts,
                    uint64_t wanted) {
  size_t best = 0;
  uint64_t best_distance = UINT64_MAX;
  for (size_t i = 0; i < starts.size(); i++) {
    uint64_t k = line_key(table, starts[i]);
    uint64_t d = k > wanted ? k - wanted : wanted - k;
    // The strict comparison keeps the earliest line when two are equally near.
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

// The value an entry that held `held` gets for a line now at `offset`: the
// entry keeps its own mirror bit. False when it cannot hold it.
bool new_value(const pointer_table& table, uint64_t held, uint32_t old_offset, uint32_t offset,
               uint64_t* value) {
  uint64_t address = mapped(table.map, offset);
  if (table.map != pointer_map::offset && table.bytes != 2) {
    // For an entry of 0x82A345 with base 0 whose line moves to offset 0x12400, the mapped 0x02A400
    // becomes 0x82A400.
    address = loose(table, address) | ((held + table.base) & MIRROR_BIT);
  }
  // The subtraction below is unsigned and would wrap to a huge value.
  if (address < table.base) return false;
  uint64_t v = address - table.base;
  if (table.bytes == 2) {
    // The bank is judged after the base is taken off and without the mirror bit. In lorom with
    // base 0, a line going from 0x17FF0 (0x02FFF0) to 0x18010 (0x038010) changes bank and is
    // refused, since 16 bits cannot record that.
    uint64_t old_bank = loose(table, mapped(table.map, old_offset) - table.base) >> 16;
    if (loose(table, v) >> 16 != old_bank) return false;
    v &= 0xFFFF;
  }
  // Three bytes, for instance, hold values below 0x1000000.
  if (v >= uint64_t{1} << (8 * table.bytes)) return false;
  *value = v;
  return true;
}

}  // namespace

bool parse_pointer_table(const std::string& text, pointer_table* table, std::string* error) {
  std::vector<std::string> fields;
  for (size_t from = 0;;) {
    size_t comma = text.find(',', from);
    // Without a further comma the length is npos, which takes the rest of the text; empty fields
    // are kept and counted.
    fields.push_back(text.substr(from, comma == std::string::npos ? comma : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  if (fields.size() != 4 && fields.size() != 5) {
    *error = "write it as AT,COUNT,BYTES,MAP or AT,COUNT,BYTES,MAP,BASE";
    return false;
  }
  const char* names[] = {"AT", "COUNT", "BYTES", "MAP", "BASE"};
  // BASE stays 0 when only four fields are given.
  uint64_t n[5] = {0, 0, 0, 0, 0};
  for (size_t i = 0; i < fields.size(); i++) {
    // MAP is a word and is matched separately below.
    if (i == 3) continue;
    std::string wrong;
    if (fields[i].find(',') != std::string::npos ||
        !parse_number(fields[i], UINT32_MAX, &n[i], &wrong)) {
      *error = std::string(names[i]) + " \"" + fields[i] + "\" is not a number up to 0xFFFFFFFF";
      return false;
    }
  }
  if (fields[3] == "offset") {
    table->map = pointer_map::offset;
  } else if (fields[3] == "lorom") {
    table->map = pointer_map::lorom;
  } else if (fields[3] == "hirom") {
    table->map = pointer_map::hirom;
  } else {
    *error = "MAP \"" + fields[3] + "\" is none of offset, lorom and hirom";
    return false;
  }
  if (n[2] < 2 || n[2] > 4) {
    *error = "BYTES is 2, 3 or 4";
    return false;
  }
  if (n[1] == 0) {
    *error = "COUNT is at least 1";
    return false;
  }
  table->at = static_cast<uint32_t>(n[0]);
  table->count = static_cast<uint32_t>(n[1]);
  table->bytes = static_cast<unsigned>(n[2]);
  table->base = static_cast<uint32_t>(n[4]);
  table->text = text;
  return true;
}

bool rewrite_pointer_table(const pointer_table& table, const std::vector<uint32_t>& old_starts,
                           const std::vector<uint32_t>& new_starts, uint8_t* image,
                           uint32_t image_length, uint32_t* rewritten,
                           std::vector<std::string>* errors) {
  const std::string where = "--pointer-table " + table.text + ": ";
  // Summed in 64 bits so that a large AT or COUNT cannot wrap and pass the check; once it passes,
  // the 32-bit entry offsets below cannot overflow either.
  uint64_t end = uint64_t{table.at} + uint64_t{table.count} * table.bytes;
  if (end > image_length) {
    errors->push_back(where + "the table runs to " + hex(end) + ", past the image end at " +
                      hex(image_length));
    return false;
  }
  std::map<uint64_t, size_t> line_of;  // by key; the first line of a key
  for (size_t i = 0; i < old_starts.size(); i++) line_of.emplace(line_key(table, old_starts[i]), i);
  std::vector<uint64_t> values(table.count);
  // The caller's list may already hold messages, so only growth from here counts as failure.
  size_t errors_before = errors->size();
  for (uint32_t k = 0; k < table.count; k++) {
    uint32_t at = table.at + k * table.bytes;
    uint64_t held = read_entry(image + at, table.bytes);
    std::string entry = "entry " + std::to_string(k) + " at " + hex(at) + " holds " +
                        hex(held, 2 * static_cast<int>(table.bytes));
    auto found = line_of.find(entry_key(table, held));
    if (found == line_of.end()) {
      size_t near = nearest_line(table, old_starts, entry_key(table, held));
      errors->push_back(where + entry + ", which is no line's start; the nearest is " +
                        line_name(near) + " at " + hex(old_starts[near]));
      // Carries on so that one run reports every bad entry.
      continue;
    }
    size_t line = found->second;
    // The same index is used in both lists, so new_starts must be at least as long as old_starts.
    if (!new_value(table, held, old_starts[line], new_starts[line], &values[k])) {
      errors->push_back(where + entry + " (" + line_name(line) + "), whose new start " +
                        hex(new_starts[line]) + " it cannot hold in " +
                        std::to_string(table.bytes) + " bytes" +
                        (table.bytes == 2 ? " of the same bank" : ""));
    }
  }
  if (errors->size() != errors_before) return false;
  for (uint32_t k = 0; k < table.count; k++) {
    write_entry(image + table.at + k * table.bytes, table.bytes, values[k]);
  }
  *rewritten = table.count;
  return true;
}
