#include "coder/fresh_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "code_tree.h"
#include "line_printer.h"
#include "support.h"
#include "text/script_notation.h"

namespace {

// What kestrix's own decoder makes of a built image, all lines.
std::string decode(built_image& built, bool header) {
  rom_image image = view_of(built.file, header ? 0x200 : 0);
  uint32_t text_start = 0;
  reason_text reason;
  if (find_text_start(image, &text_start, &reason) != nullptr) return "no text start";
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
      report found;
      ASSERT_TRUE(build_image(lines, options, &built, &found)) << found;
      EXPECT_EQ(built.file.size(), built.text_end + (header ? 0x200u : 0u));
      std::string out = decode(built, header);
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
  report found;
  ASSERT_TRUE(build_image(lines, with, &a, &found)) << found;
  ASSERT_TRUE(build_image(lines, without, &b, &found)) << found;
  EXPECT_LT(a.text_end - a.text_start, b.text_end - b.text_start);
  for (built_image* built : {&a, &b}) {
    script_text back;
    report read;
    ASSERT_TRUE(read_dump(decode(*built, false), "dump", &back, &read));
    EXPECT_EQ(lines_of(back), lines);
  }
}

TEST(BuildImage, ScriptOfEmptyLinesStillHasATwoLeafRoot) {
  std::vector<std::string> lines(3, "");
  built_image built;
  report found;
  ASSERT_TRUE(build_image(lines, image_options{}, &built, &found)) << found;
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
    report found;
    ASSERT_TRUE(build_image({""}, options, &built, &found)) << found;
    uint32_t at = header ? 0x200 : 0;
    ASSERT_EQ(built.file.size(), at + 0xE8005u);
    EXPECT_EQ(std::string(built.file.begin() + at + 0x7FC0, built.file.begin() + at + 0x7FC4),
              "MORV");
    // Root: a filler leaf 127 on 0, the line-end leaf (10, "Z") on 1; the one
    // line is the bit 1.
    EXPECT_EQ(std::vector<uint8_t>(built.file.begin() + at + 0xE8000, built.file.end()),
              (std::vector<uint8_t>{0x00, 0xFF, 0x5A, 0x8A, 0x80}));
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
  uint32_t x = 12345;
  for (size_t i = 0; i < n; i++) {
    std::string line;
    for (size_t k = 0; k < bytes; k++) {
      x = x * 1103515245 + 12345;
      line += static_cast<char>(32 + (x >> 16) % 95);
    }
    lines.push_back(line);
  }
  return lines;
}

TEST(BuildImage, RefusesWhatKestrixCannotLoadAndSaysWhy) {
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
       "the script needs a file of 950,319 bytes (40 bytes of code tree and 7 of text stream "
       "after the 950,272 before the tree), which does not fit in the file length of 950,276"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    built_image built;
    report found;
    EXPECT_FALSE(build_image(c.lines, c.options, &built, &found));
    EXPECT_EQ(first_error(found), c.error);
    EXPECT_TRUE(built.file.empty());
  }
}

TEST(BuildImage, ScriptOverTwoMiBIsRefusedWithWhatItNeeds) {
  built_image built;
  report found;
  ASSERT_FALSE(build_image(noise(20000, 80), image_options{}, &built, &found));
  EXPECT_EQ(first_error(found).rfind("the script needs a file of ", 0), 0u) << found;
  EXPECT_NE(first_error(found).find("more than the 2,097,152 that an image may have"),
            std::string::npos)
      << found;
  // The largest title that fits, and the edges of the window, build.
  ASSERT_TRUE(build_image({"x"}, with(2097152, true, "MORVANE AND THE TIDE "), &built, &found))
      << found;
  EXPECT_EQ(built.file.size(), 2097152u);
  report unused;
  EXPECT_TRUE(check_options(with(950784, true), &unused));
  EXPECT_TRUE(check_options(with(950272), &unused));
}

// The stream's bytes and the table's size once `script` is coded, without
// the fit test: what an image of it needs.
// (Single-character leaves only, so that the code stays put while a test
// grows the script a byte at a time.)
image_options singles() {
  image_options o;
  o.pairs = false;
  return o;
}

uint64_t needed_for(const std::vector<std::string>& lines, const image_options& options) {
  coded_script code;
  report found;
  EXPECT_TRUE(code_script(make_script(lines), options, &code, &found)) << found;
  return TREE_OFFSET + code.table.size() + code.stream.size();
}

