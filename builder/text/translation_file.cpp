/*
 * Turns script lines into the entries an export writes, tells a PO or CSV file from other text,
 * and builds a script back from parsed entries. Reading back first maps line numbers to entries,
 * refusing duplicates and lines past the original, then walks the numbers upwards, so entries may
 * stand in the file in any order. Lines copied from the original get an origin pushed beside them,
 * which keeps line i and origin i paired.
 */
#include "text/translation_file.h"

#include "base/wording.h"
#include "image_format.h"
#include "messages.h"  // grouped
#include "rom_image.h"

std::vector<export_line> export_lines(const script_text& dump, const char_table* table) {
  std::vector<export_line> lines;
  lines.reserve(dump.size());
  for (size_t i = 0; i < dump.size(); i++) {
    // A script can have fewer origins than lines; a line without one is exported with offset 0.
    uint32_t offset = i < dump.origins.size() ? dump.origins[i].offset : 0;
    lines.push_back({notation_of(dump.line(i), table), offset});
  }
  return lines;
}

namespace {

bool begins(std::string_view text, std::string_view with) {
  return text.substr(0, with.size()) == with;
}

}  // namespace

translation_kind translation_kind_of(const std::string& text) {
  std::string_view rest(text);
  if (begins(rest, "\xEF\xBB\xBF")) rest.remove_prefix(3);
  // At the end of the text this gives an empty line rather than a failure, so the loop below has
  // to test `rest` itself.
  auto next_line = [&rest]() {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  std::string_view first = next_line();
  if (first == "line,offset,original,translation" || first == "line;offset;original;translation") {
    return translation_kind::csv;
  }
  // A PO file's comments and blank lines, then its first entry's keyword.
  for (std::string_view line = first;; line = next_line()) {
    if (begins(line, "msgctxt \"") || begins(line, "msgid \"")) return translation_kind::po;
    if (!line.empty() && line[0] != '#') return translation_kind::none;
    // Tested after the line, so a last line with no line end still counts. A file of only comments
    // and blank lines is none.
    if (rest.empty()) return translation_kind::none;
  }
}

std::string image_title_of(const rom_image& image) {
  // Without the field's bytes the loop never runs and the title stays empty.
  const uint8_t* field = image_bytes(image, TITLE_OFFSET, TITLE_SIZE);
  std::string title;
  for (size_t i = 0; field != nullptr && i < TITLE_SIZE && field[i] != 0; i++) {
    title += field[i] >= 32 && field[i] < 127 ? static_cast<char>(field[i]) : '?';
  }
  while (!title.empty() && title.back() == ' ') title.pop_back();
  return title;
}

namespace {

// One line of the notation, read onto *script: checked, with its messages
// in *found, when `found` is not nullptr.
void read_text(const std::string& text, const std::vector<text_place>& places,
               const translation_file& file, const char_table* table, script_text* script,
               report* found) {
  // Takes the messages when the caller wants none, and is dropped on return.
  report unheard;
  read_notation_line(text, file.name, places, 0, table, script,
                     found != nullptr ? found : &unheard);
}

// The entry of each line, by line number: the index into file.entries, or
// SIZE_MAX. Refuses a line given twice (as a duplicate context, in PO's
// words) and one past the original's script.
bool entries_by_line(const translation_file& file, const script_text* original,
                     std::vector<size_t>* of_line, report* found) {
  // The report may already hold errors from earlier steps; only those added here make this fail.
  size_t errors = found->error_count();
  for (size_t k = 0; k < file.entries.size(); k++) {
    const translation_entry& e = file.entries[k];
    std::string where = at(file.name, e.file_line, e.file_column);
    report_place place = file_place(file.name, e.file_line, e.file_column, e.line);
    if (original != nullptr && e.line >= original->size()) {
      found->error(where + ": " + line_name(e.line) + " is not in the image, whose script has " +
                       count_of(original->size(), "line", "lines") +
                       ": was the file exported from another image?",
                   place);
      continue;
    }
    if (e.line >= of_line->size()) of_line->resize(size_t{e.line} + 1, SIZE_MAX);
    size_t& first = (*of_line)[e.line];
    if (first != SIZE_MAX) {
      found->error(where + ": a duplicate context: " + line_name(e.line) + " has an entry at " +
                   at(file.name, file.entries[first].file_line, file.entries[first].file_column) +
                   " already");
      continue;
    }
    first = k;
  }
  return found->error_count() == errors;
}

}  // namespace

bool translated_script(const translation_file& file, const script_text* original,
                       const char_table* table, bool use_fuzzy, script_text* script,
                       size_t* translated, report* found) {
  *script = script_text{};
  script->file_name = file.name;
  *translated = 0;
  std::vector<size_t> of_line;
  if (!entries_by_line(file, original, &of_line, found)) return false;
  for (size_t line = 0; line < of_line.size(); line++) {
    size_t k = of_line[line];
    if (k == SIZE_MAX) {
      if (original == nullptr) {
        found->error(file.name + " has no entry for " + line_name(line) +
                         ": a fresh image needs every line up to the last",
                     file_place(file.name, 0, 0, line));
        // Goes on to the next number, so one run names every gap: entries 0, 2 and 4 report both 1
        // and 3.
        continue;
      }
      script->add(original->line(line));
      script->origins.push_back({0, 1, 0});
      continue;
    }
    const translation_entry& e = file.entries[k];
    if (original != nullptr) {
      script_text read;
      read_text(e.original, e.original_places, file, table, &read, nullptr);
      // Codes are compared, not spelling: a letter from the table and the {NNN} of the same code
      // are equal. A difference only warns, and the entry is still used.
      if (read.line(0) != original->line(line)) {
        found->warn(
            four_digits(line) + ": the " + file.kind + "'s original text is not the image's",
            file_place(file.name, e.file_line, e.file_column, line));
      }
    }
    // An empty translation means untranslated, so a translator cannot blank a line this way.
    bool taken = !e.translation.empty() && (!e.fuzzy || use_fuzzy);
    if (taken) {
      read_text(e.translation, e.translation_places, file, table, script, found);
      ++*translated;
    } else if (original != nullptr) {
      // The image's own text is used even where the entry's original was edited; the origin still
      // points to the entry.
      script->add(original->line(line));
      script->origins.push_back({e.file_line, 1, 0});
    } else {
      read_text(e.original, e.original_places, file, table, script, found);
    }
  }
  // With no entries the loop adds nothing and finds no gap, so an empty script would pass without
  // this error.
  if (of_line.empty()) found->error(file.name + " holds no entry for a script line");
  return !found->failed();
}

std::string translated_count(size_t translated, size_t lines) {
  return grouped(translated).text + std::string(" of ") + count_of(lines, "line", "lines") +
         " translated; the rest kept as the original has them";
}
