#include "pointer_table.h"

#include <gtest/gtest.h>

#include "support.h"

namespace {

// Two lines move: line 0 from 0x0E8010 to 0x0E8020, line 1 from 0x0F8000
// (another LoROM bank) to 0x0F8100.
const std::vector<uint32_t> OLD_STARTS = {0x0E8010, 0x0F8000};
const std::vector<uint32_t> NEW_STARTS = {0x0E8020, 0x0F8100};

struct map_case {
  const char* name;
  const char* option;           // the --pointer-table value, AT 0x100
  std::vector<uint8_t> before;  // the two entries
  std::vector<uint8_t> after;   // or empty: refused
  const char* error;            // the first error, when refused
};

NAMED_CASE(map_case)

const map_case MAP_CASES[] = {
    {"offset_4_bytes",
     "0x100,2,4,offset",
     {0x10, 0x80, 0x0E, 0, 0x00, 0x80, 0x0F, 0},
     {0x20, 0x80, 0x0E, 0, 0x00, 0x81, 0x0F, 0},
     nullptr},
    {"offset_with_base",
     "0x100,2,3,offset,0x0E0000",
     {0x10, 0x80, 0x00, 0x00, 0x80, 0x01},
     {0x20, 0x80, 0x00, 0x00, 0x81, 0x01},
     nullptr},
    // LoROM: 0x0E8010 is bank 0x1D, address 0x8010; 0x0F8000 bank 0x1F, 0x8000.
    {"lorom_in_any_order",
     "0x100,2,3,lorom",
     {0x00, 0x80, 0x1F, 0x10, 0x80, 0x1D},
     {0x00, 0x81, 0x1F, 0x20, 0x80, 0x1D},
     nullptr},
    {"lorom_fast_mirror_kept",
     "0x100,2,3,lorom",
     {0x10, 0x80, 0x9D, 0x00, 0x80, 0x1F},
     {0x20, 0x80, 0x9D, 0x00, 0x81, 0x1F},
     nullptr},
    // HiROM: 0xC00000 | o, the second entry in the slow mirror 0x4F.
    {"hirom",
     "0x100,2,4,hirom",
     {0x10, 0x80, 0xCE, 0, 0x00, 0x80, 0x4F, 0},
     {0x20, 0x80, 0xCE, 0, 0x00, 0x81, 0x4F, 0},
     nullptr},
    {"two_bytes_same_bank", "0x100,1,2,lorom", {0x10, 0x80}, {0x20, 0x80}, nullptr},
    {"entry_holds_no_line_start",
     "0x100,2,3,lorom",
     {0x11, 0x80, 0x1D, 0x00, 0x80, 0x1F},
     {},
     "--pointer-table 0x100,2,3,lorom: entry 0 at 0x000100 holds 0x1D8011, which is no line's "
     "start; the nearest is line 0000 at 0x0E8010"},
    {"entry_below_every_line",
     "0x100,1,3,offset,0x0E8015",
     {0x00, 0x00, 0x00},
     {},
     "--pointer-table 0x100,1,3,offset,0x0E8015: entry 0 at 0x000100 holds 0x000000, which is "
     "no line's start; the nearest is line 0000 at 0x0E8010"},
};

class PointerTable : public testing::TestWithParam<map_case> {};

TEST_P(PointerTable, EachEntryIsCheckedAndRewrittenByItsMap) {
  const map_case& c = GetParam();
  pointer_table table;
  std::string error;
  ASSERT_TRUE(parse_pointer_table(c.option, &table, &error)) << error;
  std::vector<uint8_t> image(0x200, 0xEE);
  std::copy(c.before.begin(), c.before.end(), image.begin() + 0x100);
  std::vector<std::string> errors;
  uint32_t rewritten = 0;
  bool ok = rewrite_pointer_table(table, OLD_STARTS, NEW_STARTS, image.data(),
                                  static_cast<uint32_t>(image.size()), &rewritten, &errors);
  std::vector<uint8_t> entries(image.data() + 0x100, image.data() + 0x100 + c.before.size());
  if (c.after.empty()) {
    EXPECT_FALSE(ok);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], c.error);
    EXPECT_EQ(entries, c.before) << "an entry was written although the table was refused";
  } else {
    EXPECT_TRUE(ok) << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(entries, c.after);
    EXPECT_EQ(rewritten, table.count);
  }
  EXPECT_EQ(image[0xFF], 0xEE);
  EXPECT_EQ(image[0x100 + c.before.size()], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(Maps, PointerTable, testing::ValuesIn(MAP_CASES), case_name<map_case>);

// A 2-byte entry cannot say that its line moved to another bank, and a
// value too wide for its entry is refused; neither is written.
TEST(PointerTable, ValueThatCannotBeHeldIsRefused) {
  pointer_table two, narrow;
  std::string error;
  ASSERT_TRUE(parse_pointer_table("0x10,1,2,lorom", &two, &error));
  ASSERT_TRUE(parse_pointer_table("0x10,1,2,offset", &narrow, &error));
  std::vector<uint8_t> image(0x20, 0);
  image[0x10] = 0x10;  // 0x8010: line 0 at 0x0E8010, LoROM bank 0x1D, or offset 0x0E8010
  image[0x11] = 0x80;
  std::vector<std::string> errors;
  uint32_t rewritten = 0;
  EXPECT_FALSE(
      rewrite_pointer_table(two, {0x0E8010}, {0x0F0000}, image.data(), 0x20, &rewritten, &errors));
  EXPECT_FALSE(rewrite_pointer_table(narrow, {0x0E8010}, {0x1F0000}, image.data(), 0x20, &rewritten,
                                     &errors));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1],
            "--pointer-table 0x10,1,2,offset: entry 0 at 0x000010 holds 0x8010 (line 0000), whose "
            "new start 0x1F0000 it cannot hold in 2 bytes of the same bank");
  EXPECT_EQ(image[0x10], 0x10);
}

TEST(PointerTable, TablePastTheImageEndIsRefused) {
  pointer_table table;
  std::string error;
  ASSERT_TRUE(parse_pointer_table("0x1F0,8,3,lorom", &table, &error));
  std::vector<uint8_t> image(0x200, 0);
  std::vector<std::string> errors;
  uint32_t rewritten = 0;
  EXPECT_FALSE(rewrite_pointer_table(table, OLD_STARTS, NEW_STARTS, image.data(), 0x200, &rewritten,
                                     &errors));
  EXPECT_EQ(errors, std::vector<std::string>{"--pointer-table 0x1F0,8,3,lorom: the table runs to "
                                             "0x000208, past the image end at 0x000200"});
}

}  // namespace
