#include "text/script_notation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "support.h"
#include "text/char_table.h"

namespace {

TEST(ReadScript, ReadsTheNotationKestrixPrints) {
  script_text script;
  report found;
  ASSERT_TRUE(read_script("a{001}b{031}\n{}{10}{010}{032}\r\n\nlast", "s", &script, &found));
  EXPECT_EQ(lines_of(script), (std::vector<std::string>{"a\x01"
                                                        "b\x1F",
                                                        "{}{10}{010}{032}", "", "last"}));
  // {}, with no number, is text; the others look like codes typed wrong.
  EXPECT_EQ(found.warning_lines(),
            (std::vector<std::string>{
                "s:2:3: '{10}' is not a control code, and control codes are {000} to {031}, all "
                "but {010}; it stays as the text '{10}'",
                "s:2:7: '{010}' is not a control code: it is the line end, which no line holds "
                "(kestrix ends the line there instead); it stays as the text '{010}'",
                "s:2:12: '{032}' is not a control code, and control codes are {000} to {031}, "
                "all but {010}; it stays as the text '{032}'"}));
}

struct typo_case {
  const char* name;
  const char* line;
  const char* warning;  // nullptr: none
};

NAMED_CASE(typo_case)

// Each typo goes into the game as the text it is, so each is named where
// it stands; what is no typo is left alone.
const typo_case TYPOS[] = {
    {"past_the_control_codes", "a{100}b",
     "s:1:2: '{100}' is not a control code, and control codes are {000} to {031}, all but {010}; "
     "it stays as the text '{100}'"},
    {"a_letter_for_a_digit", "a{0O1}b",
     "s:1:2: '{0O1}' is not a control code: it has a letter for a digit, and {001} was meant; it "
     "stays as the text '{0O1}'"},
    {"a_letter_for_a_digit_past_the_codes", "{l5l}",
     "s:1:1: '{l5l}' is not a control code: it has a letter for a digit, and control codes are "
     "{000} to {031}, all but {010}; it stays as the text '{l5l}'"},
    {"unclosed", "Pim: {003Yes.",
     "s:1:6: '{003' is not a control code: it has no closing \"}\"; it stays as the text '{003'"},
    {"unclosed_at_the_end", "Pim: {002",
     "s:1:6: '{002' is not a control code: it has no closing \"}\"; it stays as the text '{002'"},
    {"the_line_end", "{010}",
     "s:1:1: '{010}' is not a control code: it is the line end, which no line holds (kestrix ends "
     "the line there instead); it stays as the text '{010}'"},
    {"a_year_in_braces", "{2024 was a year", nullptr},
    {"words_in_braces", "{Captain} {Old} {IO}", nullptr},
    {"an_escape", "{003}{031}", nullptr},
};

class EscapeTypos : public testing::TestWithParam<typo_case> {};

TEST_P(EscapeTypos, AreNamedWhereTheyStandAndStayText) {
  const typo_case& c = GetParam();
  script_text script;
  report found;
  ASSERT_TRUE(read_script(c.line, "s", &script, &found));
  EXPECT_EQ(found.warning_lines(), c.warning == nullptr ? std::vector<std::string>{}
                                                        : std::vector<std::string>{c.warning});
  if (c.warning != nullptr) {
    EXPECT_EQ(lines_of(script), std::vector<std::string>{c.line});
  }
}

INSTANTIATE_TEST_SUITE_P(Typos, EscapeTypos, testing::ValuesIn(TYPOS), case_name<typo_case>);

struct frame_case {
  const char* name;
  std::string dump;
  std::vector<std::string> lines;  // empty: refused
  std::vector<std::string> warnings;
};

NAMED_CASE(frame_case)

// A frame inside a line's text is a join only where the next line's number
// shows the line it names missing; otherwise the line's own text, as the
// dump's numbering says.
const frame_case FRAMES[] = {
    {"a_line_end_lost", "[0000][0x0E8008][a][0001][0x0E8009][b]\n[0002][0x0E800A][c]\n", {}, {}},
    {"the_next_line_follows",
     "[0000][0x0E8008][see ][0001][0x0E8000][ above]\n[0001][0x0E8020][b]\n",
     {"see ][0001][0x0E8000][ above", "b"},
     {}},
    {"another_line_named",
     "[0000][0x0E8008][as in ][0007][0x0E8000][ there]\n[0001][0x0E8020][b]\n",
     {"as in ][0007][0x0E8000][ there", "b"},
     {}},
    {"the_last_line",
     "[0000][0x0E8000][Note: see ][0001][0x0E8000][ above]\n",
     {"Note: see ][0001][0x0E8000][ above"},
     {"d:1:29: the text of line 0000 holds a frame of line 0001, read as its text, as the dump "
      "ends there; if a line end was lost, put it back before its \"[\""}},
};

class FrameInsideALine : public testing::TestWithParam<frame_case> {};

TEST_P(FrameInsideALine, IsAJoinOnlyWhereALineIsMissing) {
  const frame_case& c = GetParam();
  script_text script;
  report found;
  bool read = read_dump(c.dump, "d", &script, &found);
  EXPECT_EQ(read, !c.lines.empty()) << testing::PrintToString(found.error_lines());
  if (read) {
    EXPECT_EQ(lines_of(script), c.lines);
  }
  EXPECT_EQ(found.warning_lines(), c.warnings);
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameInsideALine, testing::ValuesIn(FRAMES),
                         case_name<frame_case>);

struct bad_script {
  const char* name;
  std::string text;
  std::vector<std::string> errors;
};

NAMED_CASE(bad_script)

// What an editor leaves in a plain script is named where it stands, every
// instance of it, as the person typed it.
const bad_script BAD_SCRIPTS[] = {
    {"letter_outside_7_bits",
     "fine\nna\xC3\xAFve caf\xC3\xA9\n",
     {"'\xC3\xAF' (U+00EF) at script.txt:2:3 is not in the game's 7-bit character set: replace "
      "it, or give it a code with --table",
      "'\xC3\xA9' (U+00E9) at script.txt:2:10 is not in the game's 7-bit character set: "
      "replace it, or give it a code with --table"}},
    {"byte_that_is_no_utf8",
     "ab\xE9\n",
     {"byte 0xE9 at script.txt:1:3 is no UTF-8 text, nor in the game's 7-bit character set"}},
    {"typed_tab_and_lone_cr",
     "Name:\tLira\nup\rdown\r\n",
     {"script.txt:1:6: a raw control character, code 9 (TAB); remove it, or write {009} if the "
      "game's code 9 was meant",
      "script.txt:2:3: a raw control character, code 13 (CR); remove it, or write {013} if the "
      "game's code 13 was meant"}},
    {"dump_without_framed",
     "KESTRIX - Morvane SNES text extractor\n\n[0000][0x0E8008][x]\n",
     {"script.txt is a kestrix dump (its first line is kestrix's banner): add --framed to read "
      "it as one"}},
    {"framed_lines_without_framed",
     "[0000][0x0E8008][x]\n",
     {"script.txt is a kestrix dump (its first line is a framed line): add --framed to read it "
      "as one"}},
    {"utf16_little_endian",
     std::string("\xFF\xFEH\0i\0", 6),
     {"script.txt is UTF-16 text: save the file as UTF-8 or ASCII"}},
    {"utf16_without_mark",
     std::string("H\0i\0!\0", 6),
     {"script.txt is UTF-16 text: save the file as UTF-8 or ASCII"}},
    {"utf16_big_endian",
     std::string("\xFE\xFF\0a\0\n", 6),
     {"script.txt is UTF-16 text: save the file as UTF-8 or ASCII"}},
    {"utf16_one_line",
     std::string("a\0\n\0", 4),
     {"script.txt is UTF-16 text: save the file as UTF-8 or ASCII"}},
};

// Byte sequences that are no UTF-8 are named as bytes, never read as a
// letter: a lead byte past 0xF4, an overlong form, a surrogate, a code past
// U+10FFFF, a sequence cut short or broken at any of its bytes. Real
// letters of every length are named as typed.
TEST(ReadScript, OnlyRealUtf8IsReadAsALetter) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xF8\x80\x80", "byte 0xF8 at s:1:1 is no UTF-8 text"},
      {"\xE0\x80\x80", "byte 0xE0 at s:1:1 is no UTF-8 text"},
      {"\xC0\xAF", "byte 0xC0 at s:1:1 is no UTF-8 text"},
      {"\xED\xA0\x80", "byte 0xED at s:1:1 is no UTF-8 text"},
      {"\xF4\x90\x80\x80", "byte 0xF4 at s:1:1 is no UTF-8 text"},
      {"\xE2\x80(", "byte 0xE2 at s:1:1 is no UTF-8 text"},      // a bad third byte
      {"\xF0\x9F\x98(", "byte 0xF0 at s:1:1 is no UTF-8 text"},  // a bad fourth byte
      {"\xF0\x9F(\x80", "byte 0xF0 at s:1:1 is no UTF-8 text"},  // a bad third of four
      {"ok \xC3"
       "A",
       "byte 0xC3 at s:1:4 is no UTF-8 text"},
      {"\xC3\xA9", "'\xC3\xA9' (U+00E9) at s:1:1 is not in"},
      {"\xE2\x80\x99", "'\xE2\x80\x99' (U+2019) at s:1:1 is not in"},
      {"\xF0\x9F\x98\x80", "'\xF0\x9F\x98\x80' (U+1F600) at s:1:1 is not in"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(error);
    script_text script;
    report found;
    EXPECT_FALSE(read_script(text, "s", &script, &found));
    ASSERT_FALSE(found.error_lines().empty());
    EXPECT_EQ(found.error_lines()[0].substr(0, error.size()), error);
  }
}