// A script whose image needs exactly `target` bytes: a few hundred lines
// repeated, grown or shrunk at the tail until the coded lines end there
// (empty lines fine-tune: each takes one byte). The code barely changes
// between rounds, so a few rounds settle it.
std::vector<std::string> script_needing(uint64_t target) {
  std::vector<std::string> distinct = noise(300, 40);
  std::vector<std::string> lines;
  for (size_t i = 0; i < 20000; i++) lines.push_back(distinct[(i * 7919) % distinct.size()]);
  for (int round = 0; round < 100; round++) {
    uint64_t needed = needed_for(lines, singles());
    if (needed == target) return lines;
    if (needed + 200 < target) {
      for (uint64_t n = (target - needed) / 40; n > 0; n--) {
        lines.push_back(distinct[lines.size() % distinct.size()]);
      }
    } else if (needed < target) {
      lines.insert(lines.end(), static_cast<size_t>(target - needed), "");
    } else {
      lines.resize(lines.size() - static_cast<size_t>(needed - target));
    }
  }
  ADD_FAILURE() << "no script settled on " << target << " bytes";
  return lines;
}

// A script fits exactly the room it needs: the length asked for, and the
// largest image; a byte more than either is refused.
TEST(BuildImage, FitIsExactAtTheLengthAskedForAndAtTwoMiB) {
  built_image built;
  report found;
  std::vector<std::string> small = {"Lira: The tide turns.", "Ferrow: Not yet."};
  auto needed = static_cast<uint32_t>(needed_for(small, image_options{}));
  EXPECT_TRUE(build_image(small, with(needed), &built, &found)) << found;
  EXPECT_EQ(built.file.size(), needed);
  report short_by_one;
  EXPECT_FALSE(build_image(small, with(needed - 1), &built, &short_by_one));
  EXPECT_NE(first_error(short_by_one).find("does not fit in the file length of"), std::string::npos)
      << short_by_one;

  std::vector<std::string> full = script_needing(MAX_FILE_SIZE);
  EXPECT_TRUE(build_image(full, singles(), &built, &found)) << found;
  EXPECT_EQ(built.file.size(), MAX_FILE_SIZE);
  std::vector<std::string> over = script_needing(MAX_FILE_SIZE + 1);
  report over_by_one;
  EXPECT_FALSE(build_image(over, singles(), &built, &over_by_one));
  EXPECT_NE(first_error(over_by_one).find("needs a file of 2,097,153 bytes"), std::string::npos)
      << over_by_one;
}

// Thousands of frequent pairs would pay as pair leaves, more than a table
// can hold: a reference has 15 bits, so 8,192 nodes at the most. Without
// that bound the builder would take all 9,000 (a table of 36,000 bytes);
// it stays within it, and the image decodes.
TEST(BuildImage, CodeTreeStaysWithinTheNodesAReferenceCanReach) {
  // Codes 1-127 but 10 make single leaves of about 7 bits; 9,000 pairs of
  // them, each seen some 66 times, code in about 13 bits a pair, which pays
  // for a leaf's 4 table bytes many times over.
  std::mt19937 rng(5);
  auto code = [&] {
    auto c = static_cast<char>(1 + rng() % 126);
    return c >= 10 ? static_cast<char>(c + 1) : c;
  };
  std::set<std::pair<char, char>> distinct;
  while (distinct.size() < 9000) distinct.insert({code(), code()});
  std::vector<std::pair<char, char>> tokens(distinct.begin(), distinct.end());
  std::vector<std::string> lines;
  for (int n = 0; n < 6000; n++) {
    std::string line;
    for (int k = 0; k < 100; k++) {
      auto [a, b] = tokens[rng() % tokens.size()];
      line += a;
      line += b;
    }
    lines.push_back(line);
  }
  built_image built;
  report found;
  ASSERT_TRUE(build_image(lines, image_options{}, &built, &found)) << found;
  EXPECT_LE(built.text_start - TREE_OFFSET, MAX_NODES * NODE_SIZE);
  EXPECT_EQ(decode(built, false),
            expected_dump(lines, built.line_offsets, lines.size()).substr(strlen(DUMP_BANNER)));
}

