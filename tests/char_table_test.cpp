/*
 * Checks the reader of character tables, which give 7-bit codes to letters outside ASCII. A list
 * of small tables runs through one parameterized test that expects either a clean read or one
 * exact error. A last test passes a read table on to read_dump, to show that its letters become
 * their codes in a script and that the table's name turns up in the error for a letter it lacks.
 */
#include "text/char_table.h"

#include <gtest/gtest.h>

#include "support.h"
#include "text/script_notation.h"  // read_dump through the table

namespace {

struct table_case {
  const char* name;
  std::string text;
  // The whole message, starting with the table name the test passes and the line counted from 1:
  // the repeated code in code_given_twice sits on the second line, so its error begins "t.tbl:2:".
  const char* error;  // nullptr: read
};

NAMED_CASE(table_case)

const table_case TABLES[] = {
    {"as_translators_write_it",
     "\xEF\xBB\xBF# French letters\r\n7E=\xC3\xA9\r\n\r\n5F=\xE2\x80\x99\r\n23=\xC3\x9F\r\n",
     nullptr},
    {"a_control_code", "01=\xE2\x86\x92\n", nullptr},
    {"code_given_twice", "7E=\xC3\xA9\n7E=\xC3\xA8\n",
     "t.tbl:2: code 0x7E is given twice (it is \xC3\xA9 already)"},
    {"letter_given_twice", "7E=\xC3\xA9\n7D=\xC3\xA9\n",
     "t.tbl:2: \xC3\xA9 is given to two codes, 0x7E and 0x7D"},
    {"code_past_7_bits", "80=\xC3\xA9\n",
     "t.tbl:1: code 0x80 is not one a script line holds: codes are 00 to 7F, all but 0A, the "
     "line end"},
    {"the_line_end", "0A=\xC3\xA9\n",
     "t.tbl:1: code 0x0A is not one a script line holds: codes are 00 to 7F, all but 0A, the "
     "line end"},
    {"two_letters", "7E=\xC3\xA9\xC3\xA8\n",
     "t.tbl:1: \"\xC3\xA9\xC3\xA8\" is not one letter: an entry gives one"},
    // Bytes that are no UTF-8 are no letter, though they look like one's
    // length: a lead byte past 0xF4, a surrogate, an overlong form.
    {"lead_byte_past_f4", "7E=\xF5\x80\x80\n",
     "t.tbl:1: \"\xF5\x80\x80\" is not one letter: an entry gives one"},
    {"surrogate", "7E=\xED\xA0\x80\n",
     "t.tbl:1: \"\xED\xA0\x80\" is not one letter: an entry gives one"},
    {"overlong", "7E=\xE0\x80\x80\n",
     "t.tbl:1: \"\xE0\x80\x80\" is not one letter: an entry gives one"},
    {"ascii", "7E=~\n", "t.tbl:1: \"~\" is 7-bit ASCII, which stands for its own code already"},
    {"no_equals", "7E \xC3\xA9\n",
     "t.tbl:1: \"7E \xC3\xA9\" is no entry: write it HEX=TEXT, as 7E=\xC3\xA9"},
    {"three_digits", "07E=\xC3\xA9\n",
     "t.tbl:1: \"07E=\xC3\xA9\" is no entry: write it HEX=TEXT, as 7E=\xC3\xA9"},
};

// The plain TEST further down can share this name because the instantiated suite is called
// Tables/ReadCharTable.
class ReadCharTable : public testing::TestWithParam<table_case> {};

TEST_P(ReadCharTable, ReadsOrNamesTheLine) {
  const table_case& c = GetParam();
  char_table table;
  report found;
  bool read = read_char_table(c.text, "t.tbl", &table, &found);
  // The first error is looked up only once failed() reports one, so a wrong result with no errors
  // does not index an empty list.
  EXPECT_EQ(read, c.error == nullptr) << (found.failed() ? found.error_lines()[0] : "");
  if (c.error != nullptr) {
    // Comparing the whole list also fails a table that reports a second error for its one fault.
    EXPECT_EQ(found.error_lines(), std::vector<std::string>{c.error});
  }
}

// GoogleTest needs the generated names to be unique and made of letters, digits and underscores
// only.
INSTANTIATE_TEST_SUITE_P(Tables, ReadCharTable, testing::ValuesIn(TABLES), case_name<table_case>);

// Through the table, é is the code 0x7E wherever it stands, one column in
// messages; a letter the table lacks is refused by place, and named as
// one the table lacks.
TEST(ReadCharTable, LettersReadAsTheirCodes) {
  char_table table;
  report found;
  ASSERT_TRUE(read_char_table("7E=\xC3\xA9\n01=\xE2\x86\x92\n", "fr.tbl", &table, &found));
  script_text script;
  // The literals are split after the hex escapes because C, a and f are hex digits too, and would
  // otherwise be taken into the escape.
  ASSERT_TRUE(
      read_dump("[0000][0x0E8008][\xE2\x86\x92"
                "Caf\xC3\xA9 {002}ok]\n",
                "d", &script, &found, &table));
  // The arrow comes back as byte 1, é as 0x7E, which is ASCII's ~, and {002} as byte 2.
  EXPECT_EQ(lines_of(script), std::vector<std::string>{"\x01"
                                                       "Caf~ \x02ok"});
  // A fresh report, so that the list compared below holds this read's errors alone.
  report refused;
  EXPECT_FALSE(
      read_dump("[0000][0x0E8008][Caf\xC3\xA9 na\xC3\xAFve]\n", "d", &script, &refused, &table));
  // Column 25 counts characters: the two bracketed fields take 16, the opening bracket is 17, and
  // é counts once at 21. Counted in bytes, ï would be at 26.
  EXPECT_EQ(refused.error_lines(),
            std::vector<std::string>{"'\xC3\xAF' (U+00EF) at d:1:25 is not in the game's 7-bit "
                                     "character set, nor in fr.tbl"});
}

}  // namespace
