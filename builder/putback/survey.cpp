/*
 * Finds the script first, since the tree count, the table search and the free room all rest on
 * where its lines begin and end. The tables found are then matched against those line starts,
 * which gives each one its description and shows which lines none of them names. The plan is
 * printed from the gathered result alone, without going back to the image.
 */
#include "putback/survey.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <unordered_map>

#include "base/wording.h"
#include "code_tree.h"
#include "putback/table_search.h"

namespace {

// Goes through the tree's words in storage order instead of following branches, so a leaf counts
// even if no path from the root reaches it. A pair is a leaf with two characters, neither of them
// a line end.
void count_tree(const rom_image& image, uint32_t text_start, survey_result* out) {
  out->nodes = (text_start - TREE_OFFSET) / NODE_SIZE;
  for (uint32_t at = TREE_OFFSET; at + 2 <= text_start; at += 2) {
    uint16_t word = word_at(image_bytes(image, at, 2));
    if (!is_leaf(word)) continue;
    out->leaves++;
    unsigned second = second_char(word);
    if (first_char(word) != LINE_END && second != NO_CHAR && second != LINE_END) out->pairs++;
  }
}

// The lines of a table, and whether they come in script order.
std::string lines_of(const pointer_table& t, const rom_image& image, const script_extent& e,
                     std::vector<bool>* named) {
  // Keys are made in the table's own terms, so that a line's start and an entry can be compared
  // directly. If two lines share a key, emplace keeps the earlier one.
  std::unordered_map<uint64_t, uint32_t> line_of;
  line_of.reserve(e.starts.size());
  for (uint32_t i = 0; i < e.starts.size(); i++) line_of.emplace(line_key(t, e.starts[i]), i);
  uint32_t first = UINT32_MAX, last = 0, previous = 0, unused = 0;
  bool in_order = true;
  for (uint32_t k = 0; k < t.count; k++) {
    uint64_t held = read_entry(t, image, k);
    auto found = line_of.find(entry_key(t, held));
    if (found == line_of.end()) {
      unused += is_unused(t, held);
      continue;
    }
    uint32_t line = found->second;
    (*named)[line] = true;
    if (first != UINT32_MAX && line != previous + 1) in_order = false;
    previous = line;
    first = std::min(first, line);
    last = std::max(last, line);
  }
  return "lines " + four_digits(first) + "-" + four_digits(last) +
         (in_order ? ", in order" : ", in another order") +
         (unused == 0 ? "" : ", " + count_of(unused, "unused slot", "unused slots"));
}

}  // namespace

bool survey_image(const rom_image& image, survey_result* out, report* found) {
  *out = survey_result{};
  if (!find_script_extent(image, 0, &out->script, found)) return false;
  const script_extent& e = out->script;
  count_tree(image, e.text_start, out);
  find_pointer_tables(image, e, &out->tables, &out->notes);
  // Must come before the loop below, which fills table_lines by position: plan_text pairs the two
  // lists by index.
  std::sort(out->tables.begin(), out->tables.end(),
            [](const pointer_table& a, const pointer_table& b) { return a.at[0] < b.at[0]; });
  // The free room ends at the first byte that is not the fill byte, and
  // before any table in it.
  out->room_end = e.end;
  if (e.by == script_end_by::free_room) out->room_end = e.end + e.free_bytes;
  std::vector<bool> named(e.starts.size(), false);
  for (const pointer_table& t : out->tables) {
    // With a script ending at 0x1000 and 0x200 free bytes, the room ends at 0x1200; a table at
    // 0x1100 cuts it to 0x1100.
    if (t.at[0] >= e.end && t.at[0] < out->room_end) out->room_end = t.at[0];
    out->table_lines.push_back(lines_of(t, image, e, &named));
  }
  // Without tables every line would be unnamed, and the note would say nothing useful.
  if (!out->tables.empty()) {
    std::vector<uint32_t> unnamed;
    for (uint32_t i = 0; i < named.size(); i++) {
      if (!named[i]) unnamed.push_back(i);
    }
    if (!unnamed.empty()) {
      out->notes.push_back("no table found points at " +
                           std::string(unnamed.size() == 1 ? "line " : "lines ") +
                           line_list(unnamed));
    }
  }
  return true;
}

std::string plan_text(const std::string& name, const survey_result& s, const std::string& table) {
  const script_extent& e = s.script;
  std::string text = "# kestrix-image plan for " + name + "\n";
  text += "# code tree " + hex(TREE_OFFSET) + "-" + hex(e.text_start) + ": " +
          count_of(s.nodes, "node", "nodes") + ", " + count_of(s.leaves, "leaf", "leaves") + " (" +
          count_of(s.pairs, "pair", "pairs") + ")\n";
  size_t lines = e.starts.size();
  text += "# script " + hex(e.text_start) + "-" + hex(e.end) + ": " +
          (lines == 0 ? "no lines" : "lines 0000-" + four_digits(lines - 1)) + "; ";
  if (e.by == script_end_by::free_room) {
    text += byte_count(e.free_bytes).text + std::string(" of ") + hex(e.free_byte, 2) + " follow\n";
  } else {
    text += "the image ends there\n";
  }
  text += "script-lines " + std::to_string(lines) + "\n";
  if (!table.empty()) text += "table " + table + "\n";
  // True only when free room ended the script, so free_byte has been set by then.
  if (s.room_end > e.end) {
    text += "room-to " + hex(s.room_end) + "\n";
    text += "fill " + hex(e.free_byte, 2) + "\n";
  }
  for (size_t i = 0; i < s.tables.size(); i++) {
    const pointer_table& t = s.tables[i];
    text += std::string(t.split ? "pointer-split " : "pointer-table ") + describe_table(t);
    text += i < s.table_lines.size() ? "   # " + s.table_lines[i] : "";
    text += "\n";
  }
  for (const std::string& note : s.notes) text += "# " + note + "\n";
  return text;
}
