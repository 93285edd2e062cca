// The script as CSV for a spreadsheet, and a translated one read back.
//
// RFC 4180: fields separated by commas, rows ended by CR LF, a field in
// double quotes when it holds a comma, a double quote (written twice) or
// a line end. A header row names the columns, then one row a script line:
//
//   line,offset,original,translation
//   0012,0x0E8470,"{001}Lira: Yes, sir.",
//
// The file begins with a UTF-8 byte order mark: Excel reads a CSV file
// without one in the machine's own code page, and spoils every letter
// outside ASCII; LibreOffice and Python's csv module (as "utf-8-sig")
// read past it.
//
// A translated file is read by its header's names, so columns may be
// moved and others added; rows in any order; LF line ends and semicolons
// (as Excel writes CSV where the comma is the decimal mark) are read as
// well. An empty translation is an untranslated line. A line number that
// a spreadsheet made a number ("12") still names line 0012. Errors name
// the file, line and column: a quoted field that never closes, a quote
// inside an unquoted field, a row without the header's columns, a line
// end in a translation.
#ifndef KESTRIX_CSV_FILE_H
#define KESTRIX_CSV_FILE_H

#include <string>
#include <vector>

#include "base/report.h"
#include "text/translation_file.h"

std::string csv_export(const std::vector<export_line>& lines);

// Reads a translated CSV file. False when there is any error.
bool read_csv(const std::string& text, const std::string& name, translation_file* out,
              report* found);

#endif
