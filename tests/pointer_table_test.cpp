#include "putback/pointer_table.h"

#include <gtest/gtest.h>

#include "base/wording.h"
#include "support.h"

namespace {

// Two lines move: line 0 from 0x0E8010 to 0x0E8020, line 1 from 0x0F8000
// (another LoROM bank) to 0x0F8100. The script ended at 0x0F8040.
const std::vector<uint32_t> OLD_STARTS = {0x0E8010, 0x0F8000};
const std::vector<uint32_t> NEW_STARTS = {0x0E8020, 0x0F8100};

struct planned {
  bool ok = false;
  std::vector<std::string> errors;
  pointer_counts counts;
};

// Plans `tables` over `image` and, when they check out, writes them in.
planned plan(const std::vector<pointer_table>& tables, std::vector<uint8_t>* image,
             const std::vector<uint32_t>& old_starts = OLD_STARTS,
             const std::vector<uint32_t>& new_starts = NEW_STARTS) {
  planned p;
  std::vector<pointer_write> writes;
  report found;
  line_moves lines{old_starts, new_starts, 0x0F8040};
  p.ok = plan_pointer_tables(tables, view_of(*image, 0), lines, &writes, &p.counts, &found);
  p.errors = found.error_lines();
  if (p.ok) apply_pointer_writes(writes, image->data());
  return p;
}

pointer_table table_of(const char* option) {
  pointer_table table;
  report found;
  EXPECT_TRUE(parse_pointer_table(option, &table, &found)) << found;
  return table;
}

struct map_case {
  const char* name;
  const char* option;           // the --pointer-table value, AT 0x100
  std::vector<uint8_t> before;  // the two entries
  std::vector<uint8_t> after;   // or empty: refused
  const char* error;            // the first error, when refused
  uint32_t unused = 0;          // entries that hold an unused value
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
    // 2-byte offsets from a BASE: the script's bank.
    {"two_bytes_offset_from_a_base",
     "0x100,1,2,offset,0x0E0000",
     {0x10, 0x80},
     {0x20, 0x80},
     nullptr},
    {"entry_holds_no_line_start",
     "0x100,2,3,lorom",
     {0x11, 0x80, 0x1D, 0x00, 0x80, 0x1F},
     {},
     "--pointer-table 0x100,2,3,lorom: entry 0 at 0x000100 holds 0x1D8011, which points 1 byte "
     "into line 0000; a put-back cannot keep a pointer inside a line"},
    {"entry_below_every_line",
     "0x100,1,3,offset,0x0E7000",
     {0x00, 0x00, 0x00},
     {},
     "--pointer-table 0x100,1,3,offset,0x0E7000: entry 0 at 0x000100 holds 0x000000, which is "
     "no line's start; the nearest is line 0000 at 0x0E8010"},
    // Unused slots: an entry holding an unused value is left as it is.
    {"unused_slots_left_as_they_are",
     "0x100,3,3,lorom,unused=0xFFFFFF,unused=0",
     {0xFF, 0xFF, 0xFF, 0x10, 0x80, 0x1D, 0x00, 0x00, 0x00},
     {0xFF, 0xFF, 0xFF, 0x20, 0x80, 0x1D, 0x00, 0x00, 0x00},
     nullptr,
     2},
    {"two_bytes_with_unused_slots",
     "0x100,3,2,offset,0x0E0000,unused=0xFFFF",
     {0xFF, 0xFF, 0x10, 0x80, 0xFF, 0xFF},
     {0xFF, 0xFF, 0x20, 0x80, 0xFF, 0xFF},
     nullptr,
     2},
    // A marker that repeats, not named: the refusal suggests unused=, and
    // names no nearest line for a value nowhere near the script.
    {"repeated_marker_suggests_unused",
     "0x100,3,3,lorom",
     {0x00, 0x00, 0x00, 0x10, 0x80, 0x1D, 0x00, 0x00, 0x00},
     {},
     "--pointer-table 0x100,3,3,lorom: entry 0 at 0x000100 holds 0x000000, which is no line's "
     "start; 2 entries hold it: if they mark unused slots, add ,unused=0x000000"},
    {"entry_far_from_the_script",
     "0x100,1,3,offset",
     {0x00, 0x10, 0x00},
     {},
     "--pointer-table 0x100,1,3,offset: entry 0 at 0x000100 holds 0x001000, which is no line's "
     "start"},
    {"entry_past_the_script",
     "0x100,1,3,offset",
     {0x50, 0x80, 0x0F},
     {},
     "--pointer-table 0x100,1,3,offset: entry 0 at 0x000100 holds 0x0F8050, which is no line's "
     "start; the nearest is line 0001 at 0x0F8000"},
};

class PointerTable : public testing::TestWithParam<map_case> {};

TEST_P(PointerTable, EachEntryIsCheckedAndRewrittenByItsMap) {
  const map_case& c = GetParam();
  std::vector<uint8_t> image(0x200, 0xEE);
  std::copy(c.before.begin(), c.before.end(), image.begin() + 0x100);
  pointer_table table = table_of(c.option);
  planned p = plan({table}, &image);
  std::vector<uint8_t> entries(image.data() + 0x100, image.data() + 0x100 + c.before.size());
  if (c.after.empty()) {
    EXPECT_FALSE(p.ok);
    ASSERT_FALSE(p.errors.empty());
    EXPECT_EQ(p.errors[0], c.error);
    EXPECT_EQ(entries, c.before) << "an entry was written although the table was refused";
  } else {
    EXPECT_TRUE(p.ok) << (p.errors.empty() ? "" : p.errors[0]);
    EXPECT_EQ(entries, c.after);
    EXPECT_EQ(p.counts.entries, table.count - c.unused);
  }
  EXPECT_EQ(image[0xFF], 0xEE);
  EXPECT_EQ(image[0x100 + c.before.size()], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(Maps, PointerTable, testing::ValuesIn(MAP_CASES), case_name<map_case>);

// A 2-byte entry cannot say that its line moved to another bank, and a
// value too wide for its entry is refused; neither is written.
TEST(PointerTable, ValueThatCannotBeHeldIsRefused) {
  std::vector<uint8_t> image(0x20, 0);
  image[0x10] = 0x10;  // 0x8010: line 0 at 0x0E8010, LoROM bank 0x1D, or offset 0x0E8010
  image[0x11] = 0x80;
  EXPECT_FALSE(plan({table_of("0x10,1,2,lorom")}, &image, {0x0E8010}, {0x0F0000}).ok);
  planned p = plan({table_of("0x10,1,2,offset")}, &image, {0x0E8010}, {0x1F0000});
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.errors,
            std::vector<std::string>{
                "--pointer-table 0x10,1,2,offset: entry 0 at 0x000010 holds 0x8010 (line 0000), "
                "whose new start 0x1F0000 it cannot hold in 2 bytes of the same bank"});
  EXPECT_EQ(image[0x10], 0x10);
}

// A marker in many slots: the hint of unused= comes once, at the first of
// them; the others name that entry.
TEST(PointerTable, RepeatedMarkerIsHintedOnce) {
  std::vector<uint8_t> image(0x200, 0xEE);
  const uint8_t entries[] = {0x10, 0x80, 0x1D, 0xFF, 0xFF, 0xFF,
                             0x00, 0x80, 0x1F, 0xFF, 0xFF, 0xFF};
  std::copy(std::begin(entries), std::end(entries), image.begin() + 0x100);
  planned p = plan({table_of("0x100,4,3,lorom")}, &image);
  EXPECT_EQ(p.errors,
            (std::vector<std::string>{
                "--pointer-table 0x100,4,3,lorom: entry 1 at 0x000103 holds 0xFFFFFF, which is no "
                "line's start; 2 entries hold it: if they mark unused slots, add ,unused=0xFFFFFF",
                "--pointer-table 0x100,4,3,lorom: entry 3 at 0x000109 holds 0xFFFFFF, which is no "
                "line's start, as entry 1 holds"}));
}

TEST(PointerTable, TablePastTheImageEndIsRefused) {
  std::vector<uint8_t> image(0x200, 0);
  planned p = plan({table_of("0x1F0,8,3,lorom")}, &image);
  EXPECT_EQ(p.errors, std::vector<std::string>{"--pointer-table 0x1F0,8,3,lorom: the table runs "
                                               "to 0x000208, past the image end at 0x000200"});
  // Ending at the image end exactly is inside it.
  std::vector<uint8_t> exact(0x1F6, 0);
  for (uint32_t at = 0x1F0; at < 0x1F6; at += 3) {
    exact[at] = 0x10, exact[at + 1] = 0x80, exact[at + 2] = 0x1D;
  }
  EXPECT_TRUE(plan({table_of("0x1F0,2,3,lorom")}, &exact).ok);
}

// Records of a pointer and other data: only the pointer's bytes change.
// Split arrays: each byte in its own array.
TEST(PointerTable, StridesAndSplitArraysRewriteOnlyTheirBytes) {
  std::vector<uint8_t> image(0x200, 0xEE);
  const uint8_t records[] = {0x00, 0x80, 0x1F, 0xA1, 0xA2, 0x10, 0x80, 0x1D, 0xB1, 0xB2};
  std::copy(std::begin(records), std::end(records), image.begin() + 0x100);
  const uint8_t lo[] = {0x10, 0x00}, hi[] = {0x80, 0x80}, bank[] = {0x1D, 0x1F};
  std::copy(std::begin(lo), std::end(lo), image.begin() + 0x180);
  std::copy(std::begin(hi), std::end(hi), image.begin() + 0x190);
  std::copy(std::begin(bank), std::end(bank), image.begin() + 0x1A0);
  pointer_table split;
  report found;
  ASSERT_TRUE(parse_pointer_split("0x180,0x190,0x1A0,2,lorom", &split, &found)) << found;
  planned p = plan({table_of("0x100,2,3,lorom,stride=5"), split}, &image);
  ASSERT_TRUE(p.ok) << p.errors[0];
  const uint8_t after[] = {0x00, 0x81, 0x1F, 0xA1, 0xA2, 0x20, 0x80, 0x1D, 0xB1, 0xB2};
  EXPECT_TRUE(std::equal(std::begin(after), std::end(after), image.begin() + 0x100));
  EXPECT_EQ(image[0x180], 0x20);
  EXPECT_EQ(image[0x181], 0x00);
  EXPECT_EQ(image[0x191], 0x81);
  EXPECT_EQ(image[0x1A0], 0x1D);
  EXPECT_EQ(p.counts.entries, 4u);
  EXPECT_EQ(p.counts.changed, 4u);
}

// The same table twice is one table; two that read the same bytes
// differently are both named, and nothing is written.
TEST(PointerTable, TableGivenTwiceIsWrittenOnceAndDisagreeingTablesAreRefused) {
  std::vector<uint8_t> image(0x200, 0xEE);
  const uint8_t entries[] = {0x10, 0x80, 0x1D, 0x00, 0x80, 0x1F};
  std::copy(std::begin(entries), std::end(entries), image.begin() + 0x100);
  std::vector<uint8_t> twice = image;
  planned p = plan({table_of("0x100,2,3,lorom"), table_of("0x100,2,3,lorom")}, &twice);
  ASSERT_TRUE(p.ok) << p.errors[0];
  EXPECT_EQ(p.counts.entries, 2u);
  EXPECT_EQ(twice[0x100], 0x20);  // 0x0E8020 once, not moved again from a value it wrote
  EXPECT_EQ(twice[0x104], 0x81);

  // Line 0's entry read as 3 bytes and as 2: each reading checks out alone.
  std::vector<uint8_t> before = image;
  p = plan({table_of("0x100,1,3,lorom"), table_of("0x100,1,2,lorom")}, &image);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.errors, std::vector<std::string>{
                          "--pointer-table 0x100,1,2,lorom and --pointer-table 0x100,1,3,lorom "
                          "both name the bytes at 0x000100, as entries that do not agree: give "
                          "only the right one"});
  EXPECT_EQ(image, before);
}

// A description under the wrong map: most entries would be line starts
// under another, and the message says which, first.
TEST(PointerTable, WrongMapIsNamedWithTheOneThatFits) {
  std::vector<uint8_t> image(0x200, 0);
  const uint8_t lorom[] = {0x10, 0x80, 0x1D, 0x00, 0x80, 0x1F};
  std::copy(std::begin(lorom), std::end(lorom), image.begin() + 0x100);
  planned p = plan({table_of("0x100,2,3,offset")}, &image);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.errors.front(),
            "--pointer-table 0x100,2,3,offset: 2 of its 2 entries are no line's start: these look "
            "like LoROM addresses: try lorom");
}