// A control code typed wrong stays text, with a warning at its place; a
// line joined to the next is named where the join is; a TAB beside code
// 127 is one error.
TEST(ReadDump, TyposAreNamedWhereTheyStand) {
  script_text script;
  report found;
  ASSERT_TRUE(read_dump("[0000][0x0E8008][a{1}b{ 003}c{1000}]\n", "d", &script, &found));
  EXPECT_EQ(lines_of(script), std::vector<std::string>{"a{1}b{ 003}c{1000}"});
  EXPECT_EQ(found.warning_lines(),
            (std::vector<std::string>{
                "d:1:19: '{1}' is not a control code, which is written {001}; it stays as the "
                "text '{1}'",
                "d:1:23: '{ 003}' is not a control code, which is written {003}; it stays as the "
                "text '{ 003}'",
                "d:1:30: '{1000}' is not a control code, and control codes are {000} to {031}, "
                "all but {010}; it stays as the text '{1000}'"}));
  report joined;
  EXPECT_FALSE(read_dump("[0000][0x0E8008][a][0001][0x0E8009][b]\n[0002][0x0E800A][c]\n", "d",
                         &script, &joined));
  EXPECT_EQ(joined.error_lines(),
            std::vector<std::string>{"d:1:20: line 0001 is joined to line 0000 (a line end "
                                     "lost): put a line end before its \"[\""});
  report one;
  EXPECT_FALSE(read_dump("[0000][0x0E8008][a\tb\x7F]\n", "d", &script, &one));
  EXPECT_EQ(one.error_count(), 1u);
}

