#include "putback/script_extent.h"

#include "base/wording.h"
#include "code_tree.h"
#include "line_printer.h"

uint32_t free_run_at(const rom_image& image, uint32_t offset, uint8_t* byte) {
  const uint8_t* first = image_bytes(image, offset, 1);
  if (first == nullptr || (*first != 0x00 && *first != 0xFF)) return 0;
  const uint8_t* p = image_bytes(image, offset, image.length - offset);
  uint32_t n = 1;
  while (n < image.length - offset && p[n] == *first) n++;
  *byte = *first;
  return n;
}

namespace {

// The walk that finds where the lines begin, as kestrix's decoder reads them
// (line_printer.cpp describes the stream), a whole byte at a time. Between
// bytes the walk stands at a node, and where a byte then leaves it (at
// another node, at its line's end, or past the image's end where the tree's
// words run out) is looked up in that node's row, one entry for each byte,
// made by walking the node's subtree eight bits deep the first time the
// walk stands there. A script of a million bytes meets a few hundred nodes;
// a damaged table can lead to thousands, and a line that meets a node past
// ROWS of them is decoded by kestrix's own walk instead.
class byte_walk {
 public:
  explicit byte_walk(const rom_image& image) : image_(image) { row_for(0); }

  // Walks the line that begins at *pos to its end, leaving *pos at the byte
  // after it; false when the image ends first.
  bool line(uint32_t* pos) {
    const uint32_t start = *pos;
    const uint8_t* bytes = image_bytes(image_, start, image_.length - start);
    const uint32_t n = bytes != nullptr ? image_.length - start : 0;
    uint32_t row = 0;  // the root's: each line starts there
    const uint16_t* rows = rows_.data();
    for (uint32_t i = 0; i < n; i++) {
      const uint16_t to = rows[row << 8 | bytes[i]];
      if (to < LINE_ENDS) {
        row = to;
      } else if (to == LINE_ENDS) {
        *pos = start + i + 1;
        return true;
      } else if (to == UNMADE) {
        fill(row, node_of_[row]);
        rows = rows_.data();  // moved, if rows were added
        i--;                  // the same byte again, now that the row is made
      } else if (to == TOO_MANY) {
        uint32_t first = 0;
        return find_line_starts(image_, TREE_OFFSET, start, 1, &first, pos) == 1;
      } else {
        return false;  // IMAGE_ENDS
      }
    }
    return false;
  }

 private:
  static constexpr uint16_t LINE_ENDS = 0xFFFB, IMAGE_ENDS = 0xFFFC, TOO_MANY = 0xFFFD,
                            UNMADE = 0xFFFE, NO_ROW = 0xFFFF;
  static constexpr size_t ROWS = 2048;  // 1 MiB of rows at most

  // The row of the walk standing at `node`, set aside (unmade) when first
  // asked for; TOO_MANY once ROWS are.
  uint16_t row_for(uint32_t node) {
    uint16_t& row = row_of_[node];
    if (row == NO_ROW) {
      if (node_of_.size() == ROWS) return TOO_MANY;
      row = static_cast<uint16_t>(node_of_.size());
      node_of_.push_back(node);
      rows_.resize(rows_.size() + 256, UNMADE);
    }
    return row;
  }
  // Sets the entries of `row` for the bytes whose first `depth` bits are
  // `prefix`, the walk having come to `node` with them.
  void fill(uint32_t row, uint32_t node, unsigned depth = 0, unsigned prefix = 0) {
    if (depth == 8) {
      const uint16_t to = row_for(node);  // may move rows_
      rows_[row << 8 | prefix] = to;
      return;
    }
    for (unsigned bit = 0; bit < 2; bit++) {
      const unsigned bits = prefix << 1 | bit;
      uint16_t word;
      uint16_t ends = 0;
      if (!child_word(image_, TREE_OFFSET, node, bit, &word)) {
        ends = IMAGE_ENDS;
      } else if (!is_leaf(word)) {
        fill(row, child_offset(word), depth + 1, bits);
      } else if (first_char(word) == LINE_END || second_char(word) == LINE_END) {
        ends = LINE_ENDS;  // the byte's other bits are the line's padding
      } else {
        fill(row, 0, depth + 1, bits);  // a leaf: the next code starts at the root
      }
      if (ends != 0) {
        const unsigned rest = 7 - depth;  // the bits after this one, any of them
        for (unsigned k = 0; k < 1u << rest; k++) rows_[row << 8 | bits << rest | k] = ends;
      }
    }
  }

