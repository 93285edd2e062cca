// The script as CSV: RFC 4180 as Python's csv module reads and writes it,
// and a spreadsheet's copy read back, whatever shape the spreadsheet gave
// it.
#include "text/csv_file.h"

#include <gtest/gtest.h>

#include "support.h"
#include "text/char_table.h"
#include "text/translation_file.h"

namespace {

void write_text(const std::string& path, const std::string& text) {
  write_scratch(path, std::vector<uint8_t>(text.begin(), text.end()));
}

const std::vector<export_line> LINES = {
    {"{001}Lira: Yes, sir.", 0x0E811C},
    {"", 0x0E8130},
    {"{002}\"Papers,\" he said. C\xE2\x80\x99"
     "est \xC3\xA9"
     "crit.",
     0x0E8131},
    {" a space first; and last ", 0x0E8150},
    {"=1+1", 0x0E8170},
};

char_table letters() {
  char_table table;
  report found;
  EXPECT_TRUE(read_char_table(read_text(std::string(KESTRIX_SOURCE_DIR) + "/samples/letters.tbl"),
                              "letters.tbl", &table, &found));
  return table;
}

// The script a CSV file stands for, or its first error.
std::vector<std::string> script_of(const std::string& csv, std::string* error = nullptr) {
  char_table table = letters();
  translation_file file;
  report found;
  script_text script;
  size_t translated = 0;
  bool read = read_csv(csv, "fr.csv", &file, &found) &&
              translated_script(file, nullptr, &table, false, &script, &translated, &found);
  if (error != nullptr) {
    *error = found.error_lines().empty() ? "" : found.error_lines()[0];
  } else {
    EXPECT_TRUE(read) << found.error_lines()[0];
  }
  return read ? lines_of(script) : std::vector<std::string>{};
}

// Python's csv module reads the export as rows of the four columns, and
// writes them back byte for byte.
TEST(CsvExport, PythonsCsvModuleReadsItAndWritesItBackTheSame) {
  std::string path = scratch_path("export.csv"), copy = path + ".copy";
  std::string csv = csv_export(LINES);
  write_text(path, csv);
  run_result r = run_tool(
      {"python3", "-c",
       "import csv, sys\n"
       "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f: rows = list(csv.reader(f))\n"
       "assert rows[0] == ['line', 'offset', 'original', 'translation'], rows[0]\n"
       "assert [len(r) for r in rows] == [4] * len(rows)\n"
       "print(rows[3][2])\n"
       "with open(sys.argv[2], 'w', newline='', encoding='utf-8-sig') as f: "
       "csv.writer(f).writerows(rows)\n",
       path, copy},
      "python3");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, LINES[2].text + "\n");
  EXPECT_EQ(read_text(copy), csv);
  EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF") << "Excel needs the byte order mark to read UTF-8";
}

// Read back untranslated, the export is its lines; a translation in a
// row's last column is taken.
TEST(CsvRead, ExportReadsBackAndTakesTheTranslations) {
  std::string csv = csv_export(LINES);
  std::vector<std::string> originals = script_of(csv);
  ASSERT_EQ(originals.size(), LINES.size());
  EXPECT_EQ(originals[0], "\x01Lira: Yes, sir.");
  EXPECT_EQ(originals[2], "\x02\"Papers,\" he said. C_est ~crit.");
  EXPECT_EQ(originals[3], LINES[3].text);
  csv.replace(csv.find("sir.\",") + 6, 0, "\"{001}Lira: Oui, mon capitaine.\"");
  EXPECT_EQ(script_of(csv)[0], "\x01Lira: Oui, mon capitaine.");
}

// As a spreadsheet saves it: LF line ends, semicolons, columns moved and
// one added, line numbers made numbers, empty rows at the end.
TEST(CsvRead, SpreadsheetShapesReadTheSame) {
  std::string libreoffice =
      "offset,line,notes,translation,original\n"
      "0x0E811C,0,checked,\"{001}Lira: Oui, chef.\",\"{001}Lira: Yes, sir.\"\n"
      "0x0E8130,1,,,\n"
      "0x0E8131,2,,,\"{002}\"\"Papers,\"\" he said.\"\n"
      ",,,,\n";
  std::string excel =
      "\xEF\xBB\xBFline;offset;original;translation\r\n"
      "0;0x0E811C;{001}Lira: Yes, sir.;{001}Lira: Oui, chef.\r\n"
      "1;0x0E8130;;\r\n"
      "2;0x0E8131;\"{002}\"\"Papers,\"\" he said.\";\r\n"
      ";;;\r\n";
  std::vector<std::string> want = {"\x01Lira: Oui, chef.", "", "\x02\"Papers,\" he said."};
  EXPECT_EQ(script_of(libreoffice), want);
  EXPECT_EQ(script_of(excel), want);
}

struct refusal_case {
  const char* name;
  std::string rows;  // after the header row: the first row is line 2
  const char* error;
};
NAMED_CASE(refusal_case)

class CsvRefusal : public testing::TestWithParam<refusal_case> {};

const refusal_case REFUSALS[] = {
    {"QuoteNeverCloses", "0000,0x0E811C,Yes.,\"Oui.\r\n0001,0x0E8120,No.,\r\n",
     "fr.csv:2:20: a quoted field that never closes: its closing double quote is missing"},
    {"QuoteInsideAField", "0000,0x0E811C,Yes.,Ou\"i.\r\n",
     "fr.csv:2:22: a double quote inside a field that does not begin with one: write the field in "
     "double quotes, and the quote twice"},
    {"TextAfterTheQuote", "0000,0x0E811C,Yes.,\"Oui\" x\r\n",
     "fr.csv:2:25: text after a quoted field's closing quote"},
    {"LineEndInTranslation", "0000,0x0E811C,Yes.,\"Oui,\r\nchef.\"\r\n",
     "fr.csv:2:25: a line end in the translation of line 0000: a script line cannot hold one"},
    {"ShortRow", "0000,0x0E811C\r\n",
     "fr.csv:2:1: a row of 2 fields, short of the header's columns"},
    {"NotALineNumber", "12a,0x0E811C,Yes.,\r\n",
     "fr.csv:2:1: \"12a\" is no script line's number, as 0012"},
    {"LetterOutsideTheTable", "0000,0x0E811C,Yes.,D\xC3\xA9j\xC3\xA0\r\n",
     "'\xC3\xA0' (U+00E0) at fr.csv:2:23 is not in the game's 7-bit character set, nor in "
     "letters.tbl"},
    {"DuplicateLine", "0000,0x0E811C,Yes.,\r\n0,0x0E811C,Yes.,\r\n",
     "fr.csv:3:1: a duplicate context: line 0000 has an entry at fr.csv:2:1 already"},
};

// Each fault is refused at its file, line and column.
TEST_P(CsvRefusal, NamesTheFileLineAndColumn) {
  std::string error;
  EXPECT_TRUE(script_of("line,offset,original,translation\r\n" + GetParam().rows, &error).empty());
  EXPECT_EQ(error, GetParam().error);
}
INSTANTIATE_TEST_SUITE_P(Faults, CsvRefusal, testing::ValuesIn(REFUSALS), case_name<refusal_case>);

TEST(CsvRead, AHeaderWithoutTheColumnsIsRefused) {
  std::string error;
  script_of("number,text\r\n0,Yes.\r\n", &error);
  EXPECT_EQ(error,
            "fr.csv:1:1: the header row has no column \"line\": it is "
            "line,offset,original,translation, as the export wrote it");
}

}  // namespace