// The page checks a line's text as it is typed: each text gets the
// messages read_dump gives it, at the same places, and the same codes.
TEST(ReadFrameText, SaysWhatReadDumpSaysOfTheLine) {
  for (std::string text : {"plain", "a{1}b{ 003}", "tab\there", "caf\xC3\xA9", "bad\xFF byte",
                           "a][0001][0x0E8009][b", "{001}{010}"}) {
    SCOPED_TRACE(text);
    const std::string framed = "[0007][0x0E8008][" + text + "]";
    report whole, one;
    script_text read, checked;
    read_dump(framed + "\n", "d", &read, &whole);
    dump_frame f;
    ASSERT_TRUE(parse_frame(framed, &f));
    bool clean = read_frame_text(f, "d", 1, nullptr, &checked, &one);
    std::vector<std::string> said = whole.error_lines();
    // read_dump also wants its lines numbered from 0.
    said.erase(std::remove_if(said.begin(), said.end(),
                              [](const std::string& e) { return e.find("was due") != e.npos; }),
               said.end());
    EXPECT_EQ(one.error_lines(), said);
    EXPECT_EQ(one.warning_lines(), whole.warning_lines());
    EXPECT_EQ(clean, one.error_count() == 0);
    EXPECT_EQ(lines_of(checked), lines_of(read));
  }
}

