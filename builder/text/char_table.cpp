#include "text/char_table.h"

#include "base/numbers.h"
#include "base/wording.h"
#include "image_format.h"
#include "text/text_file.h"

namespace {

bool read_entry(std::string_view line, const report_place& place, char_table* t, report* found) {
  const std::string where = at(place.file, place.line);
  size_t equals = line.find('=');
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

size_t char_table::code_at(std::string_view text, uint8_t* code) const {
  for (const auto& [letter, at] : codes) {
    if (text.compare(0, letter.size(), letter) == 0) {
      *code = at;
      return letter.size();
    }
  }
  return 0;
}

bool read_char_table(const std::string& text, const std::string& name, char_table* table,
                     report* found) {
  *table = char_table{};
  table->name = name;
  size_t errors_before = found->error_count();
  text_lines lines(without_bom(text));
  for (std::string_view line; next_line(&lines, &line);) {
    if (line.empty() || line[0] == '#') continue;
    read_entry(line, file_place(name, lines.number), table, found);
  }
  return found->error_count() == errors_before;
}
