#include "script_notation.h"

#include <cstdio>
#include <cstring>

#include "image_format.h"
#include "messages.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The text's lines, without their LF, or CR LF from a dump made on Windows,
// as views into the text. A last LF ends the last line; it does not begin
// an empty one.
std::vector<std::string_view> split_lines(const std::string& text, size_t from) {
  std::vector<std::string_view> lines;
  std::string_view all(text);
  while (from < all.size()) {
    size_t end = all.find('\n', from);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    from = end + 1;
  }
  return lines;
}

std::string at(const std::string& name, size_t line) { return name + ":" + std::to_string(line); }
std::string at(const std::string& name, size_t line, size_t column) {
  return at(name, line) + ":" + std::to_string(column);
}

// The file's encoding: UTF-16 is refused whole; a UTF-8 byte order mark
// (Notepad writes one) is skipped. Returns where the text begins, or
// npos for UTF-16.
size_t text_begins(const std::string& text, const std::string& name, read_report* report) {
  auto byte = [&](size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 256u;
  };
  bool bom16 = (byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF);
  bool nul16 = text.size() >= 4 && ((byte(1) == 0 && byte(3) == 0 && byte(0) != 0) ||
                                    (byte(0) == 0 && byte(2) == 0 && byte(1) != 0));
  if (bom16 || nul16) {
    report->error(name + " is UTF-16 text: save the file as UTF-8 or ASCII");
    return std::string::npos;
  }
  if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    report->warnings.push_back(name + ": the UTF-8 byte order mark at its start dropped");
    return 3;
  }
  return 0;
}

