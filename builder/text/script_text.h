// A script as the builder holds it, and a script coded as the game stores
// it. Both coders, the readers and the inserter share these.
#ifndef KESTRIX_SCRIPT_TEXT_H
#define KESTRIX_SCRIPT_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where a script line stands in the file a person edits: its text line,
// the column at which its text begins there (1 for a plain script), and in
// a dump, the image offset its frame names (UINT32_MAX past 32 bits).
struct line_origin {
  uint32_t file_line = 0;
  uint32_t first_column = 1;
  uint32_t offset = 0;
};

// Script lines, held back to back in one block (a 2 MiB image's script is a
// hundred thousand lines): line i is text[ends[i - 1], ends[i]). Lines hold
// codes 0-127 other than 10, which only ends a line.
struct char_table;

struct script_text {
  script_text() {}  // not an aggregate: a braced list of lines is a vector's
  std::string text;
  std::vector<uint32_t> ends;
  // For a script read from a file: its name, and each line's origin (the
  // lines after them, if any, were not in the file). Empty otherwise.
  std::string file_name;
  std::vector<line_origin> origins;
  // The character table its letters were read through, if any, so that a
  // message about a code shows the letter the person typed there.
  const char_table* letters = nullptr;

  size_t size() const { return ends.size(); }
  std::string_view line(size_t i) const {
    uint32_t from = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(from, ends[i] - from);
  }
  void add(std::string_view line) {
    text.append(line);
    ends.push_back(static_cast<uint32_t>(text.size()));
  }
};
script_text make_script(const std::vector<std::string>& lines);

// A script coded: the code tree table's bytes (stored from TREE_OFFSET), the
// text stream's, and where each line begins, counted from the stream's start.
struct coded_script {
  std::vector<uint8_t> table;
  std::vector<uint8_t> stream;
  std::vector<uint32_t> line_offsets;
};

#endif
