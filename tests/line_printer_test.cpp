#include "line_printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>

#include "support.h"
#include "text/script_notation.h"

namespace {

const uint16_t END = leaf(10);

// A hand-made image (see hand_made_file) and the rom_image over it.
struct fixture {
  std::vector<uint8_t> file;
  uint32_t text_start;
  rom_image image;
};

fixture make(const std::vector<uint16_t>& words, const std::vector<uint8_t>& bytes,
             bool header = false, uint32_t length = 0) {
  fixture f;
  f.file = hand_made_file(words, bytes, header, length, &f.text_start);
  f.image = view_of(f.file, header ? 0x200 : 0);
  return f;
}

// The places print_lines_to_memory kept: each line's parts where
// kestrix-image's reader of a dump finds them, line by line.
void expect_places_as_read(const memory_text& held) {
  std::string_view text(held.bytes, held.size);
  std::vector<uint32_t> read;
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from);  // each line printed ends in one
    ASSERT_NE(end, std::string_view::npos);
    std::string_view line = text.substr(from, end - from);
    dump_frame f;
    ASSERT_TRUE(parse_frame(line, &f)) << line;
    const auto at = [&](std::string_view part) {
      return static_cast<uint32_t>(part.data() - text.data());
    };
    read.insert(
        read.end(),
        {at(line), static_cast<uint32_t>(end),
         at(f.digits) + static_cast<uint32_t>(f.digits.size()), at(f.offset_digits) - 2, at(f.text),
         at(f.text) + static_cast<uint32_t>(f.text.size()), static_cast<uint32_t>(f.number)});
    from = end + 1;
  }
  EXPECT_EQ(std::vector<uint32_t>(held.places, held.places + held.place_count), read);
}

// What print_lines writes to a stream; print_lines_to_memory, the page's
// way, must write the same bytes and end the same way, and keep where each
// line's parts stand as the dump's reader finds them.
std::string print_both(const rom_image& image, uint32_t text_start, uint32_t last_line,
                       dump_end* end = nullptr) {
  dump_end streamed_end;
  std::string streamed = capture([&](FILE* out) {
    streamed_end = print_lines(image, TREE_OFFSET, text_start, last_line, out);
  });
  memory_text held;
  held.keep_places = true;
  dump_end kept_end = print_lines_to_memory(image, TREE_OFFSET, text_start, last_line, &held);
  EXPECT_EQ(std::string(held.bytes, held.size), streamed) << "kept in memory";
  expect_places_as_read(held);
  EXPECT_EQ(kept_end.lines, streamed_end.lines);
  EXPECT_EQ(kept_end.cut, streamed_end.cut);
  EXPECT_EQ(kept_end.last_offset, streamed_end.last_offset);
  EXPECT_EQ(kept_end.write_error, 0);
  release_text(&held);
  if (end != nullptr) *end = streamed_end;
  return streamed;
}

std::string print(const fixture& f, uint32_t last_line) {
  return print_both(f.image, f.text_start, last_line);
}

// The codes: 0 "A", 10 line end (its "Z" never printed), 11 "BD".
const std::vector<uint16_t> EXAMPLE_TREE = {leaf('A'), ref(4), leaf(10, 'Z'), leaf('B', 'D')};

TEST(PrintLines, WorkedExample) {
  for (bool header : {false, true}) {
    fixture f = make(EXAMPLE_TREE, {0x6B, 0xFE, 0x80}, header);
    EXPECT_EQ(print(f, 2),
              "[0000][0x0E8008][ABDA]\n"
              "[0001][0x0E8009][BDBDBD]\n"
              "[0002][0x0E800A][]\n");
  }
}

TEST(PrintLines, PaddingBitsAfterTheLastCodeAreNeverRead) {
  std::string expected = print(make(EXAMPLE_TREE, {0x6B, 0xFE, 0x80}), 2);
  EXPECT_EQ(print(make(EXAMPLE_TREE, {0x68, 0xFE, 0xBF}), 2), expected);
}

struct char_case {
  const char* name;
  uint16_t leaf_word;  // reached by the bit 0; the bit 1 gives a plain line end
  std::string text;
};

NAMED_CASE(char_case)