  const rom_image& image_;
  std::vector<uint16_t> row_of_ = std::vector<uint16_t>(CHILD_OFFSET_MASK + 1, NO_ROW);
  std::vector<uint32_t> node_of_;
  std::vector<uint16_t> rows_;
};

// Whether the script ends at `pos`, where a line would begin: at the
// image's end, or where free room starts. Sets e->end, e->by and the free
// room's byte and length.
bool ends_at(const rom_image& image, uint32_t pos, script_extent* e) {
  e->end = pos;
  if (pos == image.length) {
    e->by = script_end_by::image_end;
    return true;
  }
  e->free_bytes = free_run_at(image, pos, &e->free_byte);
  if (e->free_bytes < FREE_RUN) return false;
  e->by = script_end_by::free_room;
  return true;
}

bool walk_given(const rom_image& image, uint32_t given, script_extent* e, report* found) {
  e->starts.assign(given, 0);
  byte_walk walk(image);
  uint32_t whole = 0;
  for (uint32_t pos = e->end = e->text_start; whole < given && pos < image.length;) {
    const uint32_t start = pos;
    if (!walk.line(&pos)) break;
    e->starts[whole++] = start;
    e->end = pos;
  }
  if (whole == given) {
    e->by = script_end_by::given;
    return true;
  }
  report_subject about = subject("fewer-script-lines")
                             .number("given", given)
                             .number("whole", whole)
                             .flag("cutOff", e->end < image.length)
                             .number("at", e->end)
                             .number("imageEnd", image.length);
  if (e->end < image.length) {
    found->error("the original's " + line_name(whole) + ", from " + hex(e->end) +
                     ", is cut off by the image end at " + hex(image.length) +
                     ", so the original cannot hold the " + grouped(given).text +
                     std::string(" lines of --script-lines"),
                 {}, about);
  } else {
    found->error("the original holds " + count_of(whole, "line", "lines") +
                     " before its image ends, not the " + grouped(given).text +
                     std::string(" of --script-lines"),
                 {}, about);
  }
  return false;
}

}  // namespace

bool find_script_extent(const rom_image& image, uint32_t given_lines, script_extent* e,
                        report* found) {
  return find_script_start(image, e, found) && walk_script(image, given_lines, e, found);
}

bool find_script_start(const rom_image& image, script_extent* e, report* found) {
  *e = script_extent{};
  reason_text reason;
  failure_message message = find_text_start(image, &e->text_start, &reason);
  if (message != nullptr) {
    core_failure("the original", message, reason, found);
    return false;
  }
  return true;
}

bool walk_script(const rom_image& image, uint32_t given_lines, script_extent* e, report* found) {
  if (given_lines != 0) return walk_given(image, given_lines, e, found);
  uint32_t pos = e->text_start;
  byte_walk walk(image);
  while (!ends_at(image, pos, e)) {
    const uint32_t start = pos;
    if (!walk.line(&pos)) {
      found->error(
          "cannot tell where the original's script ends: its lines, read one after "
          "another from " +
              hex(e->text_start) + ", reach no run of " + std::to_string(FREE_RUN) +
              " bytes of 0x00 or 0xFF (free room), and the " +
              count_of(e->starts.size(), "line", "lines") + " before the image end at " +
              hex(image.length) +
              " cut the last one off; give --script-lines N, the number "
              "of lines of the whole script, or run --survey to see what the image holds",
          {},
          subject("script-end-unknown")
              .number("textStart", e->text_start)
              .number("lines", e->starts.size())
              .number("imageEnd", image.length));
      return false;
    }
    e->starts.push_back(start);
  }
  return true;
}

bool script_ends_after(const rom_image& image, uint32_t line_start) {
  uint32_t start = 0, next = 0;
  script_extent scratch;
  return line_start < image.length &&
         find_line_starts(image, TREE_OFFSET, line_start, 1, &start, &next) == 1 &&
         ends_at(image, next, &scratch);
}

std::string end_evidence(const script_extent& e) {
  switch (e.by) {
    case script_end_by::free_room:
      return std::string("where ") + byte_count(e.free_bytes).text + std::string(" of ") +
             hex(e.free_byte, 2) + " (free room) start";
    case script_end_by::image_end:
      return "where the image ends";
    case script_end_by::given:
      break;
  }
  return "where the " + count_of(e.starts.size(), "line", "lines") + " of --script-lines end";
}

const char* end_by_name(script_end_by by) {
  switch (by) {
    case script_end_by::free_room:
      return "free-room";
    case script_end_by::image_end:
      return "image-end";
    case script_end_by::given:
      break;
  }
  return "script-lines";
}

void add_extent_lines(const rom_image& image, const script_extent& e, size_t from,
                      script_text* script) {
  std::string codes;
  for (size_t i = from; i < e.starts.size(); i++) {
    uint32_t next = i + 1 < e.starts.size() ? e.starts[i + 1] : e.end, end = 0;
    codes.resize(16 * size_t{next - e.starts[i]});
    uint32_t n = line_codes(image, TREE_OFFSET, e.starts[i], codes.data(),
                            static_cast<uint32_t>(codes.size()), &end);
    script->add(std::string_view(codes).substr(0, n));  // a whole line: the walk found it so
  }
}