class ReadScriptRefuses : public testing::TestWithParam<bad_script> {};

TEST_P(ReadScriptRefuses, NamingEachPlaceAsTyped) {
  const bad_script& c = GetParam();
  script_text script;
  report found;
  EXPECT_FALSE(read_script(c.text, "script.txt", &script, &found));
  EXPECT_EQ(found.error_lines(), c.errors);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ReadScriptRefuses, testing::ValuesIn(BAD_SCRIPTS),
                         case_name<bad_script>);

// A dump is told by its first line only; a script line that merely begins
// with a bracket is a script's.
TEST(IsKestrixDump, ByTheBannerOrAFramedFirstLine) {
  EXPECT_TRUE(is_kestrix_dump(std::string(DUMP_BANNER) + "[0000][0x0E8008][x]\n"));
  EXPECT_TRUE(is_kestrix_dump("\xEF\xBB\xBFKESTRIX - Morvane SNES text extractor\r\n\r\n"));
  EXPECT_TRUE(is_kestrix_dump("[0000][0x0E8008][x]"));
  EXPECT_FALSE(is_kestrix_dump("[Ferrow] {Captain}\n[0000][0x0E8008][x]\n"));
  EXPECT_FALSE(is_kestrix_dump("KESTRIX said so\n"));
  EXPECT_FALSE(is_kestrix_dump(""));
}

TEST(ReadScript, ByteOrderMarkIsDroppedWithAWarning) {
  script_text script;
  report found;
  ASSERT_TRUE(read_script("\xEF\xBB\xBFHello\n", "notepad.txt", &script, &found));
  EXPECT_EQ(lines_of(script), std::vector<std::string>{"Hello"});
  EXPECT_EQ(
      found.warning_lines(),
      std::vector<std::string>{"notepad.txt: the UTF-8 byte order mark at its start dropped"});
}

TEST(ReadDump, SkipsOnlyTheBannerAndTheEmptyLineAfterIt) {
  script_text script;
  report found;
  ASSERT_TRUE(
      read_dump("KESTRIX - Morvane SNES text extractor\r\n\r\n[0000][0x0E8008][A]B]\r\n"
                "[0001][0x1FFFFF][{002}]\r\n[0002][0x0E800A][]\r\n",
                "dump.txt", &script, &found));
  EXPECT_EQ(lines_of(script), (std::vector<std::string>{"A]B", "\x02", ""}));
  EXPECT_TRUE(found.warning_lines().empty());
  // Without the banner, and without a last line end; a number with more
  // leading zeros is the same number.
  ASSERT_TRUE(read_dump("[0000][0x0E8008][x]\n[0000000001][0x0E8009][y]", "d", &script, &found));
  EXPECT_EQ(lines_of(script), (std::vector<std::string>{"x", "y"}));
}

// An editor's traces, dropped with a warning each: white space after the
// last "]", a byte order mark, empty lines at the very end.
TEST(ReadDump, EditorsTracesAreDroppedWithAWarning) {
  script_text script;
  report found;
  ASSERT_TRUE(read_dump("\xEF\xBB\xBF" + std::string(DUMP_BANNER) +
                            "[0000][0x0E8008][a b] \t\n[0001][0x0E8009][c]\n\n \n",
                        "dump.txt", &script, &found));
  EXPECT_EQ(lines_of(script), (std::vector<std::string>{"a b", "c"}));
  EXPECT_EQ(found.warning_lines(),
            (std::vector<std::string>{"dump.txt: the UTF-8 byte order mark at its start dropped",
                                      "dump.txt:5: 2 empty lines at the end of the dump dropped",
                                      "dump.txt:3: white space after the closing \"]\" ignored"}));
}