const char_case CHAR_CASES[] = {
    {"first_char_0", leaf(0), "{000}"},
    {"first_0_then_line_end", leaf(0, 10), "{000}"},
    {"char_then_line_end", leaf('D', 10), "D"},
    {"line_end_with_second_char", leaf(10, 'Z'), ""},
    {"second_char_0_prints_nothing", leaf('Q', 0), "Q"},
    {"code_31", leaf(31), "{031}"},
    {"code_32", leaf(32), " "},
    {"code_127", leaf(127), "\x7F"},
    {"code_127_second", leaf('A', 127), "A\x7F"},
    {"code_31_second", leaf('A', 31), "A{031}"},
    {"control_pair", leaf(1, 30), "{001}{030}"},
    {"brackets_and_braces", leaf('[', ']'), "[]"},
    {"braces", leaf('{', '}'), "{}"},
    {"bit7_ignored", static_cast<uint16_t>(leaf('A', 'B') | 0x80), "AB"},
};

class CharacterOutput : public testing::TestWithParam<char_case> {};

// The stream 0x40 reads 0, then 1: the leaf under test, then a line end
// unless the leaf ended the line itself.
TEST_P(CharacterOutput, EscapesControlCodesOnly) {
  const char_case& c = GetParam();
  fixture f = make({c.leaf_word, END}, {0x40});
  EXPECT_EQ(print(f, 0), "[0000][0x0E8004][" + c.text + "]\n");
}

INSTANTIATE_TEST_SUITE_P(Leaves, CharacterOutput, testing::ValuesIn(CHAR_CASES),
                         case_name<char_case>);

// With a root of two line-end leaves every byte of the stream is one line.
fixture one_byte_lines(size_t count, uint32_t length = 0) {
  return make({END, leaf(10, 'x')}, std::vector<uint8_t>(count, 0x5A), false, length);
}

std::string empty_lines(uint32_t first_offset, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; i++) {
    out += framed_line(static_cast<uint32_t>(i), first_offset + static_cast<uint32_t>(i), "");
  }
  return out;
}

TEST(PrintLines, LastLineIsInclusive) {
  fixture f = one_byte_lines(50);
  EXPECT_EQ(print(f, 0), "[0000][0x0E8004][]\n");
  EXPECT_EQ(print(f, 5), empty_lines(0xE8004, 6));
}

TEST(PrintLines, LineNumberWidensPastFourDigits) {
  fixture f = one_byte_lines(10001);
  std::string out = print(f, 10000);
  EXPECT_EQ(out, empty_lines(0xE8004, 10001));
  EXPECT_EQ(out.substr(out.size() - 20), "[10000][0x0EA714][]\n");
}

// last_line 0xFFFFFFFF never stops the loop: the image end does, at a line
// boundary, with nothing begun after the last whole line.
TEST(PrintLines, AllLinesRunToTheImageEnd) {
  fixture f = one_byte_lines(7);
  EXPECT_EQ(print(f, 0xFFFFFFFF), empty_lines(0xE8004, 7));
}

TEST(PrintLines, EmptyStreamPrintsNothing) {
  fixture f = make({END, END}, {});
  EXPECT_EQ(print(f, 0xFFFFFFFF), "");
}

TEST(PrintLines, LineCutByTheImageEndIsClosedWhereItStands) {
  // The second line reads "BD" and six "A"s, then wants a byte that is not
  // there.
  fixture f = make(EXAMPLE_TREE, {0xFE, 0xC0});
  EXPECT_EQ(print(f, 0xFFFFFFFF),
            "[0000][0x0E8008][BDBDBD]\n"
            "[0001][0x0E8009][BDAAAAAA]\n");
}

TEST(PrintLines, TreeWordPastTheImageClosesTheLine) {
  // The root's 0 child is a node far beyond the image end; the partial tree
  // path reads each word through the bound check.
  fixture f = make({ref(0x7FFC), leaf('A')}, {0xBF});
  EXPECT_EQ(print(f, 3), "[0000][0x0E8004][A]\n");
}

