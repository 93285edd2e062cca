/*
 * Writes script lines out as CSV rows and reads such rows back into translation entries. Reading
 * goes through one csv_cursor: read_csv picks the separator, finds its columns in the header row,
 * then calls read_row for each row, which calls read_field for each field. The cursor keeps line
 * and column as it steps, and each byte of a field is stored with its place, so that a later error
 * can point into the user's file. A fault in the quoting ends the reading, while a fault in a
 * row's content skips only that row.
 */
#include "text/csv_file.h"

#include <algorithm>

#include "base/wording.h"
#include "text/text_file.h"

namespace {

// Quotes the text only where a reader would otherwise split or misread it. A quote inside is
// doubled, so a "b" becomes "a ""b""".
std::string field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string csv_export(const std::vector<export_line>& lines) {
  // The l of "line" is no hex digit, so it ends the \xBF escape; a header that began with a to f
  // would be drawn into it.
  std::string out = "\xEF\xBB\xBFline,offset,original,translation\r\n";
  for (size_t i = 0; i < lines.size(); i++) {
    // The line number is the index in the vector, so the caller's order decides it. The last comma
    // leaves the translation field empty.
    out += four_digits(i) + "," + hex(lines[i].offset) + "," + field(lines[i].text) + ",\r\n";
  }
  return out;
}

namespace {

void refuse(report* found, const std::string& name, uint32_t line, uint32_t column,
            const std::string& what) {
  found->error(at(name, line, column) + ": " + what, file_place(name, line, column));
}

// One field of a row, and where each of its bytes stands.
struct csv_field {
  std::string text;
  std::vector<text_place> places;
  text_place at;
};

// Reads the CSV text as rows of fields. A row ends at a line end outside
// quotes. False, with the error, for a quoted field that never closes or
// a stray quote.
struct csv_cursor {
  std::string_view text;
  size_t i = 0;
  uint32_t line = 1, column = 1;
  char separator = ',';

