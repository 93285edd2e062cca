#include "rom_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "platform.h"
#include "support.h"

namespace {

struct length_case {
  const char* name;
  uint32_t file_length;
  bool header;
  const char* message;  // nullptr: loads
};

NAMED_CASE(length_case)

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
  write_scratch(path, file);
  rom_file loaded;
  reason_text reason;
  const char* message = load_rom_image(path.c_str(), &loaded, &reason, platform_file_ops);
  if (c.message == nullptr) {
    ASSERT_EQ(message, nullptr) << reason.text;
    EXPECT_EQ(loaded.image().start, c.header ? 0x200u : 0u);
    EXPECT_EQ(loaded.image().length, c.file_length - loaded.image().start);
  } else {
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, c.message);
    EXPECT_EQ(loaded.image().buffer, nullptr);
  }
  remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, LoadLength, testing::ValuesIn(LENGTH_CASES),
                         case_name<length_case>);

struct reason_case {
  uint64_t length;
  const char* message;
  const char* reason;
};

TEST(CheckFileLength, SaysBothSizesInPlainWords) {
  const reason_case cases[] = {
      {0, "File too short", "0 bytes, fewer than the 950,272 that an image must have"},
      {1, "File too short", "1 byte, fewer than the 950,272 that an image must have"},
      {950271, "File too short", "950,271 bytes, fewer than the 950,272 that an image must have"},
      {2097665, "File too big", "2,097,665 bytes, more than the 2,097,152 that an image may have"},
      {UINT64_MAX, "File too big", "its length cannot be told"},
  };
  for (const reason_case& c : cases) {
    reason_text reason;
    EXPECT_STREQ(check_file_length(c.length, &reason), c.message) << c.length;
    EXPECT_STREQ(reason.text, c.reason);
  }
  reason_text reason;
  EXPECT_EQ(check_file_length(950272, &reason), nullptr);
  EXPECT_EQ(check_file_length(2097152, &reason), nullptr);
}

TEST(LoadRomImage, TooShortFileWithoutTitleSaysTooShort) {
  std::string path = scratch_path("short-no-title");
  write_scratch(path, std::vector<uint8_t>(0x9000, 0xFF));
  rom_file loaded;
  reason_text reason;
  EXPECT_STREQ(load_rom_image(path.c_str(), &loaded, &reason, platform_file_ops), "File too short");
}

TEST(LoadRomImage, MissingFileAndDirectoryAreOpenErrorsWithTheSystemsReason) {
  rom_file loaded;
  reason_text reason;
  EXPECT_STREQ(
      load_rom_image(scratch_path("no-such-file").c_str(), &loaded, &reason, platform_file_ops),
      "File open error");
  EXPECT_STREQ(reason.text, "No such file or directory");
  std::string dir = scratch_path("a-directory");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  EXPECT_STREQ(load_rom_image(dir.c_str(), &loaded, &reason, platform_file_ops), "File open error");
  EXPECT_STREQ(reason.text, "Is a directory");
  rmdir(dir.c_str());
}

// 4 GiB + 1 MiB would wrap to 1 MiB, inside the window, in a 32-bit count.
TEST(LoadRomImage, LengthPast4GiBIsTooBigNotWrapped) {
  std::string path = scratch_path("sparse");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ftruncate(fileno(f), (int64_t{1} << 32) + (1 << 20)), 0);
  fclose(f);
  rom_file loaded;
  reason_text reason;
  EXPECT_STREQ(load_rom_image(path.c_str(), &loaded, &reason, platform_file_ops), "File too big");
  EXPECT_STREQ(reason.text, "4,296,015,872 bytes, more than the 2,097,152 that an image may have");
  remove(path.c_str());
}

const char* const NOT_REGULAR =
    "not a regular file, so its length cannot be told; give the path of the image file";