// Every error is reported, not only the first, up to a limit; the count
// goes on past it.
TEST(ReadDump, EveryErrorIsCountedAndTheFirstTwentyKept) {
  std::string text;
  for (int i = 0; i < 25; i++) text += "[" + std::to_string(1000 + i) + "][0x0E8008][\tx]\n";
  script_text script;
  report found;
  EXPECT_FALSE(read_dump(text, "dump.txt", &script, &found));
  EXPECT_EQ(found.error_lines().size(), 21u);
  EXPECT_EQ(found.error_lines().back(), "and 6 more");
  EXPECT_EQ(found.error_count(), 26u);  // 25 TABs, and line 1000 where 0000 was due
  EXPECT_EQ(found.error_lines()[0],
            "dump.txt:1: line 1000 where line 0000 was due (a line lost, repeated or moved shifts "
            "every later line in the game)");
  EXPECT_EQ(found.error_lines()[1],
            "dump.txt:1:18: a raw control character, code 9 (TAB); remove it, or write {009} if "
            "the game's code 9 was meant");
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
    {"lost_closing_bracket_then_blanks",
     std::string(DUMP_BANNER) + L0 + "[0001][0x0E8010][second  \n", "dump.txt:4: no closing \"]\""},
    {"empty_line_before_a_framed_one", "\n[0000][0x0E8470][x]\n",
     "dump.txt:1: an empty line, where a framed line was due"},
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
     "'\xC3\xA9' (U+00E9) at dump.txt:4:21 is not in the game's 7-bit character set: replace it, "
     "or give it a code with --table"},
    {"ten_digit_number_not_due", std::string(DUMP_BANNER) + L0 + "[0000000002][0x0E8010][x]\n",
     "dump.txt:4: line 0000000002 where line 0001 was due (a line lost, repeated or moved "
     "shifts every later line in the game)"},
    {"two_hundred_digits",
     std::string(DUMP_BANNER) + L0 + "[" + std::string(200, '9') + "][0x0E8010][x]\n",
     "dump.txt:4: line 999999999999... where line 0001 was due (a line lost, repeated or moved "
     "shifts every later line in the game)"},
    {"plain_script", "Lira: The tide turns.\n",
     "dump.txt:1: not a framed line: \"Lira: The tide turns.\""},
    {"binary_junk",
     std::string("\x7F"
                 "ELF\x02\x01\x01\0\0",
                 9),
     "dump.txt:1: not a framed line: \"\\177ELF\\002\\001\\001\\000\\000\""},
    {"banner_only", std::string(DUMP_BANNER),
     "dump.txt holds kestrix's banner but no framed line: the dump has no script lines to build "
     "from"},
    {"empty_file", "",
     "dump.txt: no framed line \"[NNNN][0xHHHHHH][...]\": is this a kestrix dump?"},
};

class ReadDumpRefuses : public testing::TestWithParam<bad_dump> {};

