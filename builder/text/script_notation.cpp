#include "text/script_notation.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/wording.h"
#include "image_format.h"
#include "messages.h"
#include "text/char_table.h"
#include "text/text_file.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The file's encoding: UTF-16 is refused whole; a UTF-8 byte order mark
// (Notepad writes one) is skipped. Returns where the text begins, or
// npos for UTF-16.
size_t text_begins(const std::string& text, const std::string& name, report* found) {
  auto byte = [&](size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 256u;
  };
  bool bom16 = (byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF);
  bool nul16 = text.size() >= 4 && ((byte(1) == 0 && byte(3) == 0 && byte(0) != 0) ||
                                    (byte(0) == 0 && byte(2) == 0 && byte(1) != 0));
  if (bom16 || nul16) {
    found->error(name + " is UTF-16 text: save the file as UTF-8 or ASCII", file_place(name));
    return std::string::npos;
  }
  if (has_bom(text)) {
    found->warn(name + ": the UTF-8 byte order mark at its start dropped", file_place(name, 1, 1));
    return BOM_SIZE;
  }
  return 0;
}

// What a control character is called, for a person who typed it.
const char* control_name(unsigned c) {
  switch (c) {
    case 9:
      return " (TAB)";
    case 13:
      return " (CR)";
    case 27:
      return " (ESC)";
    case 12:
      return " (form feed)";
    default:
      return "";
  }
}

// Where the characters of script line `script_line`, being read, stand in
// its file: one run of a line, from `first_column` (columns count
// characters), or, for a text that is not one run of its file, as
// `places` says of each byte.
struct text_where {
  const std::string& name;
  size_t line = 0, first_column = 1, script_line = 0;
  const std::vector<text_place>* places = nullptr;
  // Byte `i`, the `k`th character.
  text_place of(size_t i, size_t k) const {
    if (places == nullptr) {
      return {static_cast<uint32_t>(line), static_cast<uint32_t>(first_column + k)};
    }
    return (*places)[i];
  }
  std::string text(size_t i, size_t k) const {
    text_place p = of(i, k);
    return at(name, p.line, p.column);
  }
  report_place place(size_t i, size_t k) const {
    text_place p = of(i, k);
    return file_place(name, p.line, p.column, script_line);
  }
};

// Script text is 7-bit, with control codes written as {NNN}: names each
// character that is not, as the person typed it, with its place.
void check_text(std::string_view text, const text_where& where, const char_table* table,
                report* found) {
  unsigned high = 0, control = 0;  // nearly every line has neither: look closer only then
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    high |= byte;
    control |= byte < FIRST_PLAIN_CHAR;
  }
  if ((high & 0x80) == 0 && control == 0) return;
  for (size_t i = 0, k = 0; i < text.size(); k++) {
    auto byte = static_cast<unsigned char>(text[i]);
    char what[200];
    if (byte > CHAR_MASK) {
      uint32_t code = 0;
      uint8_t mapped = 0;
      size_t n = table != nullptr ? table->code_at(text.substr(i), &mapped) : 0;
      if (n != 0) {  // a letter of the table: one column, the code it stands for
        i += n;
        continue;
      }
      n = utf8_at(text, i, &code);
      if (n == 0) {
        snprintf(what, sizeof what,
                 "byte 0x%02X at %s is no UTF-8 text, nor in the game's 7-bit "
                 "character set",
                 byte, where.text(i, k).c_str());
        n = 1;
      } else {
        snprintf(what, sizeof what,
                 "'%s' (U+%04X) at %s is not in the game's 7-bit character set%s",
                 std::string(text.substr(i, n)).c_str(), code, where.text(i, k).c_str(),
                 table != nullptr ? (", nor in " + table->name).c_str()
                                  : ": replace it, or give it a code with --table");
      }
      found->error(what, where.place(i, k));
      i += n;
      continue;
    }
    std::string letter;
    size_t decomposed =
        i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xFE) == 0xCC
            ? decomposed_at(text.substr(i), &letter)
            : 0;
    uint8_t mapped = 0;
    if (decomposed != 0 && table != nullptr && table->code_at(text.substr(i), &mapped) != 0) {
      i += decomposed;  // read as the table's composed letter
      continue;
    }
    if (decomposed != 0) {
      uint32_t composed = 0, mark = 0;
      utf8_at(letter, 0, &composed);
      utf8_at(text, i + 1, &mark);
      found->error(
          "'" + letter + "' written as '" + text[i] + "' and U+" + hex(mark, 4).substr(2) + " at " +
              where.text(i, k) + " is not in the game's 7-bit character set" +
              (table != nullptr ? ", nor in " + table->name + ": give '" + letter + "' (U+" +
                                      hex(composed, 4).substr(2) + ") a code there"
                                : ": replace it, or give '" + letter + "' (U+" +
                                      hex(composed, 4).substr(2) + ") a code with --table"),
          where.place(i, k));
      i += decomposed;
      continue;
    }
    if (byte < FIRST_PLAIN_CHAR) {
      snprintf(what, sizeof what,
               "%s: a raw control character, code %u%s; remove it, or write {%03u} if the "
               "game's code %u was meant",
               where.text(i, k).c_str(), byte, control_name(byte), byte, byte);
      found->error(what, where.place(i, k));
    }
    i++;
  }
}

