#include "rom_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ostream>

#include "support.h"

namespace {

struct length_case {
  const char* name;
  uint32_t file_length;
  bool header;
  const char* message;  // nullptr: loads
};

// Names the case in test listings instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const length_case& c) { return os << c.name; }

// Both ends of the window are accepted; the bound applies to the file, copier
// header included, and the length is tested before the title.
const length_case LENGTH_CASES[] = {
    {"empty", 0, false, "File too short"},
    {"one_below_minimum", 0xE7FFF, false, "File too short"},
    {"minimum", 0xE8000, false, nullptr},
    {"maximum", 0x200000, false, nullptr},
    {"one_above_maximum", 0x200001, false, "File too big"},
    {"maximum_image_behind_header", 0x200200, true, "File too big"},
    {"minimum_file_with_header", 0xE8000, true, nullptr},
};

class LoadLength : public testing::TestWithParam<length_case> {};

TEST_P(LoadLength, WindowIsInclusiveAndCheckedBeforeTitle) {
  const length_case& c = GetParam();
  std::vector<uint8_t> file(c.file_length, 0);
  if (c.file_length >= 0x8200) memcpy(&file[(c.header ? 0x200 : 0) + 0x7FC0], "Morv", 4);
  std::string path = scratch_path(std::string("len-") + c.name);
  write_file(path, file);
  rom_image image;
  const char* message = load_rom_image(path.c_str(), &image);
  if (c.message == nullptr) {
    ASSERT_EQ(message, nullptr);
    EXPECT_EQ(image.start, c.header ? 0x200u : 0u);
    EXPECT_EQ(image.length, c.file_length - image.start);
    release_rom_image(&image);
  } else {
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, c.message);
  }
  remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, LoadLength, testing::ValuesIn(LENGTH_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoadRomImage, TooShortFileWithoutTitleSaysTooShort) {
  std::string path = scratch_path("short-no-title");
  write_file(path, std::vector<uint8_t>(0x9000, 0xFF));
  rom_image image;
  EXPECT_STREQ(load_rom_image(path.c_str(), &image), "File too short");
}

TEST(LoadRomImage, MissingFileAndDirectoryAreOpenErrors) {
  rom_image image;
  EXPECT_STREQ(load_rom_image(scratch_path("no-such-file").c_str(), &image), "File open error");
  std::string dir = scratch_path("a-directory");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  EXPECT_STREQ(load_rom_image(dir.c_str(), &image), "File open error");
  rmdir(dir.c_str());
}

// 4 GiB + 1 MiB would wrap to 1 MiB, inside the window, in a 32-bit count.
TEST(LoadRomImage, LengthPast4GiBIsTooBigNotWrapped) {
  std::string path = scratch_path("sparse");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ftruncate(fileno(f), (int64_t{1} << 32) + (1 << 20)), 0);
  fclose(f);
  rom_image image;
  EXPECT_STREQ(load_rom_image(path.c_str(), &image), "File too big");
  remove(path.c_str());
}

struct title_case {
  const char* name;
  const char* bare;    // the four bytes at file offset 0x7FC0
  const char* behind;  // the four bytes at file offset 0x81C0
  const char* message;
  uint32_t start;
};

// Names the case in test listings instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const title_case& c) { return os << c.name; }

const title_case TITLE_CASES[] = {
    {"bare_upper", "MORV", "xxxx", nullptr, 0},
    {"bare_mixed", "Morv", "xxxx", nullptr, 0},
    {"behind_upper", "xxxx", "MORV", nullptr, 0x200},
    {"behind_mixed", "xxxx", "Morv", nullptr, 0x200},
    {"both_places_bare_wins", "Morv", "MORV", nullptr, 0},
    {"lower_case", "morv", "morv", "Bad ROM", 0},
    {"one_letter_off_bare", "MORv", "xxxx", "Bad ROM", 0},
    {"one_letter_off_behind", "xxxx", "mORV", "Bad ROM", 0},
    {"other_title", "MARV", "MOR ", "Bad ROM", 0},
};

class TitleTest : public testing::TestWithParam<title_case> {};

TEST_P(TitleTest, OnlyMORVOrMorvAtEitherPlace) {
  const title_case& c = GetParam();
  std::vector<uint8_t> file(0xE8000 + 0x200, 0);
  memcpy(&file[0x7FC0], c.bare, 4);
  memcpy(&file[0x81C0], c.behind, 4);
  rom_image image;
  const char* message = check_rom_title(file.data(), static_cast<uint32_t>(file.size()), &image);
  if (c.message != nullptr) {
    EXPECT_STREQ(message, c.message);
    return;
  }
  ASSERT_EQ(message, nullptr);
  EXPECT_EQ(image.buffer, file.data());
  EXPECT_EQ(image.start, c.start);
  EXPECT_EQ(image.length, file.size() - c.start);
}

