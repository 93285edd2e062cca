#include "putback/rom_checksum.h"

#include <gtest/gtest.h>

#include <random>

#include "code_tree.h"
#include "line_printer.h"
#include "putback/put_back.h"
#include "support.h"

namespace {

std::vector<std::string> script_lines() {
  std::vector<std::string> lines;
  for (int i = 0; i < 30; i++) lines.push_back("Lira: the bell rings " + std::to_string(i) + ".");
  return lines;
}

// A made image of `length` bytes (after the copier header, if any): the
// script over zeros, noise before it, the map bytes at 0x7FD5 and 0xFFD5,
// and noise again from `noise_after` on, so that the bytes past the largest
// power of two count.
std::vector<uint8_t> made_image(uint32_t length, bool header, uint8_t low_map, uint8_t high_map) {
  built_image built;
  report found;
  image_options options;
  options.copier_header = header;
  options.file_length = length + (header ? COPIER_HEADER_SIZE : 0);
  EXPECT_TRUE(build_image(script_lines(), options, &built, &found)) << found;
  std::vector<uint8_t> file = built.file;
  uint32_t start = header ? COPIER_HEADER_SIZE : 0;
  std::mt19937 rng(5);
  for (uint32_t i = 0; i < file.size(); i++) {
    uint32_t o = i - start;
    bool title = i >= start && o >= TITLE_OFFSET && o < TITLE_OFFSET + TITLE_SIZE;
    bool script = i >= start && o >= TREE_OFFSET && o < built.text_end + 0x1000;
    if (!title && !script) file[i] = static_cast<uint8_t>(rng());
  }
  file[start + 0x7FD5] = low_map;
  file[start + 0xFFD5] = high_map;
  return file;
}

std::vector<uint8_t> image_part(const std::vector<uint8_t>& file, uint32_t start) {
  return std::vector<uint8_t>(file.begin() + start, file.end());
}

uint16_t held_checksum(const std::vector<uint8_t>& file, uint32_t start, uint32_t header) {
  return static_cast<uint16_t>(file[start + header + 0x1E] | file[start + header + 0x1F] << 8);
}

struct size_case {
  const char* name;
  uint32_t length;
  bool header;
};

NAMED_CASE(size_case)

const size_case SIZES[] = {
    {"one_mib", 0x100000, false},
    {"just_past_the_smallest_image", 0xE9000, false},
    {"one_and_a_half_mib", 0x180000, false},
    {"the_largest_file_behind_a_copier_header", 0x1FFE00, true},
    {"an_odd_length_behind_a_copier_header", 0x1F0001, true},
};

class RomChecksum : public testing::TestWithParam<size_case> {};

// The image's sum, counted out to a power of two, with any matching pair:
// a checksum made so reads as right; a byte changed past the largest power
// of two, or in the copier header, is counted as many times as that part
// is, or not at all.
TEST_P(RomChecksum, SumsTheImageCountedOutToAPowerOfTwo) {
  const size_case& c = GetParam();
  uint32_t start = c.header ? COPIER_HEADER_SIZE : 0;
  std::vector<uint8_t> file = made_image(c.length, c.header, 0x20, 0x00);
  uint16_t judged = judged_checksum(image_part(file, start), LOROM_HEADER);
  put_checksum(&file, start, LOROM_HEADER, judged);
  rom_checksum read = read_rom_checksum(view_of(file, start));
  EXPECT_EQ(read.header, LOROM_HEADER);
  EXPECT_EQ(read.sum, judged);
  EXPECT_EQ(read.checksum, judged);
  EXPECT_TRUE(read.right());

  if (c.header) {
    file[100] ^= 0x5A;
    EXPECT_TRUE(read_rom_checksum(view_of(file, start)).right()) << "the copier header counted";
  }
  uint32_t power = 1;
  while (power * 2 <= c.length) power *= 2;
  file[start + (power == c.length ? power - 1 : power + 16)] ^= 0x01;
  read = read_rom_checksum(view_of(file, start));
  EXPECT_FALSE(read.right());
  EXPECT_EQ(read.sum, judged_checksum(image_part(file, start), LOROM_HEADER));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RomChecksum, testing::ValuesIn(SIZES), case_name<size_case>);

struct put_case {
  const char* name;
  uint32_t length;
  bool header;
  uint8_t low_map, high_map;  // at 0x7FD5 and 0xFFD5
  uint32_t where;             // the header the checksum lives in
  bool right;                 // the original's checksum is right
  bool keep;                  // --keep-checksum
};

NAMED_CASE(put_case)

const put_case PUTS[] = {
    {"right_lorom", 0x100000, false, 0x20, 0x00, LOROM_HEADER, true, false},
    {"right_fast_lorom_odd_length_copier_header", 0xF0001, true, 0x30, 0x21, LOROM_HEADER, true,
     false},
    {"right_hirom", 0x180000, false, 0x00, 0x21, HIROM_HEADER, true, false},
    {"right_fast_hirom", 0x100000, true, 0xFF, 0x31, HIROM_HEADER, true, false},
    {"no_map_byte_at_all", 0xE9001, false, 0x00, 0x00, LOROM_HEADER, true, false},
    {"wrong_already", 0x100000, false, 0x20, 0x00, LOROM_HEADER, false, false},
    {"wrong_already_hirom", 0x100000, false, 0x00, 0x35, HIROM_HEADER, false, false},
    {"kept", 0x100000, false, 0x20, 0x00, LOROM_HEADER, true, true},
};

class PutBackChecksum : public testing::TestWithParam<put_case> {};

// After a put-back the checksum is the new image's where the original's was
// right, in the header the image's own map bytes place; it is left where
// it was wrong or --keep-checksum says so; the summary says which, and no
// other byte differs from a put-back that leaves it.
TEST_P(PutBackChecksum, IsWrittenWhereItWasRightAndOtherwiseLeft) {
  const put_case& c = GetParam();
  uint32_t start = c.header ? COPIER_HEADER_SIZE : 0;
  std::vector<uint8_t> original = made_image(c.length, c.header, c.low_map, c.high_map);
  uint16_t judged = judged_checksum(image_part(original, start), c.where);
  uint16_t held = c.right ? judged : static_cast<uint16_t>(judged + 1);
  put_checksum(&original, start, c.where, held);

  rom_image view = view_of(original, start);
  uint32_t text_start = 0;
  reason_text reason;
  ASSERT_EQ(find_text_start(view, &text_start, &reason), nullptr);
  std::string dump = capture([&](FILE* out) {
    fputs(DUMP_BANNER, out);
    print_lines(view, TREE_OFFSET, text_start, 29, out);
  });
  dump.replace(dump.find("the bell rings 4."), 17, "the bell.");
  auto put = [&](bool keep, bool dry_run) {
    put_back_request request = request_for(dump, original);
    request.options.keep_checksum = keep;
    request.dry_run = dry_run;
    put_back_result result;
    EXPECT_TRUE(put_back(std::move(request), &result))
        << testing::PrintToString(result.found.error_lines());
    return result;
  };
  put_back_result result = put(c.keep, false);
  ASSERT_FALSE(result.image.empty());
  const std::string place = c.where == LOROM_HEADER ? "0x7FDC-0x7FDF" : "0xFFDC-0xFFDF";
  uint16_t now = judged_checksum(image_part(result.image, start), c.where);
  std::string held_text = hex_text(held).substr(4);
  auto four = [](uint16_t v) {
    char text[8];
    snprintf(text, sizeof text, "0x%04X", v);
    return std::string(text);
  };
  std::string summary;
  if (c.keep) {
    summary = "the ROM header's checksum, at " + place +
              ", left as it was (--keep-checksum): " + four(held) + " (complement " +
              four(held ^ 0xFFFF) + "), where the new image sums to " + four(now);
  } else if (!c.right) {
    summary = "the ROM header's checksum, at " + place +
              ", was wrong in rom.smc already: " + four(held) + " (complement " +
              four(held ^ 0xFFFF) + "), where it sums to " + four(judged) + "; left as it was";
  } else {
    summary = "the ROM header's checksum, at " + place +
              ", was right in rom.smc and is written for the new image: " + four(now) +
              " (complement " + four(now ^ 0xFFFF) + ")";
  }
  EXPECT_EQ(result.summary.back(), summary);
  EXPECT_NE(now, held) << "the put-back changed nothing the sum sees";
  EXPECT_EQ(held_checksum(result.image, start, c.where), c.right && !c.keep ? now : held);
  uint32_t other = c.where == LOROM_HEADER ? HIROM_HEADER : LOROM_HEADER;
  EXPECT_EQ(held_checksum(result.image, start, other), held_checksum(original, start, other));

  put_back_result left = put(true, false);
  size_t differ = 0;
  for (size_t i = 0; i < left.image.size(); i++) {
    bool pair = i >= start + c.where + 0x1C && i < start + c.where + 0x20;
    if (!pair) differ += left.image[i] != result.image[i];
  }
  EXPECT_EQ(differ, 0u);
  if (c.right && !c.keep) {
    put_back_result dry = put(false, true);
    EXPECT_NE(dry.summary.back().find(" and would be written for the new image: "),
              std::string::npos)
        << dry.summary.back();
  }
}

INSTANTIATE_TEST_SUITE_P(Puts, PutBackChecksum, testing::ValuesIn(PUTS), case_name<put_case>);

}  // namespace