size_t run_of(std::string_view line, size_t i, bool (*is)(char)) {
  size_t from = i;
  while (i < line.size() && is(line[i])) i++;
  return i - from;
}

// True when `line` begins as a framed line does: "[NNNN][0x".
bool looks_framed(std::string_view line) {
  size_t digits = run_of(line, 1, is_digit);
  return !line.empty() && line[0] == '[' && digits >= 4 && line.compare(1 + digits, 4, "][0x") == 0;
}

// A run of digits of `base` as a number, UINT32_MAX when it is more.
uint32_t clamped_number(std::string_view digits, int base) {
  uint32_t n = UINT32_MAX;
  auto [end, wrong] = std::from_chars(digits.data(), digits.data() + digits.size(), n, base);
  return wrong == std::errc() ? n : UINT32_MAX;
}

// "0000000001" is line 1; a number past any line's is UINT64_MAX.
uint64_t line_number(std::string_view digits) {
  uint32_t n = clamped_number(digits, 10);
  return n == UINT32_MAX ? UINT64_MAX : n;
}

// Parses "[NNNN][0xHHHHHH][text]": the number, four digits or more, the
// offset, six hex digits or more, and the text up to the last "]". False,
// with what is wrong in *error, when the line is not framed so.
bool unframe(std::string_view line, dump_frame* f, std::string* error) {
  auto wrong = [error](const std::string& what) {
    *error = what;
    return false;
  };
  if (line.empty()) return wrong("an empty line, where a framed line was due");
  if (line[0] != '[') {
    size_t first = line.find_first_not_of(" \t");
    if (is_blank(line[0]) && first != std::string_view::npos && line[first] == '[') {
      return wrong("white space before the opening \"[\"");
    }
    return wrong("not a framed line: " + quoted(line, 24));
  }
  size_t digits = run_of(line, 1, is_digit);
  if (digits == 0 || line.compare(1 + digits, 1, "]") != 0) {
    return wrong("no line number \"[NNNN]\" at the start: " + quoted(line, 24));
  }
  f->digits = line.substr(1, digits);
  f->number = line_number(f->digits);
  if (digits < 4) {
    return wrong("line number \"" + std::string(f->digits) + "\" has fewer than 4 digits");
  }
  size_t i = 2 + digits;
  size_t hex_digits = line.compare(i, 3, "[0x") == 0 ? run_of(line, i + 3, is_hex) : 0;
  if (hex_digits < 6 || line.compare(i + 3 + hex_digits, 1, "]") != 0) {
    return wrong("no offset \"[0xHHHHHH]\" after the line number");
  }
  f->offset_digits = line.substr(i + 3, hex_digits);
  f->offset = clamped_number(f->offset_digits, 16);
  i += 4 + hex_digits;
  if (line.compare(i, 1, "[") != 0) return wrong("no \"[\" before the text");
  if (line.size() < i + 2 || line.back() != ']') return wrong("no closing \"]\"");
  f->text_from = i + 1;
  f->text = line.substr(i + 1, line.size() - i - 2);
  return true;
}

// A line number as written, cut short when it is long.
std::string shown_number(std::string_view digits) {
  return digits.size() > 12 ? std::string(digits.substr(0, 12)) + "..." : std::string(digits);
}