INSTANTIATE_TEST_SUITE_P(Titles, TitleTest, testing::ValuesIn(TITLE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The loader's platform calls replaced, to reach failures and to count what
// it asks for.
struct fake {
  uint64_t length = 0xE8000;
  bool allocate_fails = false;
  size_t read_short_by = 0;
  int close_result = 0;
  int allocations = 0, reads = 0, closes = 0;
  size_t allocated = 0, requested = 0;
};
fake g_fake;
FILE* const FAKE_FILE = reinterpret_cast<FILE*>(&g_fake);

const file_ops FAKE_OPS = {
    [](const char*) { return FAKE_FILE; },
    [](FILE*) { return g_fake.length; },
    [](size_t size) -> void* {
      g_fake.allocations++;
      g_fake.allocated = size;
      return g_fake.allocate_fails ? nullptr : malloc(size);
    },
    [](void* buffer, size_t size, FILE*) {
      g_fake.reads++;
      g_fake.requested = size;
      memset(buffer, 0, size);
      memcpy(static_cast<uint8_t*>(buffer) + 0x7FC0, "MORV", 4);
      return size - g_fake.read_short_by;
    },
    [](FILE*) {
      g_fake.closes++;
      return g_fake.close_result;
    },
};

struct seam_case {
  const char* name;
  uint64_t length;
  bool allocate_fails;
  size_t read_short_by;
  int close_result;
  const char* message;
};

// Names the case in test listings instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const seam_case& c) { return os << c.name; }

const seam_case SEAM_CASES[] = {
    {"length_unknown", UINT64_MAX, false, 0, 0, "File too big"},
    {"no_memory", 0xE8000, true, 0, 0, "Memory error"},
    {"short_read", 0xE8000, false, 1, 0, "File read error"},
    {"short_read_and_close_fails", 0xE8000, false, 100, EOF, "File read error"},
    {"close_fails", 0xE8000, false, 0, EOF, "File close error"},
};

class LoaderSeam : public testing::TestWithParam<seam_case> {};

TEST_P(LoaderSeam, PlatformFailureGivesItsMessage) {
  const seam_case& c = GetParam();
  g_fake = fake{};
  g_fake.length = c.length;
  g_fake.allocate_fails = c.allocate_fails;
  g_fake.read_short_by = c.read_short_by;
  g_fake.close_result = c.close_result;
  rom_image image;
  EXPECT_STREQ(load_rom_image("any", &image, FAKE_OPS), c.message);
  EXPECT_EQ(g_fake.closes, 1);  // released quietly on the way out
}

INSTANTIATE_TEST_SUITE_P(Failures, LoaderSeam, testing::ValuesIn(SEAM_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoaderSeam, OneAllocationAndOneReadOfExactlyTheFileLength) {
  g_fake = fake{};
  g_fake.length = 0x123456;
  rom_image image;
  ASSERT_EQ(load_rom_image("any", &image, FAKE_OPS), nullptr);
  EXPECT_EQ(g_fake.allocations, 1);
  EXPECT_EQ(g_fake.allocated, 0x123456u);
  EXPECT_EQ(g_fake.reads, 1);
  EXPECT_EQ(g_fake.requested, 0x123456u);
  EXPECT_EQ(g_fake.closes, 1);
  EXPECT_EQ(image.length, 0x123456u);
  release_rom_image(&image);
  EXPECT_EQ(image.buffer, nullptr);
}

// The image start is an index into the one block: the block is freed from
// its first byte (the sanitizer build catches a free of buffer + 512).
TEST(LoadRomImage, ImageBehindHeaderSharesTheOneBuffer) {
  std::vector<uint8_t> file = blank_image(0x100000, true, "MORV");
  std::string path = scratch_path("header");
  write_file(path, file);
  rom_image image;
  ASSERT_EQ(load_rom_image(path.c_str(), &image), nullptr);
  EXPECT_EQ(image.start, 0x200u);
  EXPECT_EQ(image.length, 0x100000u);
  EXPECT_EQ(image_bytes(image, 0x7FC0, 4), image.buffer + 0x81C0);
  release_rom_image(&image);
  EXPECT_EQ(image.buffer, nullptr);
}

TEST(ImageBytes, RefusesAnyByteAtOrPastTheEnd) {
  std::vector<uint8_t> file(0x210, 0);
  rom_image image = view_of(file, 0x200);  // a 16-byte image
  EXPECT_EQ(image_bytes(image, 0, 16), file.data() + 0x200);
  EXPECT_EQ(image_bytes(image, 15, 1), file.data() + 0x20F);
  EXPECT_EQ(image_bytes(image, 16, 0), file.data() + 0x210);
  EXPECT_EQ(image_bytes(image, 16, 1), nullptr);
  EXPECT_EQ(image_bytes(image, 15, 2), nullptr);
  EXPECT_EQ(image_bytes(image, 0, 17), nullptr);
  EXPECT_EQ(image_bytes(image, uint64_t{1} << 32, 1), nullptr);
}

}  // namespace
