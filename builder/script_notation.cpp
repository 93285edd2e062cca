#include "script_notation.h"

#include <cstdio>
#include <cstring>

#include "image_format.h"
#include "messages.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The text's lines, without their LF, or CR LF from a dump made on Windows.
// A last LF ends the last line; it does not begin an empty one.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    from = end + 1;
  }
  return lines;
}

std::string at(const std::string& name, size_t line) { return name + ":" + std::to_string(line); }

// Script text is 7-bit: the first byte that is not names its column.
bool check_7bit(const std::string& line, size_t first_column, const std::string& where,
                std::string* error) {
  for (size_t i = 0; i < line.size(); i++) {
    auto byte = static_cast<unsigned char>(line[i]);
    if (byte > CHAR_MASK) {
      char text[64];
      snprintf(text, sizeof text, ":%zu: byte 0x%02X is not 7-bit text", first_column + i, byte);
      *error = where + text;
      return false;
    }
  }
  return true;
}

size_t run_of(const std::string& line, size_t i, bool (*is)(char)) {
  size_t from = i;
  while (i < line.size() && is(line[i])) i++;
  return i - from;
}

// A quoted piece of a line for a message, cut short when long; bytes that
// would not show on a terminal as themselves are written \xNN.
std::string quoted(const std::string& line) {
  std::string piece;
  for (size_t i = 0; i < line.size() && i < 24; i++) {
    auto byte = static_cast<unsigned char>(line[i]);
    if (byte >= FIRST_PLAIN_CHAR && byte < 127) {
      piece += line[i];
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", byte);
      piece += hex;
    }
  }
  return "\"" + piece + (line.size() > 24 ? "...\"" : "\"");
}

struct framed {
  unsigned long number = 0;
  size_t text_from = 0;  // index of the text in the line
  std::string text;
};

// Parses "[NNNN][0xHHHHHH][text]": the number, four digits or more, the
// offset, six hex digits or more, and the text up to the last "]". False,
// with what is wrong in *error, when the line is not framed so.
bool unframe(const std::string& line, framed* f, std::string* error) {
  auto wrong = [error](const std::string& what) {
    *error = what;
    return false;
  };
  if (line.empty()) return wrong("an empty line, where a framed line was due");
  if (line[0] != '[') {
    if (is_blank(line[0]) && line.find_first_not_of(" \t") != std::string::npos &&
        line[line.find_first_not_of(" \t")] == '[') {
      return wrong("white space before the opening \"[\"");
    }
    return wrong("not a framed line: " + quoted(line));
  }
  size_t digits = run_of(line, 1, is_digit);
  if (digits == 0 || line.compare(1 + digits, 1, "]") != 0) {
    return wrong("no line number \"[NNNN]\" at the start: " + quoted(line));
  }
  if (digits < 4)
    return wrong("line number \"" + line.substr(1, digits) + "\" has fewer than 4 digits");
  f->number = digits > 9 ? ~0ul : std::stoul(line.substr(1, digits));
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

}  // namespace

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '{' && i + 4 < text.size() && text[i + 4] == '}' && is_digit(text[i + 1]) &&
        is_digit(text[i + 2]) && is_digit(text[i + 3])) {
      int code = (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
      if (code < static_cast<int>(FIRST_PLAIN_CHAR) && code != static_cast<int>(LINE_END)) {
        out.push_back(static_cast<char>(code));
        i += 4;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool read_script(const std::string& text, const std::string& name, std::vector<std::string>* lines,
                 std::string* error) {
  lines->clear();
  std::vector<std::string> raw = split_lines(text);
  for (size_t n = 0; n < raw.size(); n++) {
    if (!check_7bit(raw[n], 1, at(name, n + 1), error)) return false;
    lines->push_back(unescape(raw[n]));
  }
  return true;
}

bool read_dump(const std::string& text, const std::string& name, std::vector<std::string>* lines,
               std::vector<std::string>* warnings, std::string* error) {
  lines->clear();
  std::vector<std::string> raw = split_lines(text);
  size_t n = 0;
  if (n < raw.size() && raw[n] == BANNER) {
    n++;
    if (n < raw.size() && raw[n].empty()) n++;
  }
  for (; n < raw.size(); n++) {
    std::string line = raw[n];
    std::string where = at(name, n + 1);
    size_t kept = line.find_last_not_of(" \t");
    if (kept != std::string::npos && kept + 1 < line.size() && line[kept] == ']') {
      warnings->push_back(where + ": white space after the closing \"]\" ignored");
      line.resize(kept + 1);
    }
    framed f;
    std::string wrong;
    if (!unframe(line, &f, &wrong)) {
      *error = where + ": " + wrong;
      return false;
    }
    if (f.number != lines->size()) {
      char text_numbers[96];
      snprintf(text_numbers, sizeof text_numbers, ": line %s where line %04zu was due",
               line.substr(1, line.find(']') - 1).c_str(), lines->size());
      *error = where + text_numbers +
               " (a line lost, repeated or moved shifts every later line in the game)";
      return false;
    }
    if (!check_7bit(f.text, f.text_from + 1, where, error)) return false;
    lines->push_back(unescape(f.text));
  }
  if (lines->empty()) {
    *error = name + ": no framed line \"[NNNN][0xHHHHHH][...]\": is this a kestrix dump?";
    return false;
  }
  return true;
}
