#include "putback/put_back.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "code_tree.h"
#include "line_printer.h"
#include "messages.h"
#include "support.h"
#include "text/char_table.h"
#include "text/script_notation.h"

namespace {

const std::vector<std::string> LINES = {"\x01Lira: The tide turns.", "Ferrow: Then we sail.",
                                        "\x02", "Lira: At dawn."};

std::vector<uint8_t> image_of(const std::vector<std::string>& lines, bool pairs = true) {
  built_image built;
  report found;
  image_options options;
  options.pairs = pairs;
  EXPECT_TRUE(build_image(lines, options, &built, &found)) << found;
  return built.file;
}

std::string dump_of(const std::vector<uint8_t>& file) {
  return capture([&](FILE* out) {
    rom_image image = view_of(file, 0);
    uint32_t text_start = 0;
    reason_text reason;
    ASSERT_EQ(find_text_start(image, &text_start, &reason), nullptr);
    fputs(DUMP_BANNER, out);
    print_lines(image, TREE_OFFSET, text_start, UINT32_MAX, out);
  });
}

std::string replace_text(std::string text, const std::string& was, const std::string& now) {
  size_t at = text.find(was);
  EXPECT_NE(at, std::string::npos) << was;
  if (at != std::string::npos) text.replace(at, was.size(), now);
  return text;
}

// The stage hands back the new image, its offsets and the summary, and
// says nothing else on a clean round trip.
TEST(PutBack, RoundTripGivesTheImageTheOffsetsAndTheSummary) {
  std::vector<uint8_t> original = image_of(LINES);
  put_back_result result;
  ASSERT_TRUE(put_back(request_for(dump_of(original), original), &result));
  EXPECT_TRUE(result.image == original);
  EXPECT_TRUE(result.found.warning_lines().empty());
  ASSERT_EQ(result.summary.size(), 2u);
  EXPECT_EQ(result.summary[0].find("4 lines put into new.smc from rom.smc: code tree 0x0E8000-"),
            0u)
      << result.summary[0];
  // A fresh image's checksum and complement are zeros: wrong, and left.
  EXPECT_EQ(
      result.summary[1].find("the ROM header's checksum, at 0x7FDC-0x7FDF, was wrong in "
                             "rom.smc already: 0x0000 (complement 0x0000), where it sums to "),
      0u)
      << result.summary[1];
  std::vector<uint8_t> offsets = offsets_csv(result.done);
  std::string csv(offsets.begin(), offsets.end());
  EXPECT_EQ(csv.find("line,old_offset,new_offset\n0,0x"), 0u) << csv;
}

// On one thread (as in the page and the Windows build) the walk runs after
// the reading, with the same result; without it no put-back would go in.
TEST(PutBack, OneThreadWalksTheOriginalToo) {
  std::vector<uint8_t> original = image_of(LINES);
  for (uint32_t script_lines : {0u, 4u}) {
    put_back_request request = request_for(dump_of(original), original);
    request.options.tree.threads = 1;
    request.options.script_lines = script_lines;
    put_back_result result;
    ASSERT_TRUE(put_back(std::move(request), &result))
        << ::testing::PrintToString(result.found.error_lines());
    EXPECT_TRUE(result.image == original);
    EXPECT_EQ(result.done.original.starts.size(), 4u);
  }
}

// A dump made from another image would put its lines over other lines:
// the stage warns. An original that kestrix would refuse is refused with
// kestrix's own message.
TEST(PutBack, DumpOfAnotherImageIsWarnedAboutAndABadOriginalRefused) {
  std::vector<uint8_t> original = image_of(LINES);
  std::vector<std::string> others = LINES;
  others[0] = "\x01Lira: No.";
  put_back_result result;
  ASSERT_TRUE(put_back(request_for(dump_of(image_of(others)), original), &result));
  EXPECT_EQ(result.found.warning_lines(),
            std::vector<std::string>{
                "dump.txt's offsets are not rom.smc's: was the dump made from another image?"});

  std::vector<uint8_t> short_file(1000, 0);
  put_back_result refused;
  EXPECT_FALSE(put_back(request_for(dump_of(original), short_file), &refused));
  EXPECT_EQ(refused.found.error_lines(),
            std::vector<std::string>{"rom.smc: File too short (1,000 bytes, fewer than the "
                                     "950,272 that an image must have)"});
  EXPECT_TRUE(refused.image.empty());

  // Both bad: the dump's faults come first, and alone, as the original is
  // checked while the dump is read.
  put_back_result both;
  EXPECT_FALSE(put_back(request_for("[0000][0x0E8000] no banner\n", short_file), &both));
  ASSERT_FALSE(both.found.error_lines().empty());
  for (const std::string& e : both.found.error_lines()) {
    EXPECT_EQ(e.find("dump.txt"), 0u) << e;
  }
}

// The warning looks at every line's offset, line 0's too, and is given
// with a refusal as well: there it may be why the lines do not fit.
TEST(PutBack, DumpWhoseLine0AloneIsElsewhereIsWarnedAboutRefusedOrNot) {
  std::vector<uint8_t> original = image_of(LINES);
  std::string dump = dump_of(original);
  size_t frame = dump.find("[0000][0x") + 9;
  std::string moved = dump;
  moved.replace(frame, 6, "0E8001");
  const std::vector<std::string> warning = {
      "dump.txt's offsets are not rom.smc's: was the dump made from another image?"};
  put_back_result result;
  ASSERT_TRUE(put_back(request_for(moved, original), &result));
  EXPECT_EQ(result.found.warning_lines(), warning);
  put_back_result refused;
  EXPECT_FALSE(put_back(
      request_for(replace_text(moved, "At dawn.", std::string(300, 'z')), original), &refused));
  EXPECT_TRUE(refused.found.failed());
  EXPECT_EQ(refused.found.warning_lines(), warning);
  EXPECT_TRUE(refused.image.empty());
}

// A walk of the original made ahead (the page makes it once an image is
// chosen) gives the put-back's own result, and its faults are the
// put-back's, told after the dump's.
TEST(PutBack, WalkMadeAheadGivesTheSameResult) {
  std::vector<uint8_t> original = image_of(LINES);
  std::string dump = replace_text(dump_of(original), "At dawn.", "Soon.");
  put_back_result own;
  ASSERT_TRUE(put_back(request_for(dump, original), &own))
      << ::testing::PrintToString(own.found.error_lines());

  original_walk walked = walk_original(original, "rom.smc", 0);
  ASSERT_TRUE(walked.ok);
  put_back_request request = request_for(dump, original);
  request.walked = &walked;
  put_back_result ahead;
  ASSERT_TRUE(put_back(std::move(request), &ahead));
  EXPECT_TRUE(ahead.image == own.image);
  EXPECT_EQ(ahead.summary, own.summary);
  EXPECT_TRUE(offsets_csv(ahead.done) == offsets_csv(own.done));

  std::vector<uint8_t> short_file(1000, 0);
  original_walk refused = walk_original(short_file, "rom.smc", 0);
  EXPECT_FALSE(refused.ok);
  put_back_request bad = request_for(dump, short_file);
  bad.walked = &refused;
  put_back_result told;
  EXPECT_FALSE(put_back(std::move(bad), &told));
  EXPECT_EQ(told.found.error_lines(),
            std::vector<std::string>{"rom.smc: File too short (1,000 bytes, fewer than the "
                                     "950,272 that an image must have)"});
}

// The dump's framed lines, as the dump has them: banner, empty line, then
// each line with its line end.
std::vector<std::string> dump_lines(const std::string& dump) {
  std::vector<std::string> lines;
  for (size_t from = 0, end; (end = dump.find('\n', from)) != std::string::npos; from = end + 1) {
    lines.push_back(dump.substr(from, end + 1 - from));
  }
  return lines;
}

// A dump of the first lines only (a chapter) gets the original's other
// lines kept, whatever its last frame says: the script is coded ahead of
// the walk only when that frame names the original's last line, and a
// frame that misleads so (its offset from another image) is found out by
// the walk. A plain script, and a count given, do the same.
TEST(PutBack, ChapterKeepsTheOriginalsOtherLinesWhateverItsFramesSay) {
  std::vector<uint8_t> original = image_of(LINES);
  std::vector<std::string> lines = dump_lines(dump_of(original));
  ASSERT_EQ(lines.size(), 6u);  // the banner, the empty line, 4 lines
  auto offset_of = [&](size_t line) { return lines[2 + line].substr(6, 10); };  // "[0x0E....]"
  std::string chapter = lines[0] + lines[1] + lines[2] + lines[3];
  std::string misleading =
      replace_text(chapter, offset_of(1), offset_of(3));  // "line 1 is the last"
  std::string full = lines[0] + lines[1] + lines[2] + lines[3] + lines[4] + lines[5];
  std::string full_misleading = replace_text(full, lines[5].substr(6, 10), offset_of(0));
  const struct {
    const char* name;
    std::string dump;
    bool framed;
    uint32_t script_lines;
    size_t kept;  // summary lines before the last: the kept lines' note
  } cases[] = {
      {"chapter", chapter, true, 0, 1},
      {"chapter_whose_last_frame_names_the_last_line", misleading, true, 0, 1},
      {"whole_dump_whose_last_frame_names_line_0", full_misleading, true, 0, 0},
      {"plain_chapter", std::string("{001}Lira: The tide turns.\nFerrow: Then we sail.\n"), false,
       0, 1},
      {"chapter_with_the_count_given", chapter, true, 4, 1},
      {"whole_dump_with_the_count_given", full, true, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_back_request request = request_for(c.dump, original);
    request.framed = c.framed;
    request.options.script_lines = c.script_lines;
    put_back_result result;
    ASSERT_TRUE(put_back(std::move(request), &result))
        << ::testing::PrintToString(result.found.error_lines());
    EXPECT_TRUE(result.image == original);
    ASSERT_EQ(result.summary.size(), c.kept + 2);  // and the checksum's line
    if (c.kept == 1) {
      EXPECT_EQ(result.summary[0],
                "lines 0002-0003 were not in the dump: kept as the original "
                "has them");
    }
    EXPECT_EQ(result.summary[c.kept].find("4 lines put into new.smc from rom.smc"), 0u)
        << result.summary[c.kept];
  }
}

// --keep-tree's refusals name the place as an editor shows it: the dump's
// own line and column, a control code counting as its five characters.
TEST(PutBack, KeptTreeNamesTheDumpsLineAndColumn) {
  std::vector<uint8_t> original = image_of(LINES, false);  // a leaf for each character
  std::string dump = dump_of(original);
  size_t at = dump.find("Then we sail.");
  dump.replace(at, 4, "Th~n");
  at = dump.find("{001}Lira");
  dump.replace(at + 5, 1, "#");
  put_back_request request = request_for(dump, original);
  request.options.keep_tree = true;
  put_back_result result;
  EXPECT_FALSE(put_back(std::move(request), &result));
  EXPECT_EQ(result.found.error_lines(),
            (std::vector<std::string>{
                "dump.txt:3:23: '#' (code 35) has no code in the original's code tree",
                "dump.txt:4:28: '~' (code 126) has no code in the original's code tree",
                "leave out --keep-tree to code the script with a new code tree, which codes every "
                "letter of it"}));
  // A letter typed through a character table is named as typed, not by
  // the code it stands at.
  char_table letters;
  report read;
  ASSERT_TRUE(read_char_table("7C=\xC3\x89\n", "fr.tbl", &letters, &read));
  put_back_request typed =
      request_for(replace_text(dump_of(original), "Then", "\xC3\x89h"), original);
  typed.options.keep_tree = true;
  typed.table = &letters;
  put_back_result refused;
  EXPECT_FALSE(put_back(std::move(typed), &refused));
  EXPECT_EQ(refused.found.error_lines(),
            (std::vector<std::string>{
                "dump.txt:4:26: '\xC3\x89' has no code in the original's code tree",
                "leave out --keep-tree to code the script with a new code tree, which codes every "
                "letter of it"}));
}

// Forty lines of a fresh image, and a 3-byte LoROM table at TABLE_AT
// naming `named` of them, in order, one entry each.
constexpr uint32_t TABLE_AT = 0x10000;

constexpr uint32_t ROOMY = 0xF0000;  // zeros after the script, to this image offset

built_image roomy_image(const std::vector<std::string>& lines) {
  built_image built;
  report found;
  image_options options;
  options.file_length = ROOMY;
  EXPECT_TRUE(build_image(lines, options, &built, &found)) << found;
  return built;
}

// kestrix's dump of its lines 0000-0039: past them it reads the zeros as lines.
std::string forty_dump(const std::vector<uint8_t>& file) {
  std::string dump = dump_of(file);
  return dump.substr(0, dump.find("[0040]"));
}

std::vector<std::string> forty_lines() {
  std::vector<std::string> lines;
  for (int i = 0; i < 40; i++) lines.push_back("Lira: bell " + std::to_string(i) + ".");
  return lines;
}

// A 3-byte LoROM table at `at` naming the lines `named`, in that order.
pointer_table table_of(const built_image& built, std::vector<uint8_t>* file, uint32_t at,
                       const std::vector<uint32_t>& named) {
  std::vector<uint32_t> starts;
  for (uint32_t line : named) starts.push_back(built.line_offsets[line]);
  put_lorom_entries(file, 0, at, starts);
  pointer_table t;
  report found;
  EXPECT_TRUE(parse_pointer_table(hex_text(at) + "," + std::to_string(named.size()) + ",3,lorom",
                                  &t, &found))
      << found;
  return t;
}

std::vector<uint32_t> all_but(const std::vector<uint32_t>& left_out) {
  std::vector<uint32_t> named;
  for (uint32_t i = 0; i < 40; i++) {
    if (std::find(left_out.begin(), left_out.end(), i) == left_out.end()) named.push_back(i);
  }
  return named;
}

struct unnamed_case {
  const char* name;
  std::vector<std::vector<uint32_t>> tables;  // the lines each table names
  const char* warning;                        // nullptr: none
};

NAMED_CASE(unnamed_case)

const unnamed_case UNNAMED_CASES[] = {
    {"every_line_named", {all_but({})}, nullptr},
    {"two_tables_that_add_up",
     {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
      all_but({0, 1, 2, 3})},
     nullptr},
    {"one_line_left_out",
     {all_but({7})},
     "1 line has no pointer entry in the tables given (0007); if the game reaches it through a "
     "table not given, it will show the wrong text: see --survey"},
    {"runs_left_out",
     {all_but({3, 5, 6, 7, 8, 9, 12})},
     "7 lines have no pointer entry in the tables given (0003, 0005-0009, 0012); if the game "
     "reaches them through a table not given, they will show the wrong text: see --survey"},
    {"more_runs_than_are_listed",
     {{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38}},
     "20 lines have no pointer entry in the tables given (0001, 0003, 0005, 0007, 0009, 0011, "
     "0013, 0015 and 12 more); if the game reaches them through a table not given, they will "
     "show the wrong text: see --survey"},
    {"the_last_lines_in_one_run",
     {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
     "30 lines have no pointer entry in the tables given (0010-0039); if the game reaches them "
     "through a table not given, they will show the wrong text: see --survey"},
};

class PutBackTables : public testing::TestWithParam<unnamed_case> {};

// Lines that no table given names keep a stale pointer wherever the game
// reaches them through a table not given: the put-back goes in, and warns
// with their count and numbers.
TEST_P(PutBackTables, LinesNoTableNamesAreWarnedAboutByNumber) {
  const unnamed_case& c = GetParam();
  built_image built = roomy_image(forty_lines());
  put_back_request request = request_for("", built.file);
  request.options.room_to = ROOMY;
  for (size_t i = 0; i < c.tables.size(); i++) {
    request.options.pointer_tables.push_back(table_of(
        built, &request.original, TABLE_AT + 0x1000 * static_cast<uint32_t>(i), c.tables[i]));
  }
  request.dump = replace_text(forty_dump(request.original), "Lira: bell 0.", "Ding.");
  put_back_result result;
  ASSERT_TRUE(put_back(std::move(request), &result))
      << ::testing::PrintToString(result.found.error_lines());
  EXPECT_EQ(result.found.warning_lines(), c.warning == nullptr
                                              ? std::vector<std::string>{}
                                              : std::vector<std::string>{c.warning});
  EXPECT_GT(result.done.pointers.changed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Unnamed, PutBackTables, testing::ValuesIn(UNNAMED_CASES),
                         case_name<unnamed_case>);

// Without a table, the summary says that no pointer was rewritten; a dry
// run says from its first word that the lines would be put, not that they
// were.
TEST(PutBack, SummarySaysWhatWasNotDone) {
  std::vector<uint8_t> original = roomy_image(forty_lines()).file;
  std::string dump = replace_text(forty_dump(original), "Lira: bell 0.", "Ding.");
  dump = dump.substr(0, dump.find("[0030]"));  // lines 0030-0039 kept
  put_back_request request = request_for(dump, original);
  request.options.room_to = ROOMY;
  put_back_result result;
  ASSERT_TRUE(put_back(request, &result)) << ::testing::PrintToString(result.found.error_lines());
  ASSERT_EQ(result.summary.size(), 3u);
  EXPECT_EQ(result.summary[0],
            "lines 0030-0039 were not in the dump: kept as the original has them");
  EXPECT_EQ(result.summary[1].find("40 lines put into new.smc from rom.smc: "), 0u)
      << result.summary[1];
  const std::string none = "; no pointer was rewritten, as no table was given";
  EXPECT_EQ(result.summary[1].substr(result.summary[1].size() - none.size()), none);

  put_back_request dry = request;
  dry.dry_run = true;
  put_back_result would;
  ASSERT_TRUE(put_back(std::move(dry), &would));
  ASSERT_EQ(would.summary.size(), 3u);
  EXPECT_EQ(would.summary[0],
            "lines 0030-0039 were not in the dump: they would be kept as the original has them");
  EXPECT_EQ(would.summary[1].find("40 lines would be put into new.smc from rom.smc: "), 0u)
      << would.summary[1];
  EXPECT_TRUE(would.image == result.image);
}

// A script of many distinct lines, from a few words and numbers.
std::vector<std::string> story(size_t count, unsigned seed) {
  const char* const words[] = {"the",  "tide", "Lira",    "Ferrow", "turns",   "at",   "bells",
                               "keep", "seal", "north",   "ship",   "harbour", "news", "of",
                               "and",  "a",    "lantern", "storm",  "crew",    "gold"};
  std::vector<std::string> lines;
  uint32_t x = seed;
  for (size_t i = 0; i < count; i++) {
    std::string line;
    for (int w = 0; w < 6 + static_cast<int>(i % 7); w++) {
      x = x * 1103515245 + 12345;
      line += std::string(words[(x >> 16) % 20]) + " ";
    }
    lines.push_back(line + std::to_string(i * 37 % 1000) + ".");
  }
  return lines;
}

size_t coded_size(const std::vector<std::string>& lines, bool smallest) {
  image_options options;
  options.smallest = smallest;
  coded_script coded;
  report found;
  EXPECT_TRUE(code_script(make_script(lines), options, &coded, &found)) << found;
  return coded.table.size() + coded.stream.size();
}

std::string plain_text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A translation just over the room (at most 1% of the span) is coded again
// with the thorough coder, and goes in with a word of it; --fast refuses it
// at once, and one further over is refused as before, the thorough coder
// named where it was tried.
TEST(PutBack, JustOverTriesTheThoroughCoderBeforeItRefuses) {
  const std::vector<std::string> lines = story(3000, 7);
  std::vector<uint8_t> original = image_of(lines);
  const size_t span = original.size() - TREE_OFFSET;
  // Lines lengthened until the fast coder no longer fits them.
  std::vector<std::string> longer = lines;
  size_t grown = 0;
  while (coded_size(longer, false) <= span) longer[grown++] += " so";
  ASSERT_LE(coded_size(longer, true), span) << "the thorough coder should fit " << grown;
  const size_t over = coded_size(longer, false) - span;
  ASSERT_LE(over * 100, span);

  put_back_request request = request_for(plain_text(longer), original);
  request.framed = false;
  request.options.new_tree = true;
  put_back_result result;
  ASSERT_TRUE(put_back(request, &result)) << ::testing::PrintToString(result.found.error_lines());
  ASSERT_EQ(result.summary.size(), 3u);  // and the checksum's line
  EXPECT_EQ(result.summary[0],
            std::string("the script was ") + grouped(over).text +
                " bytes over with the fast coder; the thorough one fits it with " +
                grouped(span - coded_size(longer, true)).text + " to spare");
  script_text back;
  report found;
  ASSERT_TRUE(read_dump(dump_of(result.image), "back", &back, &found));
  std::vector<std::string> read_back = lines_of(back);
  ASSERT_GE(read_back.size(), longer.size());  // the fill after the stream reads on as lines
  read_back.resize(longer.size());
  EXPECT_EQ(read_back, longer);

  put_back_request fast = request;
  fast.options.fast = true;
  put_back_result refused;
  EXPECT_FALSE(put_back(fast, &refused));
  ASSERT_FALSE(refused.found.error_lines().empty());
  EXPECT_EQ(refused.found.error_lines()[0].find("the new script runs to "), 0u);
  for (const std::string& e : refused.found.error_lines()) {
    EXPECT_EQ(e.find("thorough"), std::string::npos) << e;
  }

  std::vector<std::string> far = longer;
  for (size_t i = 0; i < far.size(); i++) far[i] += " and so on";
  put_back_request too_far = request_for(plain_text(far), original);
  too_far.framed = false;
  too_far.options.new_tree = true;
  put_back_result too_far_result;
  EXPECT_FALSE(put_back(too_far, &too_far_result));
  for (const std::string& e : too_far_result.found.error_lines()) {
    EXPECT_EQ(e.find("thorough"), std::string::npos) << e;
  }
}

// Just over with the fast coder (within 1% of the span), but more than the
// thorough coder saves: refused, the thorough coder named with both its
// figure and the fast one's, no image handed back and, from the command
// line, none written and the original as it was; --fast refuses it
// without the attempt.
TEST(PutBack, JustOverThatTheThoroughCoderCannotFitIsRefusedNamingBothCoders) {
  // Letters at random: no pair is worth much more than the fast coder
  // makes of it, so the thorough coder saves little.
  std::vector<std::string> lines(400);
  uint32_t x = 33;
  auto letter = [&] {
    x = x * 1103515245 + 12345;
    const char* const letters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,;:!?'-+*/=()<>&%$#@";
    return letters[(x >> 16) % strlen(letters)];
  };
  for (std::string& line : lines) {
    for (int k = 0; k < 30; k++) line += letter();
  }
  const std::vector<uint8_t> original = image_of(lines);
  const size_t span = original.size() - TREE_OFFSET;
  // Lines lengthened, ten at a time, until the fast coder is 0.5% to 1%
  // over (its size need not grow with each step: its pairs change).
  std::vector<std::string> longer = lines;
  auto over_by = [&](size_t per_mille) {
    return coded_size(longer, false) * 1000 > span * per_mille;
  };
  for (size_t grown = 0; !over_by(1005) || over_by(1010); grown += 10) {
    for (size_t k = grown; k < grown + 10; k++) longer[k % longer.size()] += letter();
  }
  const size_t fast_over = coded_size(longer, false) - span;
  ASSERT_LE(fast_over * 100, span) << "over by more than the thorough coder is tried for";
  const size_t thorough = coded_size(longer, true);
  ASSERT_GT(thorough, span) << "the thorough coder should not fit it";
  ASSERT_LT(thorough - span, fast_over) << "the thorough coder should come nearer";
  const std::string tried =
      "the thorough coder was tried too: " + std::string(byte_count(thorough - span).text) +
      " over with it, " + std::string(byte_count(fast_over).text) + " with the fast coder";

  put_back_request request = request_for(plain_text(longer), original);
  request.framed = false;
  request.options.new_tree = true;
  put_back_result result;
  EXPECT_FALSE(put_back(request, &result));
  std::vector<std::string> errors = result.found.error_lines();
  ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(errors);
  EXPECT_EQ(errors[0].find("the new script runs to "), 0u) << errors[0];
  EXPECT_NE(errors[0].find(", " + std::string(byte_count(thorough - span).text) + " past "),
            std::string::npos)
      << "the thorough coder's figure: " << errors[0];
  EXPECT_EQ(errors[1], tried);
  EXPECT_TRUE(result.image.empty());
  EXPECT_TRUE(result.summary.empty());

  put_back_request fast = request;
  fast.options.fast = true;
  put_back_result refused;
  EXPECT_FALSE(put_back(fast, &refused));
  const std::vector<std::string> fast_errors = refused.found.error_lines();
  ASSERT_EQ(fast_errors.size(), 1u) << ::testing::PrintToString(fast_errors);
  EXPECT_EQ(fast_errors[0].find("the new script runs to "), 0u) << fast_errors[0];
  EXPECT_NE(fast_errors[0].find(", " + std::string(byte_count(fast_over).text) + " past "),
            std::string::npos)
      << "the fast coder's figure: " << fast_errors[0];

  // The command line: status 1, the same words, no file, and the original
  // as it was.
  const std::string rom = scratch_path("just-over.smc"), script = scratch_path("just-over.txt");
  const std::string out = scratch_path("just-over-out.smc");
  write_scratch(rom, original);
  const std::string text = plain_text(longer);
  write_scratch(script, std::vector<uint8_t>(text.begin(), text.end()));
  for (bool with_fast : {false, true}) {
    SCOPED_TRACE(with_fast ? "--fast" : "the default");
    std::vector<std::string> args = {"--into", rom, "--new-tree", script, out};
    if (with_fast) args.insert(args.begin(), "--fast");
    run_result r = run_builder(args);
    EXPECT_EQ(r.status, 1) << r.err;
    // The thorough coder's progress line tells that it ran.
    const std::string said = "make_image: ", working = said + "the thorough coder is at work";
    const std::string refusal =
        with_fast ? said + fast_errors[0] + "\n" : said + errors[0] + "\n" + said + tried + "\n";
    ASSERT_GE(r.err.size(), refusal.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - refusal.size()), refusal);
    const std::string before = r.err.substr(0, r.err.size() - refusal.size());
    if (with_fast) {
      EXPECT_EQ(before, "");
    } else {
      EXPECT_EQ(before.find(working), 0u) << before;
      EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 1) << before;
    }
    EXPECT_EQ(fopen(out.c_str(), "rb"), nullptr) << "an image was written";
    std::string kept = read_text(rom);
    EXPECT_TRUE(std::vector<uint8_t>(kept.begin(), kept.end()) == original);
  }
}

// A script too long for its span: the page gets the lines that grew most
// and the free room after the script as data, beside the command line's
// words, and the room-to and fill it names do take the script.
TEST(PutBack, TooLongReportsGrownLinesAndTheRoomThatFitsAsData) {
  std::vector<uint8_t> original = roomy_image(forty_lines()).file;
  std::string dump = forty_dump(original);
  dump = replace_text(dump, "Lira: bell 3.", "Lira: bell 3, and the tide, and the gulls.");
  dump = replace_text(dump, "Lira: bell 17.",
                      "Lira: bell 17, and the harbour, and the north wind, all night long.");
  put_back_result refused;
  ASSERT_FALSE(put_back(request_for(dump, original), &refused));
  std::vector<std::string> words = refused.found.error_lines();
  ASSERT_EQ(words.size(), 2u);
  std::string read = python_on_json(
      report_json(refused.found),
      "for e in data:\n"
      "  s = e['subject']\n"
      "  print(e['kind'], s['type'], e['text'])\n"
      "  if s['type'] == 'too-long':\n"
      "    print(' '.join('%d:%d' % (g['line'], g['bytes']) for g in s['grew']), s['over'])\n"
      "  if s['type'] == 'free-room':\n"
      "    print(s['fits'], s['roomTo'], s['fill'], s['bytes'])");
  if (read.empty()) GTEST_SKIP() << "python3 cannot read the JSON, or is not here";
  std::istringstream lines(read);
  std::string first, grew, second, room;
  std::getline(lines, first);
  std::getline(lines, grew);
  std::getline(lines, second);
  std::getline(lines, room);
  EXPECT_EQ(first, "error too-long " + words[0]);
  EXPECT_EQ(second, "error free-room " + words[1]);
  // Line 0017 grew by more than line 0003, and comes first.
  EXPECT_EQ(grew.find("17:"), 0u) << grew;
  EXPECT_NE(grew.find(" 3:"), std::string::npos) << grew;
  std::istringstream fields(room);
  std::string fits;
  uint32_t room_to = 0, fill = 0, bytes = 0;
  fields >> fits >> room_to >> fill >> bytes;
  EXPECT_EQ(fits, "True");
  EXPECT_EQ(room_to, ROOMY);
  EXPECT_EQ(fill, 0u);
  EXPECT_EQ(words[1].find(byte_count(bytes).text), 0u) << words[1];

  put_back_request roomy = request_for(dump, original);
  roomy.options.room_to = room_to;
  roomy.options.fill = static_cast<uint8_t>(fill);
  put_back_result in;
  EXPECT_TRUE(put_back(std::move(roomy), &in)) << ::testing::PrintToString(in.found.error_lines());
}

// A fault in the dump's text has its place as data: the dump's line and
// column, and the script line.
TEST(PutBack, DumpFaultsHaveTheirPlaceAsData) {
  std::vector<uint8_t> original = image_of(LINES);
  std::string dump = replace_text(dump_of(original), "At dawn.", "At da\x03wn.");
  put_back_result result;
  ASSERT_FALSE(put_back(request_for(dump, original), &result));
  std::vector<report_entry> errors = result.found.errors();
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(result.found.error_lines());
  EXPECT_EQ(errors[0].text.find("dump.txt:6:29: a raw control character, code 3"), 0u)
      << errors[0].text;
  EXPECT_EQ(errors[0].place.file, "dump.txt");
  EXPECT_EQ(errors[0].place.line, 6u);
  EXPECT_EQ(errors[0].place.column, 29u);
  EXPECT_EQ(errors[0].place.script_line, 3u);
}

}  // namespace
