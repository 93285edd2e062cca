#include "putback/put_back.h"

#include <gtest/gtest.h>

#include "code_tree.h"
#include "line_printer.h"
#include "support.h"

namespace {

const std::vector<std::string> LINES = {"\x01Lira: The tide turns.", "Ferrow: Then we sail.",
                                        "\x02", "Lira: At dawn."};

std::vector<uint8_t> image_of(const std::vector<std::string>& lines, bool pairs = true) {
  built_image built;
  std::string error;
  image_options options;
  options.pairs = pairs;
  EXPECT_TRUE(build_image(lines, options, &built, &error)) << error;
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

put_back_request request_for(const std::string& dump, const std::vector<uint8_t>& original) {
  put_back_request request;
  request.dump = dump;
  request.dump_name = "dump.txt";
  request.original = original;
  request.original_name = "rom.smc";
  request.image_name = "new.smc";
  return request;
}

// The stage hands back the new image, its offsets and the summary, and
// says nothing else on a clean round trip.
TEST(PutBack, RoundTripGivesTheImageTheOffsetsAndTheSummary) {
  std::vector<uint8_t> original = image_of(LINES);
  put_back_result result;
  ASSERT_TRUE(put_back(request_for(dump_of(original), original), &result));
  EXPECT_TRUE(result.image == original);
  EXPECT_TRUE(result.found.warning_lines().empty());
  ASSERT_EQ(result.summary.size(), 1u);
  EXPECT_EQ(result.summary[0].find("4 lines put into new.smc from rom.smc: code tree 0x0E8000-"),
            0u)
      << result.summary[0];
  std::vector<uint8_t> offsets = offsets_csv(result.done);
  std::string csv(offsets.begin(), offsets.end());
  EXPECT_EQ(csv.find("line,old_offset,new_offset\n0,0x"), 0u) << csv;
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
                "dump.txt:4:28: '~' (code 126) has no code in the original's code tree"}));
}

}  // namespace