  bool done() const { return i >= text.size(); }
  char peek() const { return i < text.size() ? text[i] : '\0'; }
  // Needs a byte at i, so callers check for the end first. UTF-8 continuation bytes leave the
  // column alone: the two bytes of é move it by one.
  void step() {
    if (text[i] == '\n') {
      line++;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      column++;
    }
    i++;
  }
  bool at_row_end() const {
    // A CR counts as a row end only with an LF after it; a lone CR is part of the field.
    return done() || peek() == '\n' || (peek() == '\r' && text.substr(i, 2) == "\r\n");
  }
};

// Leaves the cursor on the separator or row end after the field, which is what read_row tests
// next. An empty field is valid and still gets its place in `at`.
bool read_field(csv_cursor* c, csv_field* f, const std::string& name, report* found) {
  f->at = {c->line, c->column};
  if (c->peek() != '"') {
    while (!c->at_row_end() && c->peek() != c->separator) {
      if (c->peek() == '"') {
        refuse(found, name, c->line, c->column,
               "a double quote inside a field that does not begin with one: write the "
               "field in double quotes, and the quote twice");
        return false;
      }
      f->places.push_back({c->line, c->column});
      f->text += c->peek();
      c->step();
    }
    return true;
  }
  c->step();
  for (;;) {
    if (c->done()) {
      refuse(found, name, f->at.line, f->at.column,
             "a quoted field that never closes: its closing double quote is missing");
      return false;
    }
    // The first quote is passed; if another follows, the pair stands for one quote and the second
    // is stored below, otherwise the field has closed. At the end of the text peek gives a zero
    // byte, so a closing quote there ends the field too.
    if (c->peek() == '"') {
      c->step();
      if (c->peek() != '"') break;
    }
    f->places.push_back({c->line, c->column});
    f->text += c->peek();
    c->step();
  }
  if (!c->at_row_end() && c->peek() != c->separator) {
    refuse(found, name, c->line, c->column, "text after a quoted field's closing quote");
    return false;
  }
  return true;
}

// A row's fields; the row's line end is passed.
bool read_row(csv_cursor* c, std::vector<csv_field>* row, const std::string& name, report* found) {
  row->clear();
  // A separator just before the row end leads to one more, empty field, so "0012,x,y," has four. A
  // blank line gives one empty field.
  for (;;) {
    row->emplace_back();
    if (!read_field(c, &row->back(), name, found)) return false;
    if (c->at_row_end()) break;
    c->step();  // the separator
  }
  if (c->peek() == '\r') c->step();
  if (c->peek() == '\n') c->step();
  return true;
}

bool blank_row(const std::vector<csv_field>& row) {
  return std::all_of(row.begin(), row.end(), [](const csv_field& f) { return f.text.empty(); });
}

}  // namespace

bool read_csv(const std::string& text, const std::string& name, translation_file* out,
              report* found) {
  *out = translation_file{};
  out->name = name;
  out->kind = "CSV";
  size_t errors = found->error_count();
  csv_cursor c{without_bom(text)};
  // Only the first line decides, and a comma in it wins: semicolons separate fields only if that
  // line has no comma.
  std::string_view first = c.text.substr(0, c.text.find('\n'));
  if (first.find(';') != std::string_view::npos && first.find(',') == std::string_view::npos) {
    c.separator = ';';
  }
  std::vector<csv_field> row;
  if (c.done() || !read_row(&c, &row, name, found)) {
    // If read_row failed it has reported why, so this message is left for a file with no text.
    if (found->error_count() == errors) found->error(name + " is empty: no header row");
    return false;
  }
  const char* const NAMES[] = {"line", "original", "translation"};
  size_t column_of[3] = {SIZE_MAX, SIZE_MAX, SIZE_MAX};
  for (size_t k = 0; k < row.size(); k++) {
    for (size_t n = 0; n < 3; n++) {
      if (row[k].text == NAMES[n]) column_of[n] = k;
    }
  }
  for (size_t n = 0; n < 3; n++) {
    if (column_of[n] == SIZE_MAX) {
      refuse(found, name, 1, 1,
             std::string("the header row has no column \"") + NAMES[n] +
                 "\": it is line,offset,original,translation, as the export wrote it");
    }
  }
  if (found->error_count() != errors) return false;
  // With the header as exported the columns are 0, 2 and 3, so a row needs 4 fields; the offset
  // itself is not read.
  size_t needed = *std::max_element(column_of, column_of + 3) + 1;
  while (!c.done()) {
    // Taken before read_row, which leaves the cursor on a later line.
    uint32_t row_line = c.line;
    if (!read_row(&c, &row, name, found)) return false;
    if (blank_row(row)) continue;  // a spreadsheet's empty rows at the end
    if (row.size() < needed) {
      refuse(found, name, row_line, 1,
             "a row of " + count_of(row.size(), "field", "fields") +
                 ", short of the header's columns");
      continue;
    }
    csv_field& number = row[column_of[0]];
    csv_field& translation = row[column_of[2]];
    // At most seven digits keeps std::stoul from overflowing and the value within 32 bits; "0012"
    // and "12" both give 12.
    bool digits = !number.text.empty() && number.text.size() <= 7 &&
                  std::all_of(number.text.begin(), number.text.end(),
                              [](char d) { return d >= '0' && d <= '9'; });
    if (!digits) {
      refuse(found, name, number.at.line, number.at.column,
             quoted(number.text) + " is no script line's number, as 0012");
      continue;
    }
    size_t line_end = translation.text.find_first_of("\r\n");
    if (line_end != std::string::npos) {
      const text_place& p = translation.places[line_end];
      refuse(found, name, p.line, p.column,
             "a line end in the translation of " + line_name(std::stoul(number.text)) +
                 ": a script line cannot hold one");
      continue;
    }
    translation_entry e;
    e.line = static_cast<uint32_t>(std::stoul(number.text));
    e.file_line = number.at.line;
    e.file_column = number.at.column;
    e.original = std::move(row[column_of[1]].text);
    // One more place than the text has bytes: the extra one, the field's start, gives an empty
    // text a place too. The next read_row clears the row these are moved from.
    e.original_places = std::move(row[column_of[1]].places);
    e.original_places.push_back(row[column_of[1]].at);
    e.translation = std::move(translation.text);
    e.translation_places = std::move(translation.places);
    e.translation_places.push_back(translation.at);
    out->entries.push_back(std::move(e));
  }
  return found->error_count() == errors;
}