struct option_case {
  const char* name;
  const char* value;
  bool split;
  const char* error;  // nullptr: read
};

NAMED_CASE(option_case)

const option_case OPTION_CASES[] = {
    {"plain", "0x100,4,3,lorom", false, nullptr},
    {"with_base_and_stride", "0x100,4,2,offset,0x0E0000,stride=5", false, nullptr},
    {"bytes_1", "0x100,4,1,lorom", false, "BYTES: \"1\" is out of range: 2 to 4"},
    {"count_0", "0x100,0,3,lorom", false, "COUNT: \"0\" is out of range: 1 to 2,097,152"},
    {"sixth_field", "0x100,4,3,lorom,0,7", false,
     "write it as AT,COUNT,BYTES,MAP with ,BASE, ,stride=S and ,unused=V after it if need be"},
    {"stride_below_bytes", "0x100,4,3,lorom,stride=2", false,
     "stride=2 is less than the entries' 3 bytes"},
    {"unknown_map", "0x100,4,3,exhirom", false,
     "MAP \"exhirom\" is none of offset, lorom and hirom"},
    {"unused_values_after_the_stride", "0x100,4,3,lorom,stride=4,unused=0,unused=0xFFFFFF", false,
     nullptr},
    {"unused_too_wide", "0x100,4,2,lorom,unused=0x10000", false,
     "unused: \"0x10000\" is out of range: 0 to 65,535"},
    {"stride_twice", "0x100,4,2,lorom,stride=4,stride=4", false, "stride= is given twice"},
    {"split_without_bank", "0x100,0x200,4,lorom", true, nullptr},
    {"split_with_unused", "0x100,0x200,0x300,4,lorom,unused=0xFFFFFF", true, nullptr},
    {"split_with_bank_and_base", "0x100,0x200,0x300,4,hirom,0x10", true, nullptr},
    {"split_no_map", "0x100,0x200,4", true,
     "write it as LO,HI,COUNT,MAP or LO,HI,BANK,COUNT,MAP, with ,BASE and ,unused=V after it "
     "if need be"},
};