// --pad-bits fills exactly the bits after each line's last code, and
// --leaf-bit7 sets bit 7 of exactly the leaf words; neither changes what
// kestrix reads.
TEST(BuildImage, PadBitsAndLeafBit7WriteOnlyWhatNothingReads) {
  std::vector<std::string> lines = noise(300, 30);
  built_image plain, padded, marked;
  report found;
  image_options options;
  ASSERT_TRUE(build_image(lines, options, &plain, &found)) << found;
  options.pad_bits = 0xA5;
  ASSERT_TRUE(build_image(lines, options, &padded, &found)) << found;
  options.pad_bits = 0;
  options.leaf_bit7 = true;
  ASSERT_TRUE(build_image(lines, options, &marked, &found)) << found;

  ASSERT_EQ(padded.file.size(), plain.file.size());
  int padded_lines = 0;
  for (size_t i = 0; i < lines.size(); i++) {
    uint32_t last = (i + 1 < lines.size() ? plain.line_offsets[i + 1] : plain.text_end) - 1;
    for (uint32_t at = plain.line_offsets[i]; at < last; at++) {
      ASSERT_EQ(padded.file[at], plain.file[at]) << "a code byte of line " << i << " changed";
    }
    // The unused bits are the low ones of the last byte, zero in the plain
    // image, and all of them are the pad byte's.
    uint8_t unused = static_cast<uint8_t>(padded.file[last] ^ plain.file[last]);
    uint8_t low = 0;
    for (unsigned bit = 1; bit < 0x100 && (plain.file[last] & (bit - 1)) == 0; bit <<= 1) {
      low = static_cast<uint8_t>(bit - 1);
    }
    EXPECT_EQ(unused & ~low, 0) << "line " << i;
    EXPECT_EQ(unused, 0xA5 & unused);
    padded_lines += unused != 0;
  }
  EXPECT_GT(padded_lines, 100);

  ASSERT_EQ(marked.text_start, plain.text_start);
  for (uint32_t at = TREE_OFFSET; at < plain.text_start; at += 2) {
    uint16_t word = static_cast<uint16_t>(plain.file[at] | plain.file[at + 1] << 8);
    uint16_t with_bit = static_cast<uint16_t>(marked.file[at] | marked.file[at + 1] << 8);
    EXPECT_EQ(with_bit, is_leaf(word) ? word | LEAF_IGNORED_BIT : word) << at;
  }
  std::string dump = decode(plain, false);
  EXPECT_EQ(decode(padded, false), dump);
  EXPECT_EQ(decode(marked, false), dump);
}

// A script of many distinct lines, like a game's.
std::vector<std::string> distinct_script(size_t count) {
  std::mt19937 rng(41);
  const char* const words[] = {"the",  "tide",  "Lira", "Ferrow",  "turns", "at", "bells", "keep",
                               "seal", "north", "ship", "harbour", "news",  "of", "and",   "a"};
  std::vector<std::string> lines;
  for (size_t i = 0; i < count; i++) {
    std::string line = i % 3 == 0 ? "\x01" : "";
    for (int w = 3 + static_cast<int>(rng() % 9); w > 0; w--) {
      line += words[rng() % 16];
      line += ' ';
    }
    lines.push_back(line + std::to_string(i) + ".");
  }
  return lines;
}

// The coder's threads change how fast it is, never what it makes.
TEST(CodeScript, SameBytesWithOneThreadOrMany) {
  script_text script = make_script(distinct_script(12000));
  image_options one, many;
  one.threads = 1;
  many.threads = 4;
  coded_script a, b;
  report found;
  ASSERT_TRUE(code_script(script, one, &a, &found)) << found;
  ASSERT_TRUE(code_script(script, many, &b, &found)) << found;
  EXPECT_EQ(a.table, b.table);
  EXPECT_EQ(a.stream, b.stream);
}

// A long script's code is chosen on a sample of its lines, then measured
// on all of them: whichever code it keeps, every line reads back.
TEST(BuildImage, LongScriptReadsBack) {
  std::vector<std::string> lines = distinct_script(12000);
  built_image built;
  report found;
  ASSERT_TRUE(build_image(lines, image_options{}, &built, &found)) << found;
  EXPECT_EQ(decode(built, false),
            expected_dump(lines, built.line_offsets, lines.size()).substr(strlen(DUMP_BANNER)));
}

// Every character of the script has a leaf of its own, however often it
// comes in pairs: an edit in the script's own characters always codes with
// the tree kept.
TEST(CodeScript, EveryCharacterHasASingleLeaf) {
  std::vector<std::string> lines(400, "\x01Guard: Halt, all of you! All hail the hall.");
  built_image built;
  report found;
  ASSERT_TRUE(build_image(lines, image_options{}, &built, &found)) << found;
  std::set<unsigned> singles;
  for (uint32_t at = TREE_OFFSET; at < built.text_start; at += 2) {
    uint16_t word = static_cast<uint16_t>(built.file[at] | built.file[at + 1] << 8);
    if (is_leaf(word) && second_char(word) == 0) singles.insert(first_char(word));
  }
  for (char c : lines[0]) {
    EXPECT_EQ(singles.count(static_cast<unsigned char>(c)), 1u) << "no single leaf for " << c;
  }
}