// Empty lines at the very end of a dump are an editor's, not kestrix's.
size_t drop_trailing_empty(std::vector<std::string_view>* raw, const std::string& name,
                           report* found) {
  size_t dropped = 0;
  while (!raw->empty() && raw->back().find_first_not_of(" \t") == std::string_view::npos) {
    raw->pop_back();
    dropped++;
  }
  if (dropped > 0) {
    found->warn(
        at(name, raw->size() + 1) + ": " +
            (dropped == 1 ? "an empty line" : grouped(dropped).text + std::string(" empty lines")) +
            " at the end of the dump dropped",
        file_place(name, raw->size() + 1));
  }
  return dropped;
}

// The number "{NNN}" at text[i] writes, three decimal digits, or -1 when
// no such number is written there. Only a control code 0-31 other than the
// line end is written so (escaped_code): "{010}" and "{032}" are text.
int braced_number_at(std::string_view text, size_t i) {
  if (i + 4 >= text.size() || text[i] != '{' || text[i + 4] != '}' || !is_digit(text[i + 1]) ||
      !is_digit(text[i + 2]) || !is_digit(text[i + 3])) {
    return -1;
  }
  return (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
}
bool escaped_code(int number) {
  return number >= 0 && number < static_cast<int>(FIRST_PLAIN_CHAR) &&
         number != static_cast<int>(LINE_END);
}

// Appends `text` to *out with its escapes made codes, the text between
// them in whole runs.
void unescape_into(std::string_view text, std::string* out) {
  size_t done = 0;
  for (size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', i + 1)) {
    int code = braced_number_at(text, i);
    if (!escaped_code(code)) continue;
    out->append(text.substr(done, i - done));
    out->push_back(static_cast<char>(code));
    i += 4;
    done = i + 1;
  }
  out->append(text.substr(done));
}

// One line more of the script, its escapes made codes, from text line
// `file_line` of the file, where its text begins at `first_column`.
// How often the text used each table letter, by the code it stands at
// (for check_shared_codes; add_line counts them where it is given one).
using letter_uses = std::vector<uint64_t>;

void add_line(std::string_view text, size_t file_line, size_t first_column, uint32_t offset,
              const char_table* table, letter_uses* uses, script_text* script) {
  std::string translated;
  if (table != nullptr && !table->empty() &&
      std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; })) {
    // The table's letters become their codes; what is left is notation.
    for (size_t i = 0; i < text.size();) {
      uint8_t code = 0;
      bool marked = i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xFE) == 0xCC;
      size_t n = (text[i] & 0x80) != 0 || marked ? table->code_at(text.substr(i), &code) : 0;
      if (n != 0) {
        translated.push_back(static_cast<char>(code));
        if (uses != nullptr) (*uses)[code]++;
        i += n;
      } else {
        translated.push_back(text[i++]);
      }
    }
    text = translated;
  }
  unescape_into(text, &script->text);
  script->ends.push_back(static_cast<uint32_t>(script->text.size()));
  script->origins.push_back(
      {static_cast<uint32_t>(file_line), static_cast<uint32_t>(first_column), offset});
}

// A table letter at the code of a character the text also uses as itself
// ("41=Ç" while the text has "A") makes the two one code: the game would
// show the same glyph for both. Refused, by letter, where the text has
// both.
void check_shared_codes(const std::string& codes, const letter_uses& uses, const char_table& table,
                        report* found) {
  std::vector<uint64_t> all(128, 0);
  for (char c : codes) all[static_cast<unsigned char>(c) & 0x7F]++;
  for (const auto& [letter, code] : table.codes) {
    uint64_t own = all[code] - uses[code];
    if (uses[code] == 0 || own == 0) continue;
    char shown[8];
    if (code < FIRST_PLAIN_CHAR) {
      snprintf(shown, sizeof shown, "{%03u}", static_cast<unsigned>(code));
    } else {
      snprintf(shown, sizeof shown, "%c", static_cast<char>(code));
    }
    found->error(table.name + ": " + hex(code, 2).substr(2) + "=" + letter + " gives '" + letter +
                     "' the code of '" + shown + "', and the text has both ('" + letter + "' " +
                     count_of(uses[code], "time", "times") + ", '" + shown + "' " +
                     count_of(own, "time", "times") +
                     "): the game would show one glyph for both; give '" + letter +
                     "' a code the text does not use",
                 file_place(table.name),
                 subject("shared-code")
                     .number("code", code)
                     .text("letter", letter)
                     .number("letterUses", uses[code])
                     .number("ownUses", own));
  }
}