// A pipe, a FIFO or a device has no length that fstat can tell (it says 0):
// such a path is refused unread, and opening it must not wait for a writer.
TEST(LoadRomImage, PipesFifosAndDevicesAreTooBigAndNeverRead) {
  std::string fifo = scratch_path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A pipe whose writer holds more than an image and never closes.
  std::vector<uint8_t> image = blank_image(0xE8000, false, "MORV");
  ASSERT_EQ(write(fds[1], image.data(), 4096), 4096);
  std::string pipe_path = "/dev/fd/" + std::to_string(fds[0]);
  for (const std::string& path :
       {fifo, pipe_path, std::string("/dev/null"), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    rom_file loaded;
    reason_text reason;
    EXPECT_STREQ(load_rom_image(path.c_str(), &loaded, &reason, platform_file_ops), "File too big");
    EXPECT_STREQ(reason.text, NOT_REGULAR);
  }
  char first = 0;
  EXPECT_EQ(read(fds[0], &first, 1), 1);  // the loader took nothing from the pipe
  close(fds[0]);
  close(fds[1]);
  remove(fifo.c_str());
}

TEST(LoadRomImage, SymbolicLinkToAnImageLoadsAsTheImage) {
  std::string path = scratch_path("target.smc");
  write_scratch(path, blank_image(0xE8000, true, "MORV"));
  std::string link = scratch_path("link.smc");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  rom_file loaded;
  reason_text reason;
  ASSERT_EQ(load_rom_image(link.c_str(), &loaded, &reason, platform_file_ops), nullptr)
      << reason.text;
  EXPECT_EQ(loaded.image().start, 0x200u);
  EXPECT_EQ(loaded.image().length, 0xE8000u);
  remove(link.c_str());
  remove(path.c_str());
}

struct title_case {
  const char* name;
  const char* bare;    // the four bytes at file offset 0x7FC0
  const char* behind;  // the four bytes at file offset 0x81C0
  const char* message;
  uint32_t start;
};

NAMED_CASE(title_case)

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
  reason_text reason;
  const char* message =
      check_rom_title(file.data(), static_cast<uint32_t>(file.size()), &image, &reason);
  if (c.message != nullptr) {
    EXPECT_STREQ(message, c.message);
    EXPECT_STREQ(reason.text,
                 "no \"MORV\" or \"Morv\" title at 0x7FC0, bare or behind a copier header");
    return;
  }
  ASSERT_EQ(message, nullptr);
  EXPECT_EQ(image.buffer, file.data());
  EXPECT_EQ(image.start, c.start);
  EXPECT_EQ(image.length, file.size() - c.start);
}

INSTANTIATE_TEST_SUITE_P(Titles, TitleTest, testing::ValuesIn(TITLE_CASES), case_name<title_case>);

// The loader's platform calls replaced, to reach failures and to count what
// it asks for and gives back.
struct fake {
  uint64_t length = 0xE8000;
  file_kind what = file_kind::regular;
  bool open_fails = false;
  bool allocate_fails = false;
  size_t read_short_by = 0;
  int read_errno = 0;
  int close_result = 0;
  int allocations = 0, releases = 0, reads = 0, closes = 0;
  size_t allocated = 0, requested = 0;
  void* block = nullptr;
  void* released = nullptr;

  // The calls, each with this fake as its context.
  file_ops ops() {
    return {this,
            [](void* c, const char*) {
              errno = EACCES;
              return of(c)->open_fails ? nullptr : static_cast<FILE*>(c);
            },
            [](void* c, FILE*, uint64_t* n) {
              *n = of(c)->length;
              return of(c)->what;
            },
            [](void* c, size_t size) {
              fake* f = of(c);
              f->allocations++;
              f->allocated = size;
              f->block = f->allocate_fails ? nullptr : malloc(size);
              return f->block;
            },
            [](void* c, void* b) {
              of(c)->releases++;
              of(c)->released = b;
              free(b);
            },
            [](void* c, void* buffer, size_t size, FILE*) {
              fake* f = of(c);
              f->reads++;
              f->requested = size;
              memset(buffer, 0, size);
              memcpy(static_cast<uint8_t*>(buffer) + 0x81C0, "MORV", 4);  // behind a copier header
              errno = f->read_errno;
              return size - f->read_short_by;
            },
            [](void* c, FILE*) {
              of(c)->closes++;
              errno = EIO;
              return of(c)->close_result;
            }};
  }
  static fake* of(void* context) { return static_cast<fake*>(context); }
};

struct seam_case {
  const char* name;
  void (*set)(fake*);
  const char* message;
  const char* reason;
  int releases;  // of the block; 0 when none was allocated
};

NAMED_CASE(seam_case)

const seam_case SEAM_CASES[] = {
    {"open_refused", [](fake* f) { f->open_fails = true; }, "File open error", "Permission denied",
     0},
    {"directory", [](fake* f) { f->what = file_kind::directory; }, "File open error",
     "Is a directory", 0},
    {"not_a_regular_file", [](fake* f) { f->what = file_kind::other; }, "File too big", NOT_REGULAR,
     0},
    {"length_unknown", [](fake* f) { f->length = UINT64_MAX; }, "File too big",
     "its length cannot be told", 0},
    {"no_memory", [](fake* f) { f->allocate_fails = true; }, "Memory error",
     "no memory for a buffer of 950,272 bytes", 0},
    {"file_ended_early", [](fake* f) { f->read_short_by = 1; }, "File read error",
     "read 950,271 of its 950,272 bytes, then it ended", 1},
    {"read_failed",
     [](fake* f) {
       f->read_short_by = 100;
       f->read_errno = EIO;
       f->close_result = EOF;  // a close failing on the way out changes nothing
     },
     "File read error", "read 950,172 of its 950,272 bytes: Input/output error", 1},
    {"close_fails", [](fake* f) { f->close_result = EOF; }, "File close error",
     "closing it failed: Input/output error", 1},
};

class LoaderSeam : public testing::TestWithParam<seam_case> {};