// The rounds find the coding that the table and the stream come smallest
// with: never larger than a code of single leaves only, and on a script of
// repeated words much smaller.
TEST(CodeScript, PairsChosenByWhatTheySave) {
  script_text script = make_script(distinct_script(3000));
  image_options with_pairs, singles;
  singles.pairs = false;
  coded_script a, b;
  report found;
  ASSERT_TRUE(code_script(script, with_pairs, &a, &found)) << found;
  ASSERT_TRUE(code_script(script, singles, &b, &found)) << found;
  EXPECT_LT(a.table.size() + a.stream.size(), (b.table.size() + b.stream.size()) * 9 / 10);
}

// Every combination of the code's choices reads back as its script. With
// --end-second 0 the line end is the symbol of a single character 10: its
// count was once overwritten by that character's (none), and the image had
// no line end at all ("[HelloHWorld]").
TEST(CodeScript, EveryOptionCombinationReadsBackAsItsScript) {
  const std::vector<std::vector<std::string>> scripts = {
      {"Hello", "World"},
      {"", "the tide turns", "the tide turns", "\x01Lira: Who?\x02", "a", ""},
      distinct_script(200)};
  for (const std::vector<std::string>& lines : scripts) {
    for (tree_order order : {tree_order::breadth_first, tree_order::depth_first}) {
      for (bool pairs : {false, true}) {
        for (unsigned end_second : {0u, 1u, 10u, unsigned{'Z'}, 127u}) {
          for (unsigned pad : {0u, 0xFFu}) {
            for (bool bit7 : {false, true}) {
              for (bool smallest : {false, true}) {
                image_options options;
                options.smallest = smallest;
                options.order = order;
                options.pairs = pairs;
                options.end_second = static_cast<uint8_t>(end_second);
                options.pad_bits = static_cast<uint8_t>(pad);
                options.leaf_bit7 = bit7;
                built_image built;
                report found;
                SCOPED_TRACE(std::to_string(lines.size()) + " lines, order " +
                             std::to_string(static_cast<int>(order)) + ", pairs " +
                             std::to_string(pairs) + ", end second " + std::to_string(end_second) +
                             ", pad " + std::to_string(pad) + ", bit 7 " + std::to_string(bit7) +
                             ", smallest " + std::to_string(smallest));
                ASSERT_TRUE(build_image(lines, options, &built, &found)) << found;
                EXPECT_EQ(decode(built, false),
                          expected_dump(lines, built.line_offsets, lines.size())
                              .substr(strlen(DUMP_BANNER)));
              }
            }
          }
        }
      }
    }
  }
}

// The thorough coder (--smallest) never codes larger than the rounds
// alone, on a script of repeats, on one of distinct lines, and on small
// ones where a trial takes away a pair that all of a line's text is, or
// leaves a character no line uses alone (each trial's counts then reach 0
// for some leaves, which the code must still hold), tells its
// progress to its last step, and makes the same bytes on every run and with
// any number of threads.
void count_step(void* to, unsigned done, unsigned steps) {
  auto* seen = static_cast<std::vector<unsigned>*>(to);
  seen->push_back(done);
  EXPECT_LE(done, steps);
}

TEST(CodeScript, SmallestIsNeverLargerAndTheSameOnEveryRun) {
  std::vector<std::string> repeats;
  for (int i = 0; i < 3000; i++)
    repeats.push_back(distinct_script(40)[static_cast<size_t>(i % 40)]);
  const std::vector<std::vector<std::string>> scripts = {
      distinct_script(9000),
      repeats,
      {"abababababababab", "abababab", "ab", "ba"},
      {"xy", "xyxy", "xyxyxyxy", "yx", "x"},
      {"Hello", "Hello", "Hello"}};
  for (const std::vector<std::string>& lines : scripts) {
    script_text script = make_script(lines);
    image_options fast, one, four;
    one.smallest = four.smallest = true;
    one.threads = 1;
    four.threads = 4;
    std::vector<unsigned> steps;
    four.progress = count_step;
    four.progress_to = &steps;
    coded_script a, b, c;
    report found;
    ASSERT_TRUE(code_script(script, fast, &a, &found)) << found;
    ASSERT_TRUE(code_script(script, one, &b, &found)) << found;
    ASSERT_TRUE(code_script(script, four, &c, &found)) << found;
    EXPECT_LE(b.table.size() + b.stream.size(), a.table.size() + a.stream.size());
    EXPECT_EQ(b.table, c.table);
    EXPECT_EQ(b.stream, c.stream);
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps.front(), 0u);
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
  }
}

}  // namespace