class PointerOption : public testing::TestWithParam<option_case> {};

TEST_P(PointerOption, IsReadOrRefusedWithWhatIsWrong) {
  const option_case& c = GetParam();
  pointer_table table;
  report found;
  bool read = c.split ? parse_pointer_split(c.value, &table, &found)
                      : parse_pointer_table(c.value, &table, &found);
  EXPECT_EQ(read, c.error == nullptr) << found;
  if (c.error != nullptr) {
    // Named as the command line names the option and its value.
    std::string option = c.split ? "--pointer-split: " : "--pointer-table: ";
    EXPECT_EQ(found.error_lines(),
              std::vector<std::string>{option + quoted(c.value) + ": " + c.error});
    return;
  }
  // What a plan writes of the table reads back as the same table.
  pointer_table again;
  std::string described = describe_table(table);
  ASSERT_TRUE(c.split ? parse_pointer_split(described, &again, &found)
                      : parse_pointer_table(described, &again, &found))
      << described << ": " << found;
  EXPECT_TRUE(std::equal(table.at, table.at + 3, again.at)) << described;
  EXPECT_EQ(again.count, table.count) << described;
  EXPECT_EQ(again.bytes, table.bytes) << described;
  EXPECT_EQ(again.stride, table.stride) << described;
  EXPECT_EQ(again.base, table.base) << described;
  EXPECT_EQ(again.unused, table.unused) << described;
}

INSTANTIATE_TEST_SUITE_P(Options, PointerOption, testing::ValuesIn(OPTION_CASES),
                         case_name<option_case>);

}  // namespace
