#include "script_notation.h"

#include <gtest/gtest.h>

#include <ostream>

#include "support.h"

namespace {

TEST(ReadScript, ReadsTheNotationKestrixPrints) {
  std::vector<std::string> lines;
  std::string error;
  ASSERT_TRUE(read_script("a{001}b{031}\n{}{10}{010}{032}\r\n\nlast", "s", &lines, &error));
  EXPECT_EQ(lines, (std::vector<std::string>{"a\x01"
                                             "b\x1F",
                                             "{}{10}{010}{032}", "", "last"}));
  EXPECT_FALSE(read_script("fine\nna\xC3\xAFve\n", "script.txt", &lines, &error));
  EXPECT_EQ(error, "script.txt:2:3: byte 0xC3 is not 7-bit text");
}

TEST(ReadDump, SkipsOnlyTheBannerAndTheEmptyLineAfterIt) {
  std::vector<std::string> lines, warnings;
  std::string error;
  ASSERT_TRUE(
      read_dump("KESTRIX - Morvane SNES text extractor\r\n\r\n[0000][0x0E8008][A]B]\r\n"
                "[0001][0x1FFFFF][{002}]\r\n[0002][0x0E800A][]\r\n",
                "dump.txt", &lines, &warnings, &error))
      << error;
  EXPECT_EQ(lines, (std::vector<std::string>{"A]B", "\x02", ""}));
  EXPECT_TRUE(warnings.empty());
  // Without the banner, and without a last line end.
  ASSERT_TRUE(read_dump("[0000][0x0E8008][x]", "d", &lines, &warnings, &error)) << error;
  EXPECT_EQ(lines, std::vector<std::string>{"x"});
}

TEST(ReadDump, WhiteSpaceAfterTheClosingBracketIsDroppedWithAWarning) {
  std::vector<std::string> lines, warnings;
  std::string error;
  ASSERT_TRUE(
      read_dump(std::string(DUMP_BANNER) + "[0000][0x0E8008][a b] \t\n[0001][0x0E8009][c]\n",
                "dump.txt", &lines, &warnings, &error))
      << error;
  EXPECT_EQ(lines, (std::vector<std::string>{"a b", "c"}));
  EXPECT_EQ(warnings,
            std::vector<std::string>{"dump.txt:3: white space after the closing \"]\" ignored"});
}

struct bad_dump {
  const char* name;
  std::string text;
  const char* error;
};

NAMED_CASE(bad_dump)

const std::string L0 = "[0000][0x0E8008][first]\n";

// Every line an editor can damage is refused by its number in the file: a
// line skipped would shift every later line of the game.
const bad_dump BAD_DUMPS[] = {
    {"lost_closing_bracket", std::string(DUMP_BANNER) + L0 + "[0001][0x0E8010][second\n",
     "dump.txt:4: no closing \"]\""},
    {"leading_space", std::string(DUMP_BANNER) + L0 + " [0001][0x0E8010][second]\n",
     "dump.txt:4: white space before the opening \"[\""},
    {"three_digit_number", std::string(DUMP_BANNER) + L0 + "[001][0x0E8010][second]\n",
     "dump.txt:4: line number \"001\" has fewer than 4 digits"},
    {"dropped_offset", std::string(DUMP_BANNER) + L0 + "[0001][second]\n",
     "dump.txt:4: no offset \"[0xHHHHHH]\" after the line number"},
    {"short_offset", std::string(DUMP_BANNER) + L0 + "[0001][0xE8010][second]\n",
     "dump.txt:4: no offset \"[0xHHHHHH]\" after the line number"},
    {"no_text_bracket", std::string(DUMP_BANNER) + L0 + "[0001][0x0E8010]second]\n",
     "dump.txt:4: no \"[\" before the text"},
    {"bracket_then_junk", std::string(DUMP_BANNER) + L0 + "[notes]\n",
     "dump.txt:4: no line number \"[NNNN]\" at the start: \"[notes]\""},
    {"plain_text_line", std::string(DUMP_BANNER) + L0 + "translator's note\n",
     "dump.txt:4: not a framed line: \"translator's note\""},
    {"empty_line_between", std::string(DUMP_BANNER) + L0 + "\n[0001][0x0E8010][second]\n",
     "dump.txt:4: an empty line, where a framed line was due"},
    {"banner_twice", std::string(DUMP_BANNER) + L0 + DUMP_BANNER,
     "dump.txt:4: not a framed line: \"KESTRIX - Morvane SNES t...\""},
    {"gap", std::string(DUMP_BANNER) + L0 + "[0002][0x0E8010][third]\n",
     "dump.txt:4: line 0002 where line 0001 was due (a line lost, repeated or moved shifts "
     "every later line in the game)"},
    {"repeat", std::string(DUMP_BANNER) + L0 + L0,
     "dump.txt:4: line 0000 where line 0001 was due (a line lost, repeated or moved shifts "
     "every later line in the game)"},
    {"not_from_zero", "[0001][0x0E8008][x]\n",
     "dump.txt:1: line 0001 where line 0000 was due (a line lost, repeated or moved shifts "
     "every later line in the game)"},
    {"non_ascii_text", std::string(DUMP_BANNER) + L0 + "[0001][0x0E8010][caf\xC3\xA9]\n",
     "dump.txt:4:21: byte 0xC3 is not 7-bit text"},
    {"plain_script", "Lira: The tide turns.\nFerrow: Not yet.\n",
     "dump.txt:1: not a framed line: \"Lira: The tide turns.\""},
    {"binary_junk",
     std::string("\x7F"
                 "ELF\x02\x01\x01\0\0",
                 9),
     "dump.txt:1: not a framed line: \"\\x7FELF\\x02\\x01\\x01\\x00\\x00\""},
    {"banner_only", std::string(DUMP_BANNER),
     "dump.txt: no framed line \"[NNNN][0xHHHHHH][...]\": is this a kestrix dump?"},
    {"empty_file", "",
     "dump.txt: no framed line \"[NNNN][0xHHHHHH][...]\": is this a kestrix dump?"},
};

class ReadDumpRefuses : public testing::TestWithParam<bad_dump> {};

TEST_P(ReadDumpRefuses, NamingTheLineAndWhatIsWrong) {
  const bad_dump& c = GetParam();
  std::vector<std::string> lines, warnings;
  std::string error;
  EXPECT_FALSE(read_dump(c.text, "dump.txt", &lines, &warnings, &error));
  EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Dumps, ReadDumpRefuses, testing::ValuesIn(BAD_DUMPS), case_name<bad_dump>);

}  // namespace
