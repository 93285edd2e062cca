#include "text/char_table.h"

#include <algorithm>

#include "base/numbers.h"
#include "base/wording.h"
#include "image_format.h"
#include "text/script_notation.h"

namespace {

// The bytes of the one UTF-8 character that begins `text`; 0 when it is
// none (script_notation tells bad bytes apart, this only needs the count).
size_t utf8_length(std::string_view text) {
  if (text.empty()) return 0;
  auto b = static_cast<unsigned char>(text[0]);
  size_t n = b < 0x80 ? 1 : b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
  if (n == 0 || n > text.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

bool read_entry(std::string_view line, const std::string& where, char_table* t, report* found) {
  size_t equals = line.find('=');
  std::string hex_part(line.substr(0, equals));
  uint64_t code = 0;
  std::string ignored;
  if (equals == std::string_view::npos ||
      !read_number("code", "0x" + hex_part, 0, 0xFF, &code, &ignored) || hex_part.size() != 2) {
    found->error(where + ": " + quoted(line) + " is no entry: write it HEX=TEXT, as 7E=é");
    return false;
  }
  std::string letter(line.substr(equals + 1));
  if (code > CHAR_MASK || code == LINE_END) {
    found->error(where + ": code 0x" + hex_part +
                 " is not one a script line holds: codes are 00 to 7F, all but 0A, the line end");
    return false;
  }
  size_t n = utf8_length(letter);
  if (n == 0 || n != letter.size()) {
    found->error(where + ": " + quoted(letter) + " is not one letter: an entry gives one");
    return false;
  }
  if (n == 1) {
    found->error(where + ": " + quoted(letter) +
                 " is 7-bit ASCII, which stands for its own code already");
    return false;
  }
  auto c = static_cast<uint8_t>(code);
  if (!t->letter_of[c].empty()) {
    found->error(where + ": code 0x" + hex_part + " is given twice (it is " + t->letter_of[c] +
                 " already)");
    return false;
  }
  for (const auto& [other, at] : t->codes) {
    if (other == letter) {
      found->error(where + ": " + letter + " is given to two codes, 0x" + hex(at, 2).substr(2) +
                   " and 0x" + hex_part);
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
  std::string_view all(text);
  if (all.substr(0, 3) == "\xEF\xBB\xBF") all.remove_prefix(3);
  size_t errors_before = found->error_count();
  for (size_t number = 1, from = 0; from < all.size(); number++) {
    size_t end = all.find('\n', from);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(from, end - from);
    from = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    read_entry(line, at(name, number), table, found);
  }
  return found->error_count() == errors_before;
}

std::string show_with_table(const std::string& dump, const char_table& table) {
  std::string out;
  out.reserve(dump.size() + dump.size() / 8);
  std::string_view all(dump);
  for (size_t from = 0; from < all.size();) {
    size_t end = all.find('\n', from);
    size_t next = end == std::string_view::npos ? all.size() : end + 1;
    std::string_view line =
        all.substr(from, (end == std::string_view::npos ? all.size() : end) - from);
    bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.remove_suffix(1);
    dump_frame f;
    if (!parse_frame(line, &f)) {
      out.append(all.substr(from, next - from));
      from = next;
      continue;
    }
    out.append(line.substr(0, f.text_from));
    std::string_view text = f.text;
    for (size_t i = 0; i < text.size(); i++) {
      auto c = static_cast<unsigned char>(text[i]);
      bool escape = c == '{' && i + 4 < text.size() && text[i + 4] == '}' &&
                    std::all_of(text.begin() + static_cast<long>(i) + 1,
                                text.begin() + static_cast<long>(i) + 4,
                                [](char d) { return d >= '0' && d <= '9'; });
      if (escape) {
        int code = (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
        if (code < 32 && code != static_cast<int>(LINE_END) &&
            !table.letter_of[static_cast<size_t>(code)].empty()) {
          out += table.letter_of[static_cast<size_t>(code)];
          i += 4;
          continue;
        }
      } else if (c <= CHAR_MASK && c >= FIRST_PLAIN_CHAR && !table.letter_of[c].empty()) {
        out += table.letter_of[c];
        continue;
      }
      out += text[i];
    }
    out += ']';
    if (cr) out += '\r';
    if (end != std::string_view::npos) out += '\n';
    from = next;
  }
  return out;
}
