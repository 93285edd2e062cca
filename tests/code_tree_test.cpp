#include "code_tree.h"

#include <gtest/gtest.h>

#include <ostream>

#include "support.h"

namespace {

struct scan_case {
  const char* name;
  uint32_t image_length;
  bool header;
  std::vector<uint16_t> words;  // from TREE_OFFSET, as far as they fit
  uint32_t text_start;          // 0: "Input past end of file"
};

NAMED_CASE(scan_case)

const uint16_t A = leaf('A'), B = leaf('B');

const scan_case SCAN_CASES[] = {
    {"image_ends_at_tree", 0xE8000, false, {}, 0},
    {"image_ends_inside_first_node", 0xE8003, false, {A, A}, 0},
    {"header_image_ends_inside_first_node", 0xE8003, true, {A, A}, 0},
    {"header_image_room_for_one_node", 0xE8004, true, {A, B}, 0xE8004},
    {"root_of_two_leaves", 0x100000, false, {A, B}, 0xE8004},
    {"breadth_first", 0x100000, false, {ref(4), ref(8), A, B, A, B}, 0xE800C},
    {"depth_first", 0x100000, false, {ref(4), A, B, ref(8), A, B}, 0xE800C},
    {"depth_first_behind_header", 0x100000, true, {ref(4), A, B, ref(8), A, B}, 0xE800C},
    {"table_ends_at_image_end", 0xE800C, false, {ref(4), ref(8), A, B, A, B}, 0xE800C},
    {"table_open_at_image_end", 0xE800C, false, {ref(4), ref(8), A, B, ref(12), B}, 0},
    {"references_only", 0xE8100, false, std::vector<uint16_t>(128, ref(4)), 0},
    // A node stored before the node referring to it ends the scan early.
    {"child_before_referrer", 0x100000, false, {ref(8), A, A, B, ref(4), B}, 0xE8008},
    {"word_0000_is_a_reference", 0x100000, false, {0x0000, A, A, B}, 0xE8008},
    {"word_8000_is_a_leaf", 0x100000, false, {0x8000, 0x8000}, 0xE8004},
    // Only bit 15 counts: a reference's value changes nothing.
    {"odd_and_far_references", 0x100000, false, {ref(0x7FFF), A, ref(3), B, A, A}, 0xE800C},
};

class FindTextStart : public testing::TestWithParam<scan_case> {};

TEST_P(FindTextStart, StopsAfterTheLastNodeOrAtTheImageEnd) {
  const scan_case& c = GetParam();
  uint32_t start = c.header ? 0x200 : 0;
  std::vector<uint8_t> file = blank_image(c.image_length, c.header, "MORV");
  std::vector<uint16_t> words = c.words;
  words.resize(std::min<size_t>(words.size(), (c.image_length - TREE_OFFSET) / 2));
  put_words(&file, start, TREE_OFFSET, words);
  rom_image image = view_of(file, start);
  uint32_t text_start = 0;
  reason_text reason;
  const char* message = find_text_start(image, &text_start, &reason);
  if (c.text_start == 0) {
    EXPECT_STREQ(message, "Input past end of file");
  } else {
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(text_start, c.text_start);
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, FindTextStart, testing::ValuesIn(SCAN_CASES),
                         case_name<scan_case>);

TEST(FindTextStart, ImageShorterThanTreeOffsetBehindHeader) {
  // 950,272 bytes with the title behind a copier header: the image is
  // 949,760 bytes and ends before the tree would begin.
  std::vector<uint8_t> file = blank_image(0xE8000 - 0x200, true, "Morv");
  rom_image image = view_of(file, 0x200);
  uint32_t text_start = 0;
  reason_text reason;
  EXPECT_STREQ(find_text_start(image, &text_start, &reason), "Input past end of file");
  EXPECT_STREQ(reason.text,
               "the image ends at 0x0E7E00, before the code tree table, due at 0x0E8000");
}

TEST(FindTextStart, ImageEndingInsideTheTableSaysWhere) {
  std::vector<uint8_t> file = blank_image(0xE8006, false, "MORV");
  put_words(&file, 0, TREE_OFFSET, {ref(4), leaf('A')});
  rom_image image = view_of(file, 0);
  uint32_t text_start = 0;
  reason_text reason;
  EXPECT_STREQ(find_text_start(image, &text_start, &reason), "Input past end of file");
  EXPECT_STREQ(reason.text,
               "the image ends at 0x0E8006, before the end of the code tree table that begins at "
               "0x0E8000");
}

// The image's end is the view's, not the buffer's: a node whose last byte
// lies one past it is not read, though the buffer holds that byte (a read
// past the view would find a whole root of two leaves). And the end is
// named as an image offset, behind a copier header too.
TEST(FindTextStart, ImageEndingInsideTheRootsSecondWordIsNotReadPast) {
  for (bool header : {false, true}) {
    SCOPED_TRACE(header ? "behind a copier header" : "bare");
    uint32_t start = header ? 0x200 : 0;
    std::vector<uint8_t> file = blank_image(0xE8004, header, "MORV");
    put_words(&file, start, TREE_OFFSET, {leaf('A'), leaf(10)});
    rom_image image{file.data(), start, 0xE8003};  // the buffer runs one byte on
    uint32_t text_start = 0;
    reason_text reason;
    EXPECT_STREQ(find_text_start(image, &text_start, &reason), "Input past end of file");
    EXPECT_STREQ(reason.text,
                 "the image ends at 0x0E8003, before the end of the code tree table that begins "
                 "at 0x0E8000");
  }
}

struct word_case {
  uint16_t word;
  bool leaf;
  uint32_t child;
  unsigned first, second;
};

TEST(TreeWord, FieldsAndTheMeaninglessBit7) {
  const word_case cases[] = {
      {0x0000, false, 0, 0, 0},         {0x7FFC, false, 0x7FFC, 0, 0},
      {0x8000, true, 0, 0, 0},          {0xC15A, true, 0x415A, 'A', 'Z'},
      {0xC1DA, true, 0x41DA, 'A', 'Z'}, {0x8A5A, true, 0x0A5A, 10, 'Z'},
      {0xFFFF, true, 0x7FFF, 127, 127},
  };
  for (const word_case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(is_leaf(c.word), c.leaf);
    EXPECT_EQ(child_offset(c.word), c.child);
    if (c.leaf) {
      EXPECT_EQ(first_char(c.word), c.first);
      EXPECT_EQ(second_char(c.word), c.second);
    }
  }
}

TEST(ChildWord, ReadsLittleEndianWordsAndNothingPastTheImage) {
  std::vector<uint8_t> file = blank_image(0xE8006, false, "MORV");
  put_bytes(&file, 0, TREE_OFFSET, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A});
  rom_image image = view_of(file, 0);
  uint16_t w = 0;
  ASSERT_TRUE(child_word(image, TREE_OFFSET, 0, 0, &w));
  EXPECT_EQ(w, 0x1234);
  ASSERT_TRUE(child_word(image, TREE_OFFSET, 0, 1, &w));
  EXPECT_EQ(w, 0x5678);
  ASSERT_TRUE(child_word(image, TREE_OFFSET, 2, 1, &w));  // unscaled: node offset 2
  EXPECT_EQ(w, 0x9ABC);
  EXPECT_FALSE(child_word(image, TREE_OFFSET, 4, 1, &w));  // would end past the image
  EXPECT_FALSE(child_word(image, TREE_OFFSET, 3, 1, &w));  // its second byte lies past
}

}  // namespace