// A digit typed as the letter that looks like it: O for 0, l or I for 1.
char digit_meant(char c) {
  if (is_digit(c)) return c;
  if (c == 'O' || c == 'o') return '0';
  if (c == 'l' || c == 'I') return '1';
  return 0;
}

// "{1}", "{01}", "{ 003}", "{1000}", "{100}", "{0O1}", "{010}", an
// unclosed "{003": a control code typed wrong. The notation has no error
// here (those characters stand for themselves), so the line keeps them as
// text, with a warning that names the place.
void check_escapes(std::string_view text, const text_where& where, report* found) {
  for (size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', i + 1)) {
    size_t j = i + 1 + run_of(text, i + 1, is_blank);
    size_t digits = run_of(text, j, is_digit);
    size_t k = j + digits + run_of(text, j + digits, is_blank);
    std::string why;  // after "'TYPED' is not a control code"
    std::string_view typed;
    if (j == i + 1 && i + 4 < text.size() && text[i + 4] == '}' && digits < 3 &&
        digit_meant(text[i + 1]) != 0 && digit_meant(text[i + 2]) != 0 &&
        digit_meant(text[i + 3]) != 0) {
      // Three places, a letter among them: "{0O1}".
      std::string meant = {'{', digit_meant(text[i + 1]), digit_meant(text[i + 2]),
                           digit_meant(text[i + 3]), '}'};
      typed = text.substr(i, 5);
      why = escaped_code(braced_number_at(meant, 0))
                ? ": it has a letter for a digit, and " + meant + " was meant"
                : ": it has a letter for a digit, and control codes are {000} to {031}, all but "
                  "{010}";
      k = i + 4;
    } else if (digits == 0) {
      continue;
    } else if (k >= text.size() || text[k] != '}') {
      if (digits != 3 || j != i + 1) continue;  // "{1 of 2", "{2024" are text
      typed = text.substr(i, 4);                // "{003" with no "}"
      why = ": it has no closing \"}\"";
      k = i + 3;
    } else {
      typed = text.substr(i, k + 1 - i);
      bool spaced = k - i - 1 != digits;
      uint32_t value = digits > 4 ? 9999 : clamped_number(text.substr(j, digits), 10);
      if (!spaced && digits == 3 && escaped_code(static_cast<int>(value))) continue;  // an escape
      if (value == LINE_END && digits == 3 && !spaced) {
        why = ": it is the line end, which no line holds (kestrix ends the line there instead)";
      } else {
        why = value < FIRST_PLAIN_CHAR && value != LINE_END
                  ? ", which is written {" + four_digits(value).substr(1) + "}"
                  : ", and control codes are {000} to {031}, all but {010}";
      }
    }
    found->warn(where.text(i, i) + ": '" + std::string(typed) + "' is not a control code" + why +
                    "; it stays as the text '" + std::string(typed) + "'",
                where.place(i, i));
    i = k;
  }
}

// A line end lost between two framed lines leaves the second's frame inside
// the first's text: "[0023][0x..][text][0024][0x..][text]". Returns the
// index in `text` of the "[" that begins the joined frame, or npos. A
// line's own text may hold such a frame, though ("see ][0001][0x0E8000][
// above"): it is a join only where the dump's numbering shows a line
// missing (after_inside_frame).
size_t joined_frame(std::string_view text) {
  for (size_t i = text.find("]["); i != std::string_view::npos; i = text.find("][", i + 1)) {
    if (looks_framed(text.substr(i + 1))) return i + 1;
  }
  return std::string_view::npos;
}

// What the framed line after a line whose text holds the frame `inside`
// (raw[next] on) says of it: that a line is missing there (it is numbered
// past the one `inside` names), that none is (it is the line `inside`
// names, or another), or nothing, at the dump's end.
enum class next_line_says { missing, none_missing, nothing };
next_line_says after_inside_frame(const std::vector<std::string_view>& raw, size_t next,
                                  const dump_frame& inside) {
  dump_frame after;
  std::string ignored;
  for (; next < raw.size(); next++) {
    if (unframe(raw[next], &after, &ignored)) break;
    if (!after.digits.empty()) break;  // damaged after its number: the number counts
  }
  if (next == raw.size()) return next_line_says::nothing;
  bool past = !after.digits.empty() && !inside.digits.empty() && inside.number != UINT64_MAX &&
              after.number == inside.number + 1;
  return past ? next_line_says::missing : next_line_says::none_missing;
}

}  // namespace