TEST_P(LoaderSeam, PlatformFailureGivesItsMessageAndReleasesWhatWasHeld) {
  const seam_case& c = GetParam();
  fake fake;
  c.set(&fake);
  file_ops ops = fake.ops();
  {
    rom_file loaded;
    reason_text reason;
    EXPECT_STREQ(load_rom_image("any", &loaded, &reason, ops), c.message);
    EXPECT_STREQ(reason.text, c.reason);
    EXPECT_EQ(loaded.image().buffer, nullptr);
  }
  EXPECT_EQ(fake.closes, fake.open_fails ? 0 : 1);  // closed once, quietly on the way out
  EXPECT_EQ(fake.releases, c.releases);
  if (c.releases != 0) {
    EXPECT_EQ(fake.released, fake.block);
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, LoaderSeam, testing::ValuesIn(SEAM_CASES), case_name<seam_case>);

TEST(LoaderSeam, OneAllocationAndOneReadOfExactlyTheFileLength) {
  fake fake;
  fake.length = 0x123456;
  file_ops ops = fake.ops();
  {
    rom_file loaded;
    reason_text reason;
    ASSERT_EQ(load_rom_image("any", &loaded, &reason, ops), nullptr);
    EXPECT_EQ(fake.allocations, 1);
    EXPECT_EQ(fake.allocated, 0x123456u);
    EXPECT_EQ(fake.reads, 1);
    EXPECT_EQ(fake.requested, 0x123456u);
    EXPECT_EQ(fake.closes, 1);
    EXPECT_EQ(fake.releases, 0);
    EXPECT_EQ(loaded.image().buffer, fake.block);
    EXPECT_EQ(loaded.image().start, 0x200u);
    EXPECT_EQ(loaded.image().length, 0x123456u - 0x200);
  }
  // The owner gives the whole block back, from its first byte, not from the
  // image start 512 bytes in, through the calls that allocated it.
  EXPECT_EQ(fake.releases, 1);
  EXPECT_EQ(fake.released, fake.block);
}

TEST(RomFile, MovingHandsOverTheBlockWhichIsReleasedOnce) {
  fake fake, second;
  file_ops first_ops = fake.ops(), second_ops = second.ops();
  {
    rom_file moved;
    {
      rom_file loaded;
      reason_text reason;
      ASSERT_EQ(load_rom_image("any", &loaded, &reason, first_ops), nullptr);
      moved = std::move(loaded);
      EXPECT_EQ(loaded.image().buffer, nullptr);  // NOLINT: a moved-from owner is empty
    }
    EXPECT_EQ(fake.releases, 0);
    EXPECT_EQ(moved.image().buffer, fake.block);
    // Loading again into an owner that holds a block gives the old one back.
    reason_text reason;
    ASSERT_EQ(load_rom_image("any", &moved, &reason, second_ops), nullptr);
    EXPECT_EQ(fake.releases, 1);
    EXPECT_EQ(moved.image().buffer, second.block);
  }
  EXPECT_EQ(fake.releases, 1);
  EXPECT_EQ(second.releases, 1);
}

// The image start is an index into the one block: the view points into the
// file's bytes 512 bytes in, and the block is freed from its first byte (the
// sanitizer build catches a free of buffer + 512).
TEST(LoadRomImage, ImageBehindHeaderSharesTheOneBuffer) {
  std::vector<uint8_t> file = blank_image(0x100000, true, "MORV");
  std::string path = scratch_path("header");
  write_scratch(path, file);
  rom_file loaded;
  reason_text reason;
  ASSERT_EQ(load_rom_image(path.c_str(), &loaded, &reason, platform_file_ops), nullptr)
      << reason.text;
  const rom_image& image = loaded.image();
  EXPECT_EQ(image.start, 0x200u);
  EXPECT_EQ(image.length, 0x100000u);
  EXPECT_EQ(image_bytes(image, 0x7FC0, 4), image.buffer + 0x81C0);
  remove(path.c_str());
}

// The real read call: a stream that cannot be read is named with the
// system's reason, not taken for a file that ended early. Opened for
// appending only, the stream refuses every read.
TEST(LoadRomImage, ReadErrorOfTheRealCallGivesTheSystemReason) {
  std::string path = scratch_path("unreadable");
  write_scratch(path, blank_image(0xE8000, false, "MORV"));
  file_ops ops = platform_file_ops;
  ops.context = &path;
  ops.open = [](void* c, const char*) {
    return fopen(static_cast<std::string*>(c)->c_str(), "ab");
  };
  rom_file loaded;
  reason_text reason;
  EXPECT_STREQ(load_rom_image(path.c_str(), &loaded, &reason, ops), "File read error");
  EXPECT_STREQ(reason.text, "read 0 of its 950,272 bytes: Bad file descriptor");
  EXPECT_EQ(loaded.image().buffer, nullptr);
  remove(path.c_str());
}

// rom_file keeps its own copy of the calls: a file_ops made for the one call
// may go at once, and the owner still gives its block back through them
// (the sanitizer build catches a use of the dead copy).
TEST(RomFile, OwnsItsCopyOfTheFileCalls) {
  fake fake;
  {
    rom_file loaded;
    reason_text reason;
    ASSERT_EQ(load_rom_image("any", &loaded, &reason, fake.ops()), nullptr);
  }
  EXPECT_EQ(fake.releases, 1);
  EXPECT_EQ(fake.released, fake.block);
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
