/*
 * Formats the small pieces that messages are put together from, each function returning a new
 * string. Numbers are padded to a least width and grow past it when they need more digits; line
 * lists and quoted text are cut to a bounded length, and say so when something was left out.
 */
#include "base/wording.h"

#include <cstdio>

#include "image_format.h"
#include "messages.h"

std::string hex(uint64_t v, int digits) {
  char text[24];
  snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return text;
}

std::string four_digits(uint64_t n) {
  char text[24];
  snprintf(text, sizeof text, "%04llu", static_cast<unsigned long long>(n));
  return text;
}

std::string line_name(size_t line) { return "line " + four_digits(line); }

std::string line_list(const std::vector<uint32_t>& lines) {
  std::string text;
  size_t i = 0;
  // Each round takes one run of consecutive numbers: 43, 45, 46, 47 gives "0043, 0045-0047". The
  // limit is on runs, but what follows "more" counts the single lines left.
  for (size_t runs = 0; i < lines.size() && runs < LISTED_RUNS; runs++) {
    size_t last = i;
    while (last + 1 < lines.size() && lines[last + 1] == lines[last] + 1) last++;
    text += (runs == 0 ? "" : ", ") + four_digits(lines[i]) +
            (last == i ? "" : "-" + four_digits(lines[last]));
    i = last + 1;
  }
  if (i < lines.size()) text += " and " + std::string(grouped(lines.size() - i).text) + " more";
  return text;
}

std::string count_of(uint64_t n, const char* one, const char* many) {
  return std::string(grouped(n).text) + " " + (n == 1 ? one : many);
}

std::string at(const std::string& name, size_t line) { return name + ":" + std::to_string(line); }
std::string at(const std::string& name, size_t line, size_t column) {
  return at(name, line) + ":" + std::to_string(column);
}

std::string quoted(std::string_view text, size_t most) {
  size_t cut = text.size() <= most ? text.size() : most;
  // If the first byte left out continues a character, the cut moves back to that character's lead
  // byte and drops it whole: a two-byte character at bytes 39 and 40 moves a cut of 40 to 39.
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    cut--;  // not inside a UTF-8 character
  }
  std::string piece = "\"";
  for (size_t i = 0; i < cut; i++) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\t') {
      piece += "\\t";
    } else if (byte == '\n') {
      piece += "\\n";
    } else if (byte == '\r') {
      piece += "\\r";
    } else if (byte < FIRST_PLAIN_CHAR || byte == 127) {
      char escaped[8];
      // Always three octal digits, so a digit that follows in the text cannot be read as part of
      // the escape: byte 127 becomes \177.
      snprintf(escaped, sizeof escaped, "\\%03o", byte);
      piece += escaped;
    } else {
      piece += text[i];
    }
  }
  return piece + (cut < text.size() ? "...\"" : "\"");
}