// An image that ends one byte short of the farthest word a walk can reach,
// over bytes that go on past its end with a leaf "X" there: reading that word
// without a bound check would print "X" rather than cut the line.
// An image cut inside the table, between a node's two words: the walk may
// read the first word but not the second, whose bytes lie past the image
// end (though not past the buffer, where an "X" waits for a check that
// covers only the node's first word).
TEST(PrintLines, SecondWordPastTheImageEndCutsTheLine) {
  std::vector<uint8_t> bytes = blank_image(TREE_OFFSET + 8, false, "MORV");
  put_words(&bytes, 0, TREE_OFFSET, {ref(4), leaf('A', 10), leaf('B'), leaf('X', 10)});
  put_bytes(&bytes, 0, 0x1000, {0x40, 0x40});  // 0: to node 4; 1: its second word
  rom_image image = view_of(bytes, 0);
  image.length = TREE_OFFSET + 6;
  dump_end r;
  std::string out =
      capture([&](FILE* f) { r = print_lines(image, TREE_OFFSET, 0x1000, 0xFFFFFFFF, f); });
  EXPECT_EQ(out, "[0000][0x001000][]\n");
  EXPECT_TRUE(r.cut);
  EXPECT_EQ(r.lines, 1u);
}

TEST(PrintLines, ImageEndingOneByteShortOfTheFarthestWordCutsTheLine) {
  std::vector<uint8_t> bytes = blank_image(TREE_OFFSET + 0x8004, false, "MORV");
  put_words(&bytes, 0, TREE_OFFSET, {ref(0x7FFF), leaf('A', 10)});
  put_bytes(&bytes, 0, TREE_OFFSET + 4, {0x40});  // 0: to node 0x7FFF; 1: its second word
  put_words(&bytes, 0, TREE_OFFSET + 0x8001, {leaf('X', 10)});
  rom_image image = view_of(bytes, 0);
  image.length = TREE_OFFSET + 0x8002;  // the word's second byte lies past the end
  dump_end r;
  std::string out = capture(
      [&](FILE* f) { r = print_lines(image, TREE_OFFSET, TREE_OFFSET + 4, 0xFFFFFFFF, f); });
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "[0000][0x0E8004][]\n");
  EXPECT_TRUE(r.cut);
  image.length = TREE_OFFSET + 0x8003;  // now it lies inside
  out = capture([&](FILE* f) { print_lines(image, TREE_OFFSET, TREE_OFFSET + 4, 0, f); });
  EXPECT_EQ(out, "[0000][0x0E8004][X]\n");
}

// The farthest word a walk can reach is the second word of node offset
// 0x7FFF: bytes 0x8001 and 0x8002 from the root. It is read only when both
// lie inside the image, whether the image ends near the tree or not.
TEST(PrintLines, FarthestTreeWordIsReadOnlyInsideTheImage) {
  for (uint32_t size : {0x8001u, 0x8002u, 0x8003u, 0x8004u}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> file = blank_image(TREE_OFFSET + size, false, "MORV");
    put_words(&file, 0, TREE_OFFSET, {ref(0x7FFF), leaf('A', 10)});
    put_bytes(&file, 0, TREE_OFFSET + 4, {0x40});  // 0: to node 0x7FFF; 1: its second word
    bool inside = size >= 0x8003;
    if (inside) put_words(&file, 0, TREE_OFFSET + 0x8001, {leaf('Q', 10)});
    rom_image image = view_of(file, 0);
    std::string out =
        capture([&](FILE* f) { print_lines(image, TREE_OFFSET, TREE_OFFSET + 4, 0xFFFFFFFF, f); });
    EXPECT_EQ(out.substr(0, out.find('\n') + 1),
              inside ? "[0000][0x0E8004][Q]\n" : "[0000][0x0E8004][]\n");
  }
}