// The character at line[i] as UTF-8, and how many bytes it takes; 0 when
// those bytes are no UTF-8.
size_t utf8_at(std::string_view line, size_t i, uint32_t* code) {
  auto b = static_cast<unsigned char>(line[i]);
  size_t n = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (n == 0 || i + n > line.size()) return 0;
  uint32_t c = b & (0x7F >> n);
  for (size_t k = 1; k < n; k++) {
    auto next = static_cast<unsigned char>(line[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    c = c << 6 | (next & 0x3F);
  }
  *code = c;
  return n;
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

// Script text is 7-bit, with control codes written as {NNN}: names each
// character that is not, as the person typed it, with its line and column
// (columns count characters, from `first_column`).
void check_text(std::string_view text, size_t first_column, const std::string& name, size_t line,
                read_report* report) {
  unsigned high = 0, control = 0;  // nearly every line has neither: look closer only then
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    high |= byte;
    control |= byte < FIRST_PLAIN_CHAR;
  }
  if ((high & 0x80) == 0 && control == 0) return;
  size_t column = first_column;
  for (size_t i = 0; i < text.size(); column++) {
    auto byte = static_cast<unsigned char>(text[i]);
    char what[160];
    if (byte > CHAR_MASK) {
      uint32_t code = 0;
      size_t n = utf8_at(text, i, &code);
      if (n == 0) {
        snprintf(what, sizeof what,
                 "byte 0x%02X at %s is no UTF-8 text, nor in the game's 7-bit "
                 "character set",
                 byte, at(name, line, column).c_str());
        n = 1;
      } else {
        snprintf(what, sizeof what, "'%s' (U+%04X) at %s is not in the game's 7-bit character set",
                 std::string(text.substr(i, n)).c_str(), code, at(name, line, column).c_str());
      }
      report->error(what);
      i += n;
      continue;
    }
    if (byte < FIRST_PLAIN_CHAR) {
      snprintf(what, sizeof what, "%s: a raw control character, code %u%s; write it as {%03u}",
               at(name, line, column).c_str(), byte, control_name(byte), byte);
      report->error(what);
    }
    i++;
  }
}

size_t run_of(std::string_view line, size_t i, bool (*is)(char)) {
  size_t from = i;
  while (i < line.size() && is(line[i])) i++;
  return i - from;
}

// A quoted piece of a line for a message, cut short when long; bytes that
// would not show on a terminal as themselves are written \xNN.
std::string quoted(std::string_view line, size_t most = 24) {
  std::string piece;
  for (size_t i = 0; i < line.size() && i < most; i++) {
    auto byte = static_cast<unsigned char>(line[i]);
    if (byte >= FIRST_PLAIN_CHAR && byte < 127) {
      piece += line[i];
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", byte);
      piece += hex;
    }
  }
  return "\"" + piece + (line.size() > most ? "...\"" : "\"");
}

// True when `line` begins as a framed line does: "[NNNN][0x".
bool looks_framed(std::string_view line) {
  size_t digits = run_of(line, 1, is_digit);
  return !line.empty() && line[0] == '[' && digits >= 4 && line.compare(1 + digits, 4, "][0x") == 0;
}

struct framed {
  uint64_t number = 0;      // UINT64_MAX: more than any line number
  std::string_view digits;  // as written
  size_t text_from = 0;     // index of the text in the line
  std::string_view text;
};

// "0000000001" is line 1; a number past any line's is UINT64_MAX.
uint64_t line_number(std::string_view digits) {
  uint64_t n = 0;
  for (char c : digits) {
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > UINT32_MAX) return UINT64_MAX;
  }
  return n;
}

// Parses "[NNNN][0xHHHHHH][text]": the number, four digits or more, the
// offset, six hex digits or more, and the text up to the last "]". False,
// with what is wrong in *error, when the line is not framed so.
bool unframe(std::string_view line, framed* f, std::string* error) {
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
    return wrong("not a framed line: " + quoted(line));
  }
  size_t digits = run_of(line, 1, is_digit);
  if (digits == 0 || line.compare(1 + digits, 1, "]") != 0) {
    return wrong("no line number \"[NNNN]\" at the start: " + quoted(line));
  }
  f->digits = line.substr(1, digits);
  f->number = line_number(f->digits);
  if (digits < 4) {
    return wrong("line number \"" + std::string(f->digits) + "\" has fewer than 4 digits");
  }
  size_t i = 2 + digits;
  size_t hex = line.compare(i, 3, "[0x") == 0 ? run_of(line, i + 3, is_hex) : 0;
  if (hex < 6 || line.compare(i + 3 + hex, 1, "]") != 0) {
    return wrong("no offset \"[0xHHHHHH]\" after the line number");
  }
  i += 4 + hex;
  if (line.compare(i, 1, "[") != 0) return wrong("no \"[\" before the text");
  if (line.size() < i + 2 || line.back() != ']') return wrong("no closing \"]\"");
  f->text_from = i + 1;
  f->text = line.substr(i + 1, line.size() - i - 2);
  return true;
}

std::string four_digits(uint64_t n) {
  char text[24];
  snprintf(text, sizeof text, "%04llu", static_cast<unsigned long long>(n));
  return text;
}

// A line number as written, cut short when it is long.
std::string shown_number(std::string_view digits) {
  return digits.size() > 12 ? std::string(digits.substr(0, 12)) + "..." : std::string(digits);
}

// Empty lines at the very end of a dump are an editor's, not kestrix's.
size_t drop_trailing_empty(std::vector<std::string_view>* raw, const std::string& name,
                           read_report* report) {
  size_t dropped = 0;
  while (!raw->empty() && raw->back().find_first_not_of(" \t") == std::string_view::npos) {
    raw->pop_back();
    dropped++;
  }
  if (dropped > 0) {
    report->warnings.push_back(
        at(name, raw->size() + 1) + ": " +
        (dropped == 1 ? "an empty line" : grouped(dropped).text + std::string(" empty lines")) +
        " at the end of the dump dropped");
  }
  return dropped;
}

