/*
 * Builds a script in memory from a list of lines, with no file name or origins.
 */
#include "text/script_text.h"

script_text make_script(const std::vector<std::string>& lines) {
  script_text s;
  for (const std::string& line : lines) s.add(line);
  return s;
}
