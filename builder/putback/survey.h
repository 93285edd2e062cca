// What an image holds, as a plan for putting a script back into it
// (kestrix-image --survey IMAGE): its code tree, its script's lines and
// end, the free room after the script, and the tables of line pointers
// found in it. The plan is a list of the put-back's own long options, one
// a line without the dashes, with "#" comments; --plan reads it back
// (putback/option_table.h).
#ifndef KESTRIX_SURVEY_H
#define KESTRIX_SURVEY_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/report.h"
#include "putback/pointer_table.h"
#include "putback/script_extent.h"
#include "rom_image.h"

struct survey_result {
  script_extent script;
  uint32_t nodes = 0, leaves = 0, pairs = 0;  // of the code tree
  uint32_t room_end = 0;                      // the free room after the script ends here
  std::vector<pointer_table> tables;          // found, each once, in its widest reading
  std::vector<std::string> table_lines;       // each table's lines: "lines 0000-0319, in order"
  std::vector<std::string> notes;             // tables pointing inside lines, lines no table names
};

// Looks `image` over. False, with why in *found, when its script's end
// cannot be told (the plan would have nothing to say).
bool survey_image(const rom_image& image, survey_result* out, report* found);

// The plan's text: "# kestrix-image plan for NAME", the comments, then one
// option a line.
// With a character table's name, the plan names it too ("table rom.tbl").
std::string plan_text(const std::string& name, const survey_result& survey,
                      const std::string& table = "");

#endif
