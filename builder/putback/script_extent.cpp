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
  uint32_t whole =
      find_line_starts(image, TREE_OFFSET, e->text_start, given, e->starts.data(), &e->end);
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
  while (!ends_at(image, pos, e)) {
    uint32_t start = 0, next = 0;
    if (find_line_starts(image, TREE_OFFSET, pos, 1, &start, &next) == 0) {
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
    pos = next;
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