// Appends `text` to *out with its escapes made codes, the text between
// them in whole runs.
void unescape_into(std::string_view text, std::string* out) {
  size_t done = 0;
  for (size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', i + 1)) {
    if (i + 4 < text.size() && text[i + 4] == '}' && is_digit(text[i + 1]) &&
        is_digit(text[i + 2]) && is_digit(text[i + 3])) {
      int code = (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
      if (code < static_cast<int>(FIRST_PLAIN_CHAR) && code != static_cast<int>(LINE_END)) {
        out->append(text.substr(done, i - done));
        out->push_back(static_cast<char>(code));
        i += 4;
        done = i + 1;
      }
    }
  }
  out->append(text.substr(done));
}

// One line more of the script, its escapes made codes.
void add_line(std::string_view text, script_text* script) {
  unescape_into(text, &script->text);
  script->ends.push_back(static_cast<uint32_t>(script->text.size()));
}

}  // namespace

bool is_kestrix_dump(const std::string& text) {
  std::string_view all(text);
  if (all.substr(0, 3) == "\xEF\xBB\xBF") all.remove_prefix(3);
  std::string_view first = all.substr(0, all.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  return first == BANNER || looks_framed(first);
}

std::vector<std::string> read_report::error_lines() const {
  std::vector<std::string> lines = errors;
  if (errors_found > errors.size()) {
    lines.push_back("and " + std::string(grouped(errors_found - errors.size()).text) + " more");
  }
  return lines;
}

std::string unescape(const std::string& text) {
  std::string out;
  unescape_into(text, &out);
  return out;
}

bool read_script(const std::string& text, const std::string& name, script_text* script,
                 read_report* report) {
  *script = script_text{};
  size_t from = text_begins(text, name, report);
  if (from == std::string::npos) return false;
  std::vector<std::string_view> raw = split_lines(text, from);
  if (is_kestrix_dump(text)) {
    report->error(name + " is a kestrix dump (its first line is " +
                  (raw[0] == BANNER ? "kestrix's banner" : "a framed line") +
                  "): add --framed to read it as one");
    return false;
  }
  for (size_t n = 0; n < raw.size(); n++) {
    check_text(raw[n], 1, name, n + 1, report);
    add_line(raw[n], script);
  }
  return report->errors_found == 0;
}

bool read_dump(const std::string& text, const std::string& name, script_text* script,
               read_report* report) {
  *script = script_text{};
  size_t from = text_begins(text, name, report);
  if (from == std::string::npos) return false;
  std::vector<std::string_view> raw = split_lines(text, from);
  script->text.reserve(text.size());
  script->ends.reserve(raw.size());
  size_t n = 0;
  bool banner = n < raw.size() && raw[n] == BANNER;
  if (banner) {
    n++;
    if (n < raw.size() && raw[n].empty()) n++;
  }
  drop_trailing_empty(&raw, name, report);
  uint64_t due = 0;
  for (; n < raw.size(); n++) {
    std::string_view line = raw[n];
    auto where = [&] { return at(name, n + 1); };  // made only for a message
    size_t kept = line.find_last_not_of(" \t");
    if (kept != std::string::npos && kept + 1 < line.size() && line[kept] == ']') {
      report->warnings.push_back(where() + ": white space after the closing \"]\" ignored");
      line = line.substr(0, kept + 1);
    }
    framed f;
    std::string wrong;
    if (!unframe(line, &f, &wrong)) {
      report->error(where() + ": " + wrong);
      // A framed line damaged after its number still takes its place; an
      // empty line or a note between lines takes none.
      if (!f.digits.empty()) due = f.number == UINT64_MAX ? due + 1 : f.number + 1;
      continue;
    }
    if (f.number != due) {
      report->error(
          where() + ": line " + shown_number(f.digits) + " where line " + four_digits(due) +
          " was due (a line lost, repeated or moved shifts every later line in the game)");
    }
    due = f.number == UINT64_MAX ? due + 1 : f.number + 1;
    check_text(f.text, f.text_from + 1, name, n + 1, report);
    add_line(f.text, script);
  }
  if (script->size() == 0 && report->errors_found == 0) {
    report->error(banner ? name +
                               " holds kestrix's banner but no framed line: the dump has no "
                               "script lines to build from"
                         : name +
                               ": no framed line \"[NNNN][0xHHHHHH][...]\": is this a "
                               "kestrix dump?");
  }
  return report->errors_found == 0;
}
