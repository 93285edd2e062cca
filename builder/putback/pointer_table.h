// The game's tables of line pointers, as a translator describes them:
//
//   --pointer-table AT,COUNT,BYTES,MAP[,BASE][,stride=S][,unused=V]...
//       COUNT little-endian entries of BYTES (2-4) bytes from image offset
//       AT, one every S bytes (default BYTES: records of a pointer and other
//       data have a stride larger than the pointer);
//   --pointer-split LO,HI[,BANK],COUNT,MAP[,BASE][,unused=V]...
//       COUNT entries kept as arrays of their low bytes (from LO), high
//       bytes (from HI) and, with BANK, bank bytes; without, the bank is
//       implied, as for 2-byte entries.
//
// Each entry holds MAP(line start) - BASE, or one of the table's unused
// values (unused=, any number of them: 0x000000 or 0xFFFF, say), which
// marks a slot the game leaves empty; such an entry is left as it is. Putting a script back moves
// its lines; every entry must then point at its line's new start. General-purpose inserters write
// such tables blindly: here every entry is first read from the original and checked to hold the
// start of a line of its script, so that a wrong description refuses instead of corrupting.
#ifndef KESTRIX_POINTER_TABLE_H
#define KESTRIX_POINTER_TABLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/report.h"
#include "rom_image.h"

// How an image offset o becomes the address the game stores:
//   offset  o itself
//   lorom   ((o >> 15) << 16) | 0x8000 | (o & 0x7FFF)
//   hirom   0xC00000 | o
// Bit 23 (0x800000) picks the fast-ROM mirror of the same bytes: it is
// compared loosely, and each entry keeps its own.
enum class pointer_map { offset, lorom, hirom };

// The image offset that an address (its mirror bit cleared) stands for;
// false when it stands for none under `map`. Inline: the survey asks it of
// every offset of an image.
inline bool address_offset(pointer_map map, uint64_t address, uint32_t* offset) {
  switch (map) {
    case pointer_map::lorom:
      if ((address & 0x8000) == 0 || address > 0xFFFFFF) return false;
      *offset = static_cast<uint32_t>(((address >> 16) & 0x7F) << 15 | (address & 0x7FFF));
      return true;
    case pointer_map::hirom:
      if ((address & 0x400000) == 0 || address > 0xFFFFFF) return false;
      *offset = static_cast<uint32_t>(address & 0x3FFFFF);
      return true;
    case pointer_map::offset:
      break;
  }
  if (address > UINT32_MAX) return false;
  *offset = static_cast<uint32_t>(address);
  return true;
}

struct pointer_table {
  bool split = false;
  uint32_t at[3] = {0, 0, 0};  // the first entry; for a split table, each byte's array
  uint32_t count = 0;          // entries
  unsigned bytes = 0;          // 2, 3 or 4; with 2 the bank is implied and may not change
  uint32_t stride = 0;         // from one entry's start to the next (1 in a split array)
  pointer_map map = pointer_map::offset;
  uint32_t base = 0;             // subtracted from each mapped address
  std::vector<uint64_t> unused;  // values that mark an empty slot, ascending
  std::string text;              // the option as given, for messages: "--pointer-table 0x..."
};

// Read the option values above (numbers in decimal or 0x hex) into *table:
// "", or what is wrong with the value ("BYTES: \"1\" is out of range: 2 to
// 4"), for a message that names where the value was given.
std::string pointer_table_fault(const std::string& value, pointer_table* table);
std::string pointer_split_fault(const std::string& value, pointer_table* table);
// The same, with what is wrong in *found (at `where`), as the command line
// words it: `--pointer-table: "0x10,4,1,lorom": BYTES: "1" is out of ...`.
bool parse_pointer_table(const std::string& value, pointer_table* table, report* found,
                         const report_place& where = {});
bool parse_pointer_split(const std::string& value, pointer_table* table, report* found,
                         const report_place& where = {});

// What is compared of a line's start and of an entry's value: the mapped
// address (the mirror bit aside), or for a 2-byte entry, which holds only
// the address within its bank, the 16 bits it stores.
uint64_t line_key(const pointer_table& table, uint32_t offset);
uint64_t entry_key(const pointer_table& table, uint64_t held);

// The image offset that a 3- or 4-byte entry's value stands for; false
// when it stands for none under the table's map.
bool entry_offset(const pointer_table& table, uint64_t held, uint32_t* offset);

// Entry `k` as `image` holds it; its bytes must lie inside the image.
uint64_t read_entry(const pointer_table& table, const rom_image& image, uint32_t k);

// Whether an entry holding `held` is an empty slot (one of the unused values).
bool is_unused(const pointer_table& table, uint64_t held);

// The option's value that describes `table`: "0x0D3000,320,3,lorom",
// with ",unused=0x000000" for each unused value.
std::string describe_table(const pointer_table& table);

// The image offset of byte `i` of entry `k`.
uint32_t entry_byte(const pointer_table& table, uint32_t k, unsigned i);

// The script's lines before and after a put-back: where each line of the
// original's script began and begins now, and where that script ended.
struct line_moves {
  std::vector<uint32_t> old_starts, new_starts;
  uint32_t old_end = 0;
};

// One byte of a rewritten entry.
struct pointer_write {
  uint32_t offset;
  uint8_t value;
};

struct pointer_counts {
  uint32_t entries = 0;           // entries rewritten, each once however many tables name it
  uint32_t changed = 0;           // of those, the ones whose value changed
  std::vector<uint32_t> unnamed;  // the lines that no entry of any table names
};

// Reads every entry of every table from `original` and works out what it
// must become; nothing is written. An entry that two tables name is written
// once if they agree; if they do not, both tables are named. False, with
// every reason in *found, when any entry does not check out.
bool plan_pointer_tables(const std::vector<pointer_table>& tables, const rom_image& original,
                         const line_moves& lines, std::vector<pointer_write>* writes,
                         pointer_counts* counts, report* found);

// Writes what plan_pointer_tables worked out; `bytes` is image offset 0.
void apply_pointer_writes(const std::vector<pointer_write>& writes, uint8_t* bytes);

#endif
