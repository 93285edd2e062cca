// The script notation: how script lines are written as text, the way kestrix
// prints them. One text line per script line; a control code 0-31 other than
// the line end is "{NNN}", three decimal digits; every other character is
// itself. A dump is kestrix's output: the banner, an empty line, then one
// framed line "[NNNN][0xHHHHHH][text]" per script line.
//
// The text comes from an editor, so the readers expect what editors do.
// CR LF line ends and a last line end are read as line ends, silently; a
// byte order mark, white space after a dump line's "]" and empty lines at
// a dump's end are dropped with a warning; a raw control character (a TAB
// typed where {009} may have been meant), a letter outside 7-bit ASCII, a
// code typed wrong ({1}) and a line joined to the next are named where they
// stand.
#ifndef KESTRIX_SCRIPT_NOTATION_H
#define KESTRIX_SCRIPT_NOTATION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/report.h"
#include "text/script_text.h"

struct char_table;

// Reads a plain script, one script line per text line. `name` is the file's
// name for messages ("dump.txt:3:17: ..."). A file that is a kestrix dump is
// refused with a hint to read it as one. False when there is any error.
bool read_script(const std::string& text, const std::string& name, script_text* script,
                 report* found, const char_table* table = nullptr);

// With a character table, its letters are read as the codes they stand for
// (each one column in messages).
//
// Reads a kestrix dump. Only the banner and the empty line after it are
// skipped; every other line must be a framed line, numbered 0, 1, 2... in
// order. White space after the closing "]", and empty lines at the very
// end, are dropped with a warning. False when there is any error.
bool read_dump(const std::string& text, const std::string& name, script_text* script, report* found,
               const char_table* table = nullptr);

// One framed line "[NNNN][0xHHHHHH][text]", as parse_frame reads it:
// the number, four digits or more, the offset, six hex digits or more, and
// the text up to the last "]". The views point into the line.
struct dump_frame {
  uint64_t number = 0;             // UINT64_MAX: more than any line number
  std::string_view digits;         // the number as written
  std::string_view offset_digits;  // the offset's hex digits, after "0x"
  uint32_t offset = 0;             // their value; UINT32_MAX past 32 bits
  size_t text_from = 0;            // index of the text in the line
  std::string_view text;
};
bool parse_frame(std::string_view line, dump_frame* f);

// read_dump's reading of one framed line's text, the line at text line
// `file_line` of `name`: each character outside the notation and each code
// typed wrong named where it stands, and the line added to *script with its
// escapes made codes. False when it names an error. The page checks a
// line with it as it is typed (what a table's letters share with the
// rest of the script, read_dump alone can tell).
bool read_frame_text(const dump_frame& f, const std::string& name, size_t file_line,
                     const char_table* table, script_text* script, report* found);

// True when `text` begins as kestrix's output does, a byte order mark
// aside: with the banner, or with a framed line "[NNNN][0x...". Anything
// else is a plain script.
bool is_kestrix_dump(const std::string& text);

// Where character `index` of script line `line` stands, as an editor shows
// it: "dump.txt:8:21" for a line read from a file (a control code, written
// {NNN} there, takes five columns), "line 0300, column 12" for one that was
// not.
std::string place_in_script(const script_text& script, size_t line, size_t index);
// The same as a report's place: the file's line and column, and the line.
report_place script_place(const script_text& script, size_t line, size_t index);

// Where a byte of a text stands in its file, when the text is not one run
// of it: a string of a PO file is escaped, and may be split over lines.
struct text_place {
  uint32_t line = 0, column = 0;
};

// Reads `text`, one script line in the notation from the file `name`,
// onto the end of *script, checked as read_script checks each line:
// places[i] is where text[i] stands, and places[text.size()] where the
// text ends. The line's origin is where it begins, with `offset`.
void read_notation_line(std::string_view text, const std::string& name,
                        const std::vector<text_place>& places, uint32_t offset,
                        const char_table* table, script_text* script, report* found);

// A script line as the notation writes it: each code the table maps as
// its letter, each other control code as {NNN}.
std::string notation_of(std::string_view line, const char_table* table);

// A dump with every code the table maps shown as its letter, in UTF-8:
// only the text between the frames changes, control codes written {NNN}
// included. Other lines, and every line end, are left as they are.
std::string show_with_table(const std::string& dump, const char_table& table);

#endif