TEST_P(ReadDumpRefuses, NamingTheLineAndWhatIsWrong) {
  const bad_dump& c = GetParam();
  script_text script;
  report found;
  EXPECT_FALSE(read_dump(c.text, "dump.txt", &script, &found));
  EXPECT_EQ(found.error_lines(), std::vector<std::string>{c.error});
  // A lost "]" with blanks after it is no "white space after ]".
  if (std::string(c.name) == "lost_closing_bracket_then_blanks") {
    EXPECT_TRUE(found.warning_lines().empty()) << found.warning_lines()[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Dumps, ReadDumpRefuses, testing::ValuesIn(BAD_DUMPS), case_name<bad_dump>);

// --show: a dump's text with the mapped codes as letters, escapes of
// mapped control codes too; the frames and the other lines as they were.
TEST(ShowWithTable, OnlyTheTextBetweenTheFramesChanges) {
  char_table table;
  report found;
  ASSERT_TRUE(read_char_table("7E=\xC3\xA9\n01=\xE2\x86\x92\n", "fr.tbl", &table, &found));
  std::string dump = std::string(DUMP_BANNER) + "[0000][0x0E8008][{001}Caf~ {002}]\r\n" +
                     "a note~\r\n[0001][0x0E800C][~]~]\n[0002][0x0E8010][~]";
  EXPECT_EQ(show_with_table(dump, table), std::string(DUMP_BANNER) +
                                              "[0000][0x0E8008][\xE2\x86\x92"
                                              "Caf\xC3\xA9 {002}]\r\n" +
                                              "a note~\r\n[0001][0x0E800C][\xC3\xA9]\xC3\xA9]\n"
                                              "[0002][0x0E8010][\xC3\xA9]");
}

// A table letter at the code of a character the text also uses as itself
// would make the two one glyph in the game: refused, by letter and uses,
// where the text has both; one alone is read.
TEST(ReadScript, TableLetterAtACodeTheTextUsesItselfIsRefused) {
  char_table table;
  report read;
  ASSERT_TRUE(read_char_table("41=\xC3\x87\n01=\xC3\x89\n", "t.tbl", &table, &read));
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"A \xC3\x87, A and \xC3\x87? A",
       {"t.tbl: 41=\xC3\x87 gives '\xC3\x87' the code of 'A', and the text has both ('\xC3\x87' 2 "
        "times, 'A' 3 times): the game would show one glyph for both; give '\xC3\x87' a code the "
        "text does not use"}},
      {"{001}\xC3\x89\n\xC3\x87",
       {"t.tbl: 01=\xC3\x89 gives '\xC3\x89' the code of '{001}', and the text has both "
        "('\xC3\x89' 1 time, '{001}' 1 time): the game would show one glyph for both; give "
        "'\xC3\x89' a code the text does not use"}},
      {"\xC3\x87"
       "a \xC3\x89",
       {}},
      {"A{001}", {}},
  };
  for (const auto& [text, errors] : cases) {
    script_text script;
    report found;
    EXPECT_EQ(read_script(text, "s", &script, &found, &table), errors.empty()) << text;
    EXPECT_EQ(found.error_lines(), errors);
    report dumped;
    std::string dump = "[0000][0x0E8000][" + std::string(text) + "]\n";
    if (dump.find('\n') + 1 < dump.size()) continue;  // a dump line holds no line end
    read_dump(dump, "d", &script, &dumped, &table);
    EXPECT_EQ(dumped.error_lines(), errors);
  }
}

// A letter written decomposed (e and U+0301, as some editors and
// keyboards write it) is read as the table's composed letter; without that
// letter in the table it is refused naming both forms and the fix.
TEST(ReadScript, DecomposedLetterIsReadAsTheTablesComposedOne) {
  char_table table;
  report read;
  ASSERT_TRUE(read_char_table("7E=\xC3\xA9\n5F=\xC3\xA7\n", "t.tbl", &table, &read));
  script_text script;
  report found;
  ASSERT_TRUE(
      read_script("Cafe\xCC\x81 \xC3\xA9te\xCC\x81, c\xCC\xA7"
                  "a",
                  "s", &script, &found, &table))
      << testing::PrintToString(found.error_lines());
  EXPECT_EQ(lines_of(script), std::vector<std::string>{"Caf~ ~t~, _a"});

  const std::pair<const char*, const char*> refused[] = {
      {"na\xC3\xAFve o\xCC\x88",
       "'\xC3\xB6' written as 'o' and U+0308 at s:1:7 is not in the game's 7-bit character set, "
       "nor in t.tbl: give '\xC3\xB6' (U+00F6) a code there"},
  };
  for (const auto& [text, error] : refused) {
    report bad;
    EXPECT_FALSE(read_script(text, "s", &script, &bad, &table));
    ASSERT_FALSE(bad.error_lines().empty());
    EXPECT_EQ(bad.error_lines().back(), error);
  }
  report none;
  EXPECT_FALSE(read_script("Cafe\xCC\x81", "s", &script, &none));
  EXPECT_EQ(none.error_lines(),
            std::vector<std::string>{"'\xC3\xA9' written as 'e' and U+0301 at s:1:4 is not in the "
                                     "game's 7-bit character set: replace it, or give '\xC3\xA9' "
                                     "(U+00E9) a code with --table"});
}

}  // namespace
