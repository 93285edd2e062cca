#include "image_builder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "code_tree.h"
#include "line_printer.h"
#include "support.h"

namespace {

// What kestrix's own decoder makes of a built image, all lines.
std::string decode(built_image& built, bool header) {
  rom_image image = view_of(built.file, header ? 0x200 : 0);
  uint32_t text_start = 0;
  if (find_text_start(image, &text_start) != nullptr) return "no text start";
  EXPECT_EQ(text_start, built.text_start);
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
      EXPECT_EQ(out, expected_dump(lines, built.line_offsets, lines.size()).substr(strlen(BANNER)));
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
  EXPECT_LT(a.text_end - a.text_start, b.text_end - b.text_start);
  for (built_image* built : {&a, &b}) {
    std::vector<std::string> back;
    ASSERT_TRUE(parse_script(decode(*built, false), true, &back, &error)) << error;
    EXPECT_EQ(back, lines);
  }
}

TEST(BuildImage, ScriptOfEmptyLinesStillHasATwoLeafRoot) {
  std::vector<std::string> lines(3, "");
  built_image built;
  std::string error;
  ASSERT_TRUE(build_image(lines, image_options{}, &built, &error)) << error;
  EXPECT_EQ(built.text_start, TREE_OFFSET + 4);
  EXPECT_EQ(decode(built, false),
            expected_dump(lines, built.line_offsets, 3).substr(strlen(BANNER)));
}

TEST(BuildImage, RefusesWhatTheFormatCannotHold) {
  built_image built;
  std::string error;
  EXPECT_FALSE(build_image({"caf\xC3\xA9"}, image_options{}, &built, &error));
  EXPECT_FALSE(build_image({"two\nlines"}, image_options{}, &built, &error));
  image_options tight;
  tight.file_length = TREE_OFFSET + 4;
  EXPECT_FALSE(build_image({"no room for this"}, tight, &built, &error));
}

TEST(ParseScript, ReadsTheNotationKestrixPrints) {
  std::vector<std::string> lines;
  std::string error;
  ASSERT_TRUE(parse_script("a{001}b{031}\n{}{10}{010}{032}\r\n\nlast", false, &lines, &error));
  EXPECT_EQ(lines, (std::vector<std::string>{"a\x01"
                                             "b\x1F",
                                             "{}{10}{010}{032}", "", "last"}));
  EXPECT_FALSE(parse_script("\xFF\n", false, &lines, &error));
}

TEST(ParseScript, FramedReadsADumpAndSkipsTheBanner) {
  std::vector<std::string> lines;
  std::string error;
  ASSERT_TRUE(
      parse_script("KESTRIX - Morvane SNES text extractor\r\n\r\n[0000][0x0E8008][A]B]\r\n"
                   "[10000][0x1FFFFF][{002}]\r\n[0002][0x0E800A][]\r\n",
                   true, &lines, &error));
  EXPECT_EQ(lines, (std::vector<std::string>{"A]B", "\x02", ""}));
}

}  // namespace
