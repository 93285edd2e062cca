#include "coder/stream_coding.h"

#include <gtest/gtest.h>

#include <random>

#include "support.h"

namespace {

// The bits one at a time, most significant first, each line from a byte
// boundary, the rest of its last byte from `pad`: what bit_writer must
// give, however long its codes.
struct slow_writer {
  std::vector<uint8_t> out;
  unsigned used = 8;
  void put(uint64_t bits, unsigned length) {
    for (unsigned i = length; i-- > 0;) {
      if (used == 8) {
        out.push_back(0);
        used = 0;
      }
      if ((bits >> i & 1) != 0) out.back() = static_cast<uint8_t>(out.back() | 0x80 >> used);
      used++;
    }
  }
  void end_line(uint8_t pad) {
    if (used != 8) out.back() = static_cast<uint8_t>(out.back() | (pad & (0xFF >> used)));
    used = 8;
  }
};

// Codes of every length from 1 to 64 bits, over 56 included, in lines of
// any length: the bytes are the slow writer's.
TEST(BitWriter, CodesOfAnyLengthUpTo64BitsGoInWhole) {
  std::mt19937_64 rng(3);
  std::vector<uint8_t> fast;
  bit_writer w{&fast, 0x5A};
  slow_writer slow;
  for (int line = 0; line < 300; line++) {
    for (int code = static_cast<int>(rng() % 5); code >= 0; code--) {
      unsigned length = 1 + static_cast<unsigned>(rng() % 64);
      uint64_t bits = rng();
      w.put(bits, length);
      slow.put(length == 64 ? bits : bits & ((uint64_t{1} << length) - 1), length);
    }
    w.end_line();
    slow.end_line(0x5A);
  }
  EXPECT_EQ(fast, slow.out);
}

// The script "a": its codes 1 and 0 ("a", then the line end), then six
// pad bits of 255: 0xBF.
TEST(BitWriter, PadBitsFillTheLastByteOfALine) {
  built_image built;
  image_options options;
  options.pad_bits = 255;
  report found;
  ASSERT_TRUE(build_image(std::vector<std::string>{"a"}, options, &built, &found)) << found;
  ASSERT_EQ(built.text_end - built.text_start, 1u);
  EXPECT_EQ(built.file[built.text_start], 0xBF);
}

}  // namespace
