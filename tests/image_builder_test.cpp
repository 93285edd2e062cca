/*
 * Builds images from small scripts and holds each against something worked out apart from the
 * builder: the text the decoder prints, bytes written out by hand, or the full wording of a
 * refusal. For a round trip, build_image fills a built_image, decode finds the text start and
 * prints the lines, and the result is compared with a dump made from the script and the reported
 * line offsets. Offsets in built_image count from the start of the image, so a copier header
 * shifts positions in the file but not these values.
 */
#include "image_builder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "code_tree.h"
#include "line_printer.h"
#include "script_notation.h"
#include "support.h"

namespace {

// What kestrix's own decoder makes of a built image, all lines.
std::string decode(built_image& built, bool header) {
  rom_image image = view_of(built.file, header ? 0x200 : 0);
  uint32_t text_start = 0;
  reason_text reason;
  // A null result means the text start was found. The string returned otherwise matches no
  // expected dump, so the calling test fails on its comparison.
  if (find_text_start(image, &text_start, &reason) != nullptr) return "no text start";
  EXPECT_EQ(text_start, built.text_start);
  // The last line asked for is the highest possible number, so printing stops where the image
  // ends. That works because these images end at text_end, with no padding to be read as further
  // lines.
  return capture([&](FILE* out) { print_lines(image, TREE_OFFSET, text_start, 0xFFFFFFFF, out); });
}

TEST(BuildImage, BothTreeOrdersFollowTheTableLayout) {
  const std::vector<std::string> lines = {"the cat sat", "on the mat", "", "{\x01}"};
  for (tree_order order : {tree_order::breadth_first, tree_order::depth_first}) {
    for (bool header : {false, true}) {
      image_options options;
      options.order = order;
      options.copier_header = header;
      built_image built;
      std::string error;
      ASSERT_TRUE(build_image(lines, options, &built, &error)) << error;
      EXPECT_EQ(built.file.size(), built.text_end + (header ? 0x200u : 0u));
      std::string out = decode(built, header);
      // print_lines writes no banner but expected_dump begins with one, so it is cut off before
      // comparing.
      EXPECT_EQ(out,
                expected_dump(lines, built.line_offsets, lines.size()).substr(strlen(DUMP_BANNER)));
    }
  }
}

TEST(BuildImage, PairLeavesShortenARepetitiveScript) {
  std::vector<std::string> lines(200, "thethethe and the other the");
  image_options with, without;
  without.pairs = false;
  built_image a, b;
  std::string error;
  ASSERT_TRUE(build_image(lines, with, &a, &error)) << error;
  ASSERT_TRUE(build_image(lines, without, &b, &error)) << error;
  // Measured from text_start, so the size of the tree table is left out and only the coded text is
  // compared.
  EXPECT_LT(a.text_end - a.text_start, b.text_end - b.text_start);
  for (built_image* built : {&a, &b}) {
    script_text back;
    read_report report;
    ASSERT_TRUE(read_dump(decode(*built, false), "dump", &back, &report));
    EXPECT_EQ(lines_of(back), lines);
  }
}

TEST(BuildImage, ScriptOfEmptyLinesStillHasATwoLeafRoot) {
  std::vector<std::string> lines(3, "");
  built_image built;
  std::string error;
  ASSERT_TRUE(build_image(lines, image_options{}, &built, &error)) << error;
  // The root takes 4 bytes, two for each leaf, even though line ends are all there is to code.
  EXPECT_EQ(built.text_start, TREE_OFFSET + 4);
  EXPECT_EQ(decode(built, false),
            expected_dump(lines, built.line_offsets, 3).substr(strlen(DUMP_BANNER)));
}

// The bytes themselves, written out: a change to the shared format header
// cannot pass here by moving the builder and the reader together.
TEST(BuildImage, SmallestImageHasTheseBytes) {
  for (bool header : {false, true}) {
    image_options options;
    options.copier_header = header;
    built_image built;
    std::string error;
    ASSERT_TRUE(build_image({""}, options, &built, &error)) << error;
    uint32_t at = header ? 0x200 : 0;
    // Four bytes of tree at 0xE8000 and one of text. This is an ASSERT because the iterators below
    // would run outside a shorter file.
    ASSERT_EQ(built.file.size(), at + 0xE8005u);
    EXPECT_EQ(std::string(built.file.begin() + at + 0x7FC0, built.file.begin() + at + 0x7FC4),
              "MORV");
    // Root: a filler leaf 127 on 0, the line-end leaf (10, "Z") on 1; the one
    // line is the bit 1.
    EXPECT_EQ(std::vector<uint8_t>(built.file.begin() + at + 0xE8000, built.file.end()),
              (std::vector<uint8_t>{0x00, 0xFF, 0x5A, 0x8A, 0x80}));
    // No `at` is added here: the offsets are the same with and without the header.
    EXPECT_EQ(built.text_start, 0xE8004u);
    EXPECT_EQ(built.line_offsets, std::vector<uint32_t>{0xE8004});
  }
}

struct refusal_case {
  const char* name;
  std::vector<std::string> lines;
  image_options options;
  const char* error;
};

image_options with(uint32_t length, bool header = false, const char* title = "MORV") {
  image_options o;
  o.file_length = length;
  o.copier_header = header;
  o.title = title;
  return o;
}

// A script of `n` lines that code to about `bytes` bytes each.
std::vector<std::string> noise(size_t n, size_t bytes) {
  std::vector<std::string> lines;
  // A fixed seed and unsigned wraparound give the same script on every run.
  uint32_t x = 12345;
  for (size_t i = 0; i < n; i++) {
    std::string line;
    for (size_t k = 0; k < bytes; k++) {
      x = x * 1103515245 + 12345;
      // The remainder is 0-94, so characters are 32-126: never a line end, never above 127.
      line += static_cast<char>(32 + (x >> 16) % 95);
    }
    lines.push_back(line);
  }
  return lines;
}

TEST(BuildImage, RefusesWhatKestrixCannotLoadAndSaysWhy) {
  // Each row breaks one rule, and the lengths sit right at the limits: a 512-byte header raises
  // the minimum from 950,272 to 950,784, so 950,783 is one short. The refused title has 22
  // characters for 21 bytes.
  const refusal_case cases[] = {
      {"not_7_bit",
       {"ok", "caf\xC3\xA9"},
       {},
       "script line 1: characters are 0-127, and 10 only ends a line"},
      {"line_end_inside_a_line",
       {"two\nlines"},
       {},
       "script line 0: characters are 0-127, and 10 only ends a line"},
      {"length_below_window",
       {"x"},
       with(950271),
       "a file length of 950,271 is outside 950,272..2,097,152, the lengths kestrix loads"},
      {"length_above_window",
       {"x"},
       with(2097153),
       "a file length of 2,097,153 is outside 950,272..2,097,152, the lengths kestrix loads"},
      {"huge_length",
       {"x"},
       with(0xFFFFFFFF),
       "a file length of 4,294,967,295 is outside 950,272..2,097,152, the lengths kestrix loads"},
      {"header_leaves_no_room_for_the_tree",
       {"x"},
       with(950783, true),
       "a file length of 950,783 is outside 950,784..2,097,152, the lengths kestrix loads with "
       "the code tree behind a copier header"},
      {"title_longer_than_its_field",
       {"x"},
       with(0, false, "MORVANE AND THE TIDE 2"),
       "the title \"MORVANE AND THE TIDE 2\" is longer than the 21 bytes of the SNES title field"},
      {"does_not_fit_the_length",
       {"no room for this"},
       with(TREE_OFFSET + 4),
       "the script needs a file of 950,308 bytes (32 bytes of code tree and 4 of text stream "
       "after the 950,272 before the tree), which does not fit in the file length of 950,276"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh image for each row, so that an empty file afterwards shows this refusal left nothing
    // behind.
    built_image built;
    std::string error;
    EXPECT_FALSE(build_image(c.lines, c.options, &built, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(built.file.empty());
  }
}

TEST(BuildImage, ScriptOverTwoMiBIsRefusedWithWhatItNeeds) {
  built_image built;
  std::string error;
  // 1,600,000 nearly random characters need about 6.6 bits each, some 1.3 million bytes, while
  // only 1,146,880 remain after the tree's offset.
  ASSERT_FALSE(build_image(noise(20000, 80), image_options{}, &built, &error));
  EXPECT_EQ(error.rfind("the script needs a file of ", 0), 0u) << error;
  EXPECT_NE(error.find("more than the 2,097,152 that an image may have"), std::string::npos)
      << error;
  // The largest title that fits, and the edges of the window, build.
  ASSERT_TRUE(build_image({"x"}, with(2097152, true, "MORVANE AND THE TIDE "), &built, &error))
      << error;
  // The requested length covers the whole file, copier header included.
  EXPECT_EQ(built.file.size(), 2097152u);
  std::string unused;
  // The smallest lengths leave no bytes for a tree, so only the option check can accept them; a
  // build would not fit.
  EXPECT_TRUE(check_options(with(950784, true), &unused));
  EXPECT_TRUE(check_options(with(950272), &unused));
}

}  // namespace
