#include "text/text_file.h"

bool has_bom(std::string_view text) { return text.substr(0, BOM_SIZE) == "\xEF\xBB\xBF"; }

std::string_view without_bom(std::string_view text) {
  return has_bom(text) ? text.substr(BOM_SIZE) : text;
}

bool next_line(text_lines* lines, std::string_view* line) {
  std::string_view& rest = lines->rest;
  if (rest.empty()) return false;
  size_t end = rest.find('\n');
  lines->lf = end != std::string_view::npos;
  *line = rest.substr(0, end);
  rest.remove_prefix(lines->lf ? end + 1 : rest.size());
  lines->cr = !line->empty() && line->back() == '\r';
  if (lines->cr) line->remove_suffix(1);
  lines->number++;
  return true;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> all;
  text_lines lines(text);
  for (std::string_view line; next_line(&lines, &line);) all.push_back(line);
  return all;
}

// A lead byte says how long its sequence is; the second byte's range tells
// the overlong forms (E0 80 80 for U+0000), the surrogates (ED A0 80 for
// U+D800) and the codes past U+10FFFF (F4 90 80 80) from real letters.
size_t utf8_at(std::string_view text, size_t i, uint32_t* code) {
  if (i >= text.size()) return 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  unsigned b = byte(0);
  size_t n;
  unsigned low = 0x80, high = 0xBF;  // the second byte's range
  if (b < 0x80) {
    *code = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + n > text.size() || byte(1) < low || byte(1) > high) return 0;
  uint32_t c = b & (0x7F >> n);
  for (size_t k = 1; k < n; k++) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    c = c << 6 | (byte(k) & 0x3F);
  }
  *code = c;
  return n;
}