bool parse_frame(std::string_view line, dump_frame* f) {
  std::string ignored;
  return unframe(line, f, &ignored);
}

bool read_frame_text(const dump_frame& f, const std::string& name, size_t file_line,
                     const char_table* table, script_text* script, report* found) {
  const size_t errors = found->error_count();
  text_where text_at{name, file_line, f.text_from + 1, script->size()};
  check_text(f.text, text_at, table, found);
  check_escapes(f.text, text_at, found);
  add_line(f.text, file_line, f.text_from + 1, f.offset, table, nullptr, script);
  return found->error_count() == errors;
}

bool is_kestrix_dump(const std::string& text) {
  text_lines lines(without_bom(text));
  std::string_view first;
  next_line(&lines, &first);
  return first == BANNER || looks_framed(first);
}

report_place script_place(const script_text& script, size_t line, size_t index) {
  if (line >= script.origins.size()) return script_line_place(line);
  size_t column = script.origins[line].first_column;
  std::string_view text = script.line(line);
  for (size_t i = 0; i < index && i < text.size(); i++) {
    column += static_cast<unsigned char>(text[i]) < FIRST_PLAIN_CHAR ? 5u : 1u;  // {NNN}
  }
  return file_place(script.file_name, script.origins[line].file_line, column, line);
}

std::string place_in_script(const script_text& script, size_t line, size_t index) {
  if (line >= script.origins.size()) {
    return line_name(line) + ", column " + std::to_string(index + 1);
  }
  report_place p = script_place(script, line, index);
  return at(p.file, p.line, p.column);
}

bool read_script(const std::string& text, const std::string& name, script_text* script,
                 report* found, const char_table* table) {
  *script = script_text{};
  size_t from = text_begins(text, name, found);
  if (from == std::string::npos) return false;
  std::vector<std::string_view> raw = split_lines(std::string_view(text).substr(from));
  if (is_kestrix_dump(text)) {
    found->error(name + " is a kestrix dump (its first line is " +
                     (raw[0] == BANNER ? "kestrix's banner" : "a framed line") +
                     "): add --framed to read it as one",
                 file_place(name));
    return false;
  }
  script->file_name = name;
  script->letters = table;
  letter_uses uses(128, 0);
  for (size_t n = 0; n < raw.size(); n++) {
    text_where where{name, n + 1, 1, script->size()};
    check_text(raw[n], where, table, found);
    check_escapes(raw[n], where, found);
    add_line(raw[n], n + 1, 1, 0, table, &uses, script);
  }
  if (table != nullptr) check_shared_codes(script->text, uses, *table, found);
  return !found->failed();
}

