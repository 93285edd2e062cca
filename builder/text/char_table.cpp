/*
 * Turns the text of a character table into two matched views, the letter by code and the list of
 * letter and code pairs, and finds which entry's letter begins a piece of UTF-8 text.
 * read_char_table hands each entry line to read_entry, which checks it against the entries taken
 * so far and stores it in both views or in neither. code_at then walks the pairs, with
 * decomposed_at giving the composed form of a base letter and its combining mark, so that one
 * entry answers to both spellings.
 */
#include "text/char_table.h"

#include <cstring>

#include "base/numbers.h"
#include "base/wording.h"
#include "image_format.h"
#include "text/text_file.h"

namespace {

bool read_entry(std::string_view line, const report_place& place, char_table* t, report* found) {
  const std::string where = at(place.file, place.line);
  size_t equals = line.find('=');
  // With no equals sign this takes the whole line, but the test below looks for npos first and
  // refuses it.
  std::string hex_part(line.substr(0, equals));
  uint64_t code = 0;
  if (equals == std::string_view::npos ||
      parse_number("0x" + hex_part, 0xFF, &code) != number_read::ok || hex_part.size() != 2) {
    found->error(where + ": " + quoted(line) + " is no entry: write it HEX=TEXT, as 7E=é", place);
    return false;
  }
  std::string letter(line.substr(equals + 1));
  if (code > CHAR_MASK || code == LINE_END) {
    found->error(
        where + ": code 0x" + hex_part +
            " is not one a script line holds: codes are 00 to 7F, all but 0A, the line end",
        place);
    return false;
  }
  // The letter found at the start has to be the whole text. An e followed by U+0301 is two
  // characters, so an entry must give é composed.
  uint32_t ignored_code = 0;
  size_t n = utf8_at(letter, 0, &ignored_code);
  if (n == 0 || n != letter.size()) {
    found->error(where + ": " + quoted(letter) + " is not one letter: an entry gives one", place);
    return false;
  }
  if (n == 1) {
    found->error(
        where + ": " + quoted(letter) + " is 7-bit ASCII, which stands for its own code already",
        place);
    return false;
  }
  auto c = static_cast<uint8_t>(code);
  if (!t->letter_of[c].empty()) {
    found->error(
        where + ": code 0x" + hex_part + " is given twice (it is " + t->letter_of[c] + " already)",
        place);
    return false;
  }
  // Letters are kept unique so that at most one pair can match in code_at, whatever order the
  // entries come in.
  for (const auto& [other, at] : t->codes) {
    if (other == letter) {
      found->error(where + ": " + letter + " is given to two codes, 0x" + hex(at, 2).substr(2) +
                       " and 0x" + hex_part,
                   place);
      return false;
    }
  }
  t->letter_of[c] = letter;
  t->codes.push_back({letter, c});
  return true;
}

}  // namespace

