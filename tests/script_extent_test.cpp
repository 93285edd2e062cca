#include "putback/script_extent.h"

#include <gtest/gtest.h>

#include <random>

#include "line_printer.h"
#include "support.h"

namespace {

// The walk of the original's lines looks a whole byte up at a time; kestrix's
// decoder (find_line_starts), a bit at a time, is the judge of where the
// lines begin and end, on trees good and damaged.
struct walk_case {
  const char* name;
  std::vector<uint16_t> tree;
  std::vector<uint8_t> stream;
  bool last_cut;  // the image ends inside the last line (else right after it)
};
NAMED_CASE(walk_case)

// What the decoder finds: every whole line from the stream's start.
struct judged {
  std::vector<uint32_t> starts;
  uint32_t end = 0;
};
judged judge(const rom_image& image, uint32_t text_start) {
  judged j;
  j.starts.resize(image.length);  // each line takes a byte at least
  uint32_t n =
      find_line_starts(image, TREE_OFFSET, text_start, image.length, j.starts.data(), &j.end);
  j.starts.resize(n);
  return j;
}

// Walks with --script-lines `given` (0: to the image's end, there being no
// free room in these streams).
bool walk(const rom_image& image, uint32_t text_start, uint32_t given, script_extent* e) {
  *e = script_extent{};
  e->text_start = text_start;
  report found;
  return walk_script(image, given, e, &found);
}

class LineWalk : public testing::TestWithParam<walk_case> {};

TEST_P(LineWalk, FindsTheLinesKestrixsDecoderFinds) {
  const walk_case& c = GetParam();
  uint32_t text_start = 0;
  std::vector<uint8_t> file = hand_made_file(c.tree, c.stream, false, 0, &text_start);
  const rom_image image = view_of(file, 0);
  const judged j = judge(image, text_start);
  ASSERT_GE(j.starts.size(), 2u) << "a case of a line or none shows little";
  ASSERT_EQ(j.end < image.length, c.last_cut);
  script_extent e;
  // To the image's end: a whole script when its last line ends there.
  EXPECT_EQ(walk(image, text_start, 0, &e), j.end == image.length);
  EXPECT_EQ(e.starts, j.starts);
  if (!c.last_cut) {
    EXPECT_EQ(e.end, j.end);
  }
  // All its lines given, then one short of them, then one more than it has.
  const auto whole = static_cast<uint32_t>(j.starts.size());
  ASSERT_TRUE(walk(image, text_start, whole, &e));
  EXPECT_EQ(e.starts, j.starts);
  EXPECT_EQ(e.end, j.end);
  ASSERT_TRUE(walk(image, text_start, whole - 1, &e));
  EXPECT_EQ(e.starts, std::vector<uint32_t>(j.starts.begin(), j.starts.end() - 1));
  EXPECT_EQ(e.end, j.starts.back());
  EXPECT_FALSE(walk(image, text_start, whole + 1, &e));
  EXPECT_EQ(e.end, j.end);
}

// A tree of `leaves` random leaves, some of them ending a line (a first
// character 10, or a second), laid out node by node as the table holds it.
std::vector<uint16_t> random_tree(std::mt19937* random, unsigned leaves) {
  std::vector<uint16_t> words = {0, 0};    // the root, its children filled in below
  std::vector<size_t> open = {0, 1};       // words that still lead nowhere
  for (unsigned n = 2; n < leaves; n++) {  // a leaf made a node: one more leaf
    size_t pick = (*random)() % open.size();
    size_t at = open[pick];
    words[at] = ref(static_cast<unsigned>(2 * words.size()));
    open[pick] = words.size();
    open.push_back(words.size() + 1);
    words.resize(words.size() + 2, 0);
  }
  const size_t ending = open[(*random)() % open.size()];  // a line can end
  for (size_t at : open) {
    auto kind = (*random)() % 8, a = 32 + (*random)() % 95, b = (*random)() % 128;
    const auto first = static_cast<unsigned>(a), second = static_cast<unsigned>(b);
    words[at] = kind == 0   ? leaf(10, second)
                : kind == 1 ? leaf(first, 10)
                : kind < 4  ? leaf(first)
                            : leaf(first, second);
    if (at == ending) words[at] = leaf(first, 10);
  }
  return words;
}
std::vector<uint8_t> random_bytes(std::mt19937* random, size_t n) {
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>((*random)());
  return bytes;
}

// The stream cut where its last whole line ends, so that the script ends
// with the image; or one byte before, the last line cut off by the image's end.
walk_case whole_lines(const char* name, std::vector<uint16_t> tree, std::vector<uint8_t> stream,
                      bool cut = false) {
  uint32_t text_start = 0;
  std::vector<uint8_t> file = hand_made_file(tree, stream, false, 0, &text_start);
  const judged j = judge(view_of(file, 0), text_start);
  uint32_t end = j.end;
  // Without its last byte, a line of two bytes or more does not reach the
  // leaf that ends it.
  for (size_t k = j.starts.size(); cut && k-- > 0; end = j.starts[k]) {
    if (end - j.starts[k] >= 2) {
      end--;
      break;
    }
  }
  stream.resize(end - text_start);
  return {name, std::move(tree), std::move(stream), cut};
}

std::vector<walk_case> walk_cases() {
  std::mt19937 random(33);
  std::vector<walk_case> cases;
  struct {
    const char *name, *cut_name;
    unsigned leaves;
  } sizes[] = {{"RandomTreeOf3Leaves", "LastLineCutOff3", 3},
               {"RandomTreeOf40Leaves", "LastLineCutOff40", 40},
               {"RandomTreeOf700Leaves", "LastLineCutOff700", 700}};
  for (const auto& size : sizes) {
    std::vector<uint16_t> tree = random_tree(&random, size.leaves);
    std::vector<uint8_t> stream = random_bytes(&random, 20000);
    cases.push_back(whole_lines(size.name, tree, stream));
    cases.push_back(whole_lines(size.cut_name, tree, stream, true));
  }
  // References back to the root, to a node's own offset, and to an odd
  // offset, whose words are read across two of the table's: 0x008A|0xC1..
  // is the line end, 0xC1|0x80.. a leaf of {000} and 'A' (bit 7 of a leaf
  // word means nothing).
  cases.push_back(whole_lines("ReferencesBackUpAndToOddOffsets",
                              {ref(4), ref(8), leaf('A'), ref(0), ref(11), ref(8), 0xC18A, 0xC280},
                              random_bytes(&random, 3000)));
  // Nodes at every even offset, overlapping, each word a reference to the
  // next: a bit goes one word or two down, so a line's bytes leave the walk
  // at thousands of different nodes, more than it keeps rows for.
  std::vector<uint16_t> overlapping;
  for (unsigned m = 0; m < 15000; m++) overlapping.push_back(ref(2 * (m + 1)));
  overlapping.insert(overlapping.end(), {leaf(10), leaf('A', 10)});
  cases.push_back(
      whole_lines("MoreNodesThanTheRowsKept", overlapping, random_bytes(&random, 40000)));
  // The tree's reach past the image's end: a reference out of the image
  // ends the walk as the image's end does, in the third line's first bit.
  cases.push_back({"ReferencePastTheImageEnd", {ref(0x7F00), leaf(10)}, {0x80, 0x80, 0x7F}, true});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Trees, LineWalk, testing::ValuesIn(walk_cases()), case_name<walk_case>);

}  // namespace
