#include "text/text_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

struct lines_case {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
  std::string ends;  // how each line ended: 'n' LF, 'r' CR LF, 'c' CR alone, '-' nothing
};

NAMED_CASE(lines_case)

// Every reader splits a text so: a last line end begins no empty line, CR
// LF is one line end, and each line's end is told, so that a line can be
// given back with the end it had.
const lines_case LINES[] = {
    {"empty", "", {}, ""},
    {"last_line_end_begins_no_line", "a\nb\n", {"a", "b"}, "nn"},
    {"no_last_line_end", "a\nb", {"a", "b"}, "n-"},
    {"cr_lf_from_windows", "a\r\n\r\nb\r\n", {"a", "", "b"}, "rrr"},
    {"cr_at_the_very_end", "a\nb\r", {"a", "b"}, "nc"},
    {"cr_inside_a_line_stays", "a\rb\n", {"a\rb"}, "n"},
    {"empty_lines_only", "\n\n", {"", ""}, "nn"},
};

class NextLine : public testing::TestWithParam<lines_case> {};

TEST_P(NextLine, SplitsAsEditorsWriteAndTellsEachEnd) {
  const lines_case& c = GetParam();
  std::vector<std::string> got;
  std::string ends;
  text_lines lines(c.text);
  for (std::string_view line; next_line(&lines, &line);) {
    got.emplace_back(line);
    EXPECT_EQ(lines.number, got.size());
    ends += lines.cr ? (lines.lf ? 'r' : 'c') : (lines.lf ? 'n' : '-');
  }
  EXPECT_EQ(got, c.lines);
  EXPECT_EQ(ends, c.ends);
  std::vector<std::string> split;
  for (std::string_view line : split_lines(c.text)) split.emplace_back(line);
  EXPECT_EQ(split, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Texts, NextLine, testing::ValuesIn(LINES), case_name<lines_case>);

TEST(WithoutBom, DropsOnlyAWholeMarkAtTheStart) {
  EXPECT_EQ(without_bom("\xEF\xBB\xBFx\xEF\xBB\xBF"), "x\xEF\xBB\xBF");
  EXPECT_EQ(without_bom("\xEF\xBBx"), "\xEF\xBBx");
  EXPECT_EQ(without_bom(" \xEF\xBB\xBF"), " \xEF\xBB\xBF");
  EXPECT_FALSE(has_bom("\xEF\xBB"));
}

// Every byte of a sequence is checked, not its lead byte alone: a broken
// second, third or fourth byte makes it no UTF-8, as do the forms that
// only the second byte's range tells apart.
TEST(Utf8At, ReadsOnlyWholeRealSequences) {
  const std::pair<std::string, uint32_t> letters[] = {{"A", 0x41},
                                                      {"\xC3\xA9", 0xE9},
                                                      {"\xE2\x80\x99", 0x2019},
                                                      {"\xF0\x9F\x98\x80", 0x1F600},
                                                      {"\xF4\x8F\xBF\xBF", 0x10FFFF}};
  for (const auto& [text, want] : letters) {
    uint32_t code = 0;
    EXPECT_EQ(utf8_at(text + "x", 0, &code), text.size()) << text;
    EXPECT_EQ(code, want) << text;
  }
  const char* const broken[] = {
      "\xC3",              // cut short
      "\xC3(",             // second byte
      "\xE2\x80(",         // third byte
      "\xF0\x9F\x98(",     // fourth byte
      "\xF0\x9F(\x80",     // third of four
      "\x80",              // no lead byte
      "\xC1\xBF",          // overlong, two bytes
      "\xE0\x9F\xBF",      // overlong, three
      "\xF0\x8F\xBF\xBF",  // overlong, four
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xF5\x80\x80\x80",  // lead byte past 0xF4
  };
  for (const char* text : broken) {
    uint32_t code = 0;
    EXPECT_EQ(utf8_at(text, 0, &code), 0u) << testing::PrintToString(std::string(text));
  }
  uint32_t code = 0;
  EXPECT_EQ(utf8_at("ab", 2, &code), 0u);  // past the end
}

}  // namespace