bool read_dump(const std::string& text, const std::string& name, script_text* script, report* found,
               const char_table* table) {
  *script = script_text{};
  size_t from = text_begins(text, name, found);
  if (from == std::string::npos) return false;
  std::vector<std::string_view> raw = split_lines(std::string_view(text).substr(from));
  // The frames, "[NNNN][0xHHHHHH][" and "]", take 19 bytes a line or more.
  script->text.reserve(text.size() - std::min(text.size(), 19 * raw.size()));
  script->ends.reserve(raw.size());
  script->origins.reserve(raw.size());
  script->file_name = name;
  script->letters = table;
  letter_uses uses(128, 0);
  size_t n = 0;
  bool banner = n < raw.size() && raw[n] == BANNER;
  if (banner) {
    n++;
    if (n < raw.size() && raw[n].empty()) n++;
  }
  drop_trailing_empty(&raw, name, found);
  uint64_t due = 0;
  for (; n < raw.size(); n++) {
    std::string_view line = raw[n];
    auto where = [&] { return at(name, n + 1); };  // made only for a message
    auto place = [&] { return file_place(name, n + 1, 0, script->size()); };
    size_t kept = line.find_last_not_of(" \t");
    if (kept != std::string::npos && kept + 1 < line.size() && line[kept] == ']') {
      found->warn(where() + ": white space after the closing \"]\" ignored", place());
      line = line.substr(0, kept + 1);
    }
    dump_frame f;
    std::string wrong;
    if (!unframe(line, &f, &wrong)) {
      found->error(where() + ": " + wrong, place());
      // A framed line damaged after its number still takes its place; an
      // empty line or a note between lines takes none.
      if (!f.digits.empty()) due = f.number == UINT64_MAX ? due + 1 : f.number + 1;
      continue;
    }
    if (f.number != due) {
      found->error(
          where() + ": line " + shown_number(f.digits) + " where line " + four_digits(due) +
              " was due (a line lost, repeated or moved shifts every later line in the game)",
          place(), subject("line-out-of-order").number("line", f.number).number("due", due));
    }
    due = f.number == UINT64_MAX ? due + 1 : f.number + 1;
    size_t join = joined_frame(f.text);
    dump_frame second;
    if (join != std::string_view::npos) {
      std::string ignored;
      unframe(f.text.substr(join), &second, &ignored);
    }
    next_line_says next = join == std::string_view::npos ? next_line_says::none_missing
                                                         : after_inside_frame(raw, n + 1, second);
    if (next == next_line_says::nothing && second.number == f.number + 1) {
      found->warn(at(name, n + 1, f.text_from + 1 + join) + ": the text of line " +
                      shown_number(f.digits) + " holds a frame of line " +
                      shown_number(second.digits) +
                      ", read as its text, as the dump ends there; if a line end was lost, put it "
                      "back before its \"[\"",
                  file_place(name, n + 1, f.text_from + 1 + join, script->size()));
    }
    if (next == next_line_says::missing) {
      found->error(at(name, n + 1, f.text_from + 1 + join) + ": line " +
                       shown_number(second.digits) + " is joined to line " +
                       shown_number(f.digits) +
                       " (a line end lost): put a line end before its \"[\"",
                   file_place(name, n + 1, f.text_from + 1 + join, script->size()));
      if (!second.digits.empty()) {
        due = second.number == UINT64_MAX ? due + 1 : second.number + 1;
      }
      continue;
    }
    text_where text_at{name, n + 1, f.text_from + 1, script->size()};
    check_text(f.text, text_at, table, found);
    check_escapes(f.text, text_at, found);
    add_line(f.text, n + 1, f.text_from + 1, f.offset, table, &uses, script);
  }
  if (table != nullptr) check_shared_codes(script->text, uses, *table, found);
  if (script->size() == 0 && !found->failed()) {
    found->error(banner ? name +
                              " holds kestrix's banner but no framed line: the dump has no "
                              "script lines to build from"
                        : name +
                              ": no framed line \"[NNNN][0xHHHHHH][...]\": is this a "
                              "kestrix dump?");
  }
  return !found->failed();
}

std::string show_with_table(const std::string& dump, const char_table& table) {
  std::string out;
  out.reserve(dump.size() + dump.size() / 8);
  text_lines lines(dump);
  for (std::string_view line; next_line(&lines, &line);) {
    dump_frame f;
    if (!parse_frame(line, &f)) {
      out.append(line);
    } else {
      out.append(line.substr(0, f.text_from));
      std::string_view text = f.text;
      for (size_t i = 0; i < text.size(); i++) {
        int number = braced_number_at(text, i);
        auto c = static_cast<unsigned char>(text[i]);
        if (number >= 0) {  // a mapped control code as its letter; any other stays as written
          if (escaped_code(number) && !table.letter_of[static_cast<size_t>(number)].empty()) {
            out += table.letter_of[static_cast<size_t>(number)];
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
    }
    if (lines.cr) out += '\r';
    if (lines.lf) out += '\n';
  }
  return out;
}

void read_notation_line(std::string_view text, const std::string& name,
                        const std::vector<text_place>& places, uint32_t offset,
                        const char_table* table, script_text* script, report* found) {
  text_where where{name, 0, 1, script->size(), &places};
  check_text(text, where, table, found);
  check_escapes(text, where, found);
  add_line(text, places[0].line, places[0].column, offset, table, nullptr, script);
}

std::string notation_of(std::string_view line, const char_table* table) {
  std::string out;
  out.reserve(line.size() + 8);
  for (char c : line) {
    auto code = static_cast<unsigned char>(c);
    if (table != nullptr && code <= CHAR_MASK && !table->letter_of[code].empty()) {
      out += table->letter_of[code];
    } else if (code < FIRST_PLAIN_CHAR) {
      char escape[8];
      snprintf(escape, sizeof escape, "{%03u}", code);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}
