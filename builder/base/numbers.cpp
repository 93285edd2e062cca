#include "base/numbers.h"

#include <charconv>

#include "base/wording.h"
#include "messages.h"

namespace {

// Digit groups, where there are any, are all of three digits after a first
// of one to three: "2,097,152" but not "20,97,152" or "2097,152". The digits
// alone go to *digits.
bool ungrouped(const std::string& text, std::string* digits) {
  size_t comma = text.find(',');
  if (comma == std::string::npos) {
    *digits = text;
    return true;
  }
  if (comma == 0 || comma > 3) return false;
  digits->assign(text, 0, comma);
  for (size_t at = comma; at < text.size(); at += 4) {
    if (text[at] != ',' || text.size() - at < 4) return false;
    std::string group = text.substr(at + 1, 3);
    if (group.find(',') != std::string::npos) return false;
    *digits += group;
  }
  return true;
}

}  // namespace

number_read parse_number(const std::string& text, uint64_t max, uint64_t* value) {
  bool hexadecimal = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::string digits;
  if (hexadecimal) {
    digits = text.substr(2);
  } else if (!ungrouped(text, &digits)) {
    return number_read::not_a_number;
  }
  // from_chars takes no sign for an unsigned number, nor white space; the
  // whole text must be digits of the base.
  if (digits.empty() || digits[0] == '+' || digits[0] == '-') return number_read::not_a_number;
  uint64_t n = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, wrong] = std::from_chars(digits.data(), end, n, hexadecimal ? 16 : 10);
  if (stop != end) return number_read::not_a_number;
  if (wrong == std::errc::result_out_of_range || n > max) return number_read::out_of_range;
  if (wrong != std::errc()) return number_read::not_a_number;
  *value = n;
  return number_read::ok;
}

std::string number_fault(const std::string& name, const std::string& text, uint64_t min,
                         uint64_t max, uint64_t* value) {
  number_read r = parse_number(text, max, value);
  if (r == number_read::ok && *value >= min) return "";
  return name + ": " + quoted(text) + " " +
         (r == number_read::not_a_number
              ? "is not a number (write it as 2097152, 2,097,152 or 0x200000)"
              : "is out of range: " + std::string(grouped(min).text) + " to " + grouped(max).text);
}