// The image cut at every length from the stream start to its end: each dump
// is a prefix of the whole one, its last line closed with "]" where it was
// cut, and the cut line's text grows with the length.
TEST(PrintLines, TruncatedAtEveryLengthGivesAPrefixOfTheWholeDump) {
  std::vector<std::string> lines;
  for (int i = 0; i < 60; i++) {
    lines.push_back(std::string(static_cast<size_t>(i % 13), static_cast<char>('a' + i % 7)) +
                    "{\x01}" + std::to_string(i * 7919));
  }
  for (tree_order order : {tree_order::breadth_first, tree_order::depth_first}) {
    image_options options;
    options.order = order;
    built_image built;
    report found;
    ASSERT_TRUE(build_image(lines, options, &built, &found)) << found;
    rom_image image = view_of(built.file, 0);
    std::string whole = print_both(image, built.text_start, 0xFFFFFFFF);
    ASSERT_EQ(whole,
              expected_dump(lines, built.line_offsets, lines.size()).substr(strlen(DUMP_BANNER)));
    std::string before;  // the dump one byte shorter
    for (uint32_t end = built.text_start; end <= built.text_end; end++) {
      SCOPED_TRACE(end);
      image.length = end;
      dump_end r;
      std::string out = print_both(image, built.text_start, 0xFFFFFFFF, &r);
      size_t begun = static_cast<size_t>(
          std::lower_bound(built.line_offsets.begin(), built.line_offsets.end(), end) -
          built.line_offsets.begin());
      ASSERT_EQ(r.lines, begun);
      bool at_boundary = end == built.text_end || std::binary_search(built.line_offsets.begin(),
                                                                     built.line_offsets.end(), end);
      ASSERT_EQ(r.cut, !at_boundary);
      if (at_boundary) {
        ASSERT_EQ(out, whole.substr(0, out.size()));
        ASSERT_TRUE(out.empty() || out.back() == '\n');
      } else {
        ASSERT_EQ(out.substr(out.size() - 2), "]\n");
        std::string open = out.substr(0, out.size() - 2);
        ASSERT_EQ(open, whole.substr(0, open.size()));
        ASSERT_EQ(r.last_offset, built.line_offsets[begun - 1]);
        // The cut line holds at least what it held one byte earlier.
        if (!before.empty() && std::count(before.begin(), before.end(), '\n') ==
                                   std::count(out.begin(), out.end(), '\n')) {
          std::string was = before.substr(0, before.size() - 2);
          ASSERT_EQ(open.substr(0, was.size()), was);
        }
      }
      before = out;
    }
  }
}

TEST(PrintLines, ReferencesAreFollowedAsTheyStand) {
  // Reference 0 leads back to the root; references 2 and 4 are used as byte
  // offsets, unscaled, so their "nodes" overlap their neighbours. The bits
  // 0 1 1 1 go root, root, node 2, node 4, and end at the word at offset 6.
  fixture f = make({ref(0), ref(2), ref(4), leaf('C', 10)}, {0x70});
  EXPECT_EQ(print(f, 0), "[0000][0x0E8008][C]\n");
}

TEST(PrintLines, LineFillingItsBytesIsFollowedAtTheNextByte) {
  // "BD" x3 then the line end: exactly eight bits.
  fixture f = make(EXAMPLE_TREE, {0xFE, 0xFE});
  EXPECT_EQ(print(f, 1), "[0000][0x0E8008][BDBDBD]\n[0001][0x0E8009][BDBDBD]\n");
}

// The most text a byte can give: every bit a leaf of two control codes,
// ten bytes of escapes a bit. Memory is made ready once a byte for that
// much; a sink that made less would write past its block (AddressSanitizer
// catches it), and a long run crosses many of its growths.
TEST(PrintLines, EveryBitALeafOfTwoEscapesFitsInMemory) {
  std::vector<uint8_t> stream(100000, 0x00);
  stream.push_back(0xFF);
  fixture f = make({leaf(1, 2), END}, stream);
  memory_text held;
  dump_end end = print_lines_to_memory(f.image, TREE_OFFSET, f.text_start, 0, &held);
  std::string escapes;
  for (int i = 0; i < 800000; i++) escapes += "{001}{002}";
  EXPECT_EQ(std::string(held.bytes, held.size), "[0000][0x0E8004][" + escapes + "]\n");
  EXPECT_EQ(end.lines, 1u);
  release_text(&held);
  // A line cut off by the image's end right after a byte of 80 bytes of
  // text that filled the block to its last byte: its "]" and line end must
  // still have room. 73 bytes of three "A" and two escapes (23 bytes of
  // text each), then 798 of 80: the block of 65,536 is full after the last.
  std::vector<uint8_t> cut_stream(73, 0xFC);
  cut_stream.resize(73 + 798, 0x00);
  fixture cut = make({leaf(1, 2), ref(4), END, leaf('A')}, cut_stream);
  end = print_lines_to_memory(cut.image, TREE_OFFSET, cut.text_start, 0, &held);
  EXPECT_TRUE(end.cut);
  EXPECT_EQ(held.size, 17 + 23 * 73 + 80 * 798 + 2u);
  EXPECT_EQ(std::string(held.bytes + held.size - 7, 7), "{002}]\n");
  release_text(&held);
}

}  // namespace