namespace {

// The letters each combining mark makes: the 7-bit letters, and what each
// becomes, in the same order. A plain array, made with the program: a
// table built on the heap before main cannot say "out of memory" when
// memory is short, only abort.
constexpr size_t MOST_BASES = 24;
// bases[i] composes to letters[i], so the two must agree in order and length: e under U+0300 is at
// index 6, and letters[6] is 0xE8. The U+0301 row fills all 24 places; shorter rows leave zeros at
// the end.
struct mark_letters {
  uint32_t mark;
  const char* bases;  // at most MOST_BASES
  uint32_t letters[MOST_BASES];
};
const mark_letters MARKS[] = {
    {0x300, "AEIOUaeiou", {0xC0, 0xC8, 0xCC, 0xD2, 0xD9, 0xE0, 0xE8, 0xEC, 0xF2, 0xF9}},
    {0x301, "AEIOUYaeiouyCcNnSsZzLlRr", {0xC1,  0xC9,  0xCD,  0xD3,  0xDA,  0xDD,  0xE1,  0xE9,
                                         0xED,  0xF3,  0xFA,  0xFD,  0x106, 0x107, 0x143, 0x144,
                                         0x15A, 0x15B, 0x179, 0x17A, 0x139, 0x13A, 0x154, 0x155}},
    {0x302, "AEIOUaeiou", {0xC2, 0xCA, 0xCE, 0xD4, 0xDB, 0xE2, 0xEA, 0xEE, 0xF4, 0xFB}},
    {0x303, "ANOano", {0xC3, 0xD1, 0xD5, 0xE3, 0xF1, 0xF5}},
    {0x304, "AaEeIiOoUu", {0x100, 0x101, 0x112, 0x113, 0x12A, 0x12B, 0x14C, 0x14D, 0x16A, 0x16B}},
    {0x306, "AaGg", {0x102, 0x103, 0x11E, 0x11F}},
    {0x307, "ZzEe", {0x17B, 0x17C, 0x116, 0x117}},
    {0x308,
     "AEIOUaeiouyY",
     {0xC4, 0xCB, 0xCF, 0xD6, 0xDC, 0xE4, 0xEB, 0xEF, 0xF6, 0xFC, 0xFF, 0x178}},
    {0x30A, "AaUu", {0xC5, 0xE5, 0x16E, 0x16F}},
    {0x30B, "OoUu", {0x150, 0x151, 0x170, 0x171}},
    {0x30C,
     "CcDdEeNnRrSsTtZz",
     {0x10C, 0x10D, 0x10E, 0x10F, 0x11A, 0x11B, 0x147, 0x148, 0x158, 0x159, 0x160, 0x161, 0x164,
      0x165, 0x17D, 0x17E}},
    {0x327, "CcSsTt", {0xC7, 0xE7, 0x15E, 0x15F, 0x162, 0x163}},
    {0x328, "AaEe", {0x104, 0x105, 0x118, 0x119}},
};

std::string utf8_of(uint32_t c) {  // below U+0800: two bytes
  // 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
  return {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
}

}  // namespace

size_t decomposed_at(std::string_view text, std::string* letter) {
  uint32_t mark = 0;
  if (text.size() < 3 || static_cast<unsigned char>(text[0]) >= 0x80 ||
      utf8_at(text, 1, &mark) != 2) {
    return 0;
  }
  for (const mark_letters& m : MARKS) {
    if (m.mark != mark) continue;
    // strchr finds the terminator when asked for a zero byte, and its index would lie past the
    // row's letters, so a zero byte is turned away before the index is used.
    const char* base = strchr(m.bases, text[0]);
    if (base == nullptr || text[0] == '\0') return 0;
    *letter = utf8_of(m.letters[static_cast<size_t>(base - m.bases)]);
    return 3;
  }
  return 0;
}

size_t char_table::code_at(std::string_view text, uint8_t* code) const {
  std::string composed;
  size_t decomposed = decomposed_at(text, &composed);
  for (const auto& [letter, at] : codes) {
    if (text.compare(0, letter.size(), letter) == 0) {
      *code = at;
      return letter.size();
    }
    // The length returned is that of the spelling in the text, not of the entry: 2 for a composed
    // é, 3 for e and U+0301.
    if (decomposed != 0 && letter == composed) {
      *code = at;
      return decomposed;
    }
  }
  return 0;
}

bool read_char_table(const std::string& text, const std::string& name, char_table* table,
                     report* found) {
  *table = char_table{};
  table->name = name;
  // Errors are counted from here, so those already in the report do not fail this table. A refused
  // entry does not stop the loop: later lines are still checked, and the entries that passed stay
  // in the table even when the result is false.
  size_t errors_before = found->error_count();
  text_lines lines(without_bom(text));
  for (std::string_view line; next_line(&lines, &line);) {
    if (line.empty() || line[0] == '#') continue;
    read_entry(line, file_place(name, lines.number), table, found);
  }
  return found->error_count() == errors_before;
}
