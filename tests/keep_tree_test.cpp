#include "coder/keep_tree.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "code_tree.h"
#include "line_printer.h"
#include "support.h"

namespace {

// A random code tree of `leaves` leaves over the characters a, b, c and
// the line end, stored breadth-first, with some leaves standing at two
// depths, and some words referring to a node stored later that another
// word refers to already: a node reached at two depths, by which a walk
// that visits a node once may come first the long way. Its words.
std::vector<uint16_t> random_tree(std::mt19937* rng, int leaves) {
  const uint16_t kinds[] = {leaf('a'),     leaf('b'),      leaf('c'),
                            leaf(10, 'Z'), leaf('a', 'b'), leaf('b', 'a'),
                            leaf('c', 10), leaf('a', 'a'), leaf('b', 'c')};
  struct node {
    int child[2] = {-1, -1};
    uint16_t word[2] = {0, 0};
  };
  std::vector<node> nodes(1);
  std::vector<std::pair<int, int>> open = {{0, 0}, {0, 1}};  // (node, side) still empty
  while (static_cast<int>(open.size()) < leaves) {           // split a random open side
    size_t k = (*rng)() % open.size();
    auto [n, side] = open[k];
    open.erase(open.begin() + static_cast<long>(k));
    nodes[static_cast<size_t>(n)].child[side] = static_cast<int>(nodes.size());
    open.push_back({static_cast<int>(nodes.size()), 0});
    open.push_back({static_cast<int>(nodes.size()), 1});
    nodes.emplace_back();
  }
  for (auto [n, side] : open) {
    nodes[static_cast<size_t>(n)].word[side] = kinds[(*rng)() % (sizeof kinds / sizeof kinds[0])];
  }
  // Breadth-first: each node after the one that refers to it.
  std::vector<int> order = {0};
  for (size_t i = 0; i < order.size(); i++) {
    for (int c : nodes[static_cast<size_t>(order[i])].child) {
      if (c >= 0) order.push_back(c);
    }
  }
  std::vector<int> offset(nodes.size());
  for (size_t i = 0; i < order.size(); i++) offset[static_cast<size_t>(order[i])] = int(4 * i);
  std::vector<uint16_t> words;
  for (int n : order) {
    for (int side = 0; side < 2; side++) {
      const node& x = nodes[static_cast<size_t>(n)];
      words.push_back(x.child[side] >= 0
                          ? ref(static_cast<unsigned>(offset[static_cast<size_t>(x.child[side])]))
                          : x.word[side]);
    }
  }
  // Only forward: a node stored later never leads back, so there is no
  // circle, and every path ends.
  size_t count = order.size();
  for (size_t w = 0; w < words.size(); w++) {
    if (is_leaf(words[w]) && w / 2 + 1 < count && (*rng)() % 4 == 0) {
      size_t later = w / 2 + 1 + (*rng)() % (count - w / 2 - 1);
      words[w] = ref(static_cast<unsigned>(4 * later));
    }
  }
  return words;
}

// Each leaf's shortest code length, by walking every path.
std::map<std::string, unsigned> shortest_codes(const std::vector<uint16_t>& words) {
  std::map<std::string, unsigned> lengths;
  std::function<void(unsigned, unsigned)> walk = [&](unsigned node, unsigned depth) {
    for (unsigned side = 0; side < 2; side++) {
      uint16_t w = words[node / 2 + side];
      if (!is_leaf(w)) {
        walk(child_offset(w), depth + 1);
        continue;
      }
      std::string key(1, static_cast<char>(first_char(w)));
      if (first_char(w) == 10)
        key = "\n";  // the line end, whatever follows
      else if (second_char(w) != 0)
        key += static_cast<char>(second_char(w));
      auto [at, added] = lengths.emplace(key, depth + 1);
      if (!added && depth + 1 < at->second) at->second = depth + 1;
    }
  };
  walk(0, 0);
  return lengths;
}

// The fewest bits that code `rest` and end the line, trying every parse;
// UINT32_MAX when none does.
unsigned brute_force(const std::string& rest, const std::map<std::string, unsigned>& codes) {
  unsigned best = UINT32_MAX;
  if (rest.empty()) {
    auto end = codes.find("\n");
    return end == codes.end() ? UINT32_MAX : end->second;
  }
  for (const auto& [key, length] : codes) {
    if (key == "\n") continue;
    unsigned tail;
    if (key.size() == 2 && key[1] == '\n') {
      if (rest.size() != 1 || rest[0] != key[0]) continue;
      tail = 0;
    } else {
      if (rest.compare(0, key.size(), key) != 0) continue;
      tail = brute_force(rest.substr(key.size()), codes);
    }
    if (tail != UINT32_MAX) best = std::min(best, length + tail);
  }
  return best;
}

// On small trees, every line's coding is as short as the shortest there
// is, and reads back as the line.
TEST(CodeWithTree, EveryLineCodesAsShortAsTheShortestParse) {
  std::mt19937 rng(17);
  int coded_lines = 0;
  for (int trial = 0; trial < 2000; trial++) {
    std::vector<uint16_t> words = random_tree(&rng, 3 + static_cast<int>(rng() % 7));
    uint32_t text_start = 0;
    std::vector<uint8_t> file = hand_made_file(words, {}, false, 0, &text_start);
    std::map<std::string, unsigned> codes = shortest_codes(words);
    std::string line;
    for (int n = static_cast<int>(rng() % 7); n > 0; n--) line += "abc"[rng() % 3];
    coded_script coded;
    report found;
    bool ok = code_with_tree(make_script({line}), view_of(file, 0), 0, 0, &coded, &found);
    unsigned best = brute_force(line, codes);
    SCOPED_TRACE("\"" + line + "\"");
    // The page's meter measures the line, uncoded, at the same length.
    shortest_parse parser;
    uint64_t measured = parser.run(line, tree_lengths(view_of(file, 0)));
    EXPECT_EQ(measured < NO_LEAF ? measured : uint64_t{UINT32_MAX}, best);
    ASSERT_EQ(ok, best != UINT32_MAX) << (ok ? "" : found.error_lines()[0]);
    if (!ok) continue;
    EXPECT_EQ(coded.stream.size(), (best + 7) / 8);
    file.insert(file.end(), coded.stream.begin(), coded.stream.end());
    EXPECT_EQ(
        capture([&](FILE* out) { print_lines(view_of(file, 0), TREE_OFFSET, text_start, 0, out); }),
        framed_line(0, text_start, line));
    coded_lines++;
  }
  EXPECT_GT(coded_lines, 300);
}

// A pair's second character 0 would mean "none", so a character before
// {000} is coded alone, even where a pair of it would be shorter.
TEST(CodeWithTree, ACharacterBeforeCode0IsCodedAlone) {
  uint32_t text_start = 0;
  std::vector<uint8_t> file =
      hand_made_file({ref(4), ref(8), leaf('a'), leaf(0), leaf('a', 'b'), leaf(10, 'Z')}, {}, false,
                     0, &text_start);
  coded_script coded;
  report found;
  ASSERT_TRUE(code_with_tree(make_script({std::string("a\0ab", 4)}), view_of(file, 0), 0, 0, &coded,
                             &found))
      << found.error_lines()[0];
  file.insert(file.end(), coded.stream.begin(), coded.stream.end());
  EXPECT_EQ(
      capture([&](FILE* out) { print_lines(view_of(file, 0), TREE_OFFSET, text_start, 0, out); }),
      framed_line(0, text_start, "a{000}ab"));
  EXPECT_EQ(coded.stream.size(), 1u);  // 00, 01, 10 and 11: a, {000}, ab, the end
}

// A reference that leads back up to the root is not followed again: the
// walk ends, and what the tree cannot code is an error.
TEST(CodeWithTree, TreeThatPointsBackUpEndsWithAnError) {
  uint32_t text_start = 0;
  std::vector<uint8_t> file =
      hand_made_file({ref(4), leaf('a'), ref(0), leaf(10, 'Z')}, {}, false, 0, &text_start);
  coded_script coded;
  report found;
  EXPECT_FALSE(code_with_tree(make_script({"ab"}), view_of(file, 0), 0, 0, &coded, &found));
  EXPECT_EQ(found.error_lines(),
            std::vector<std::string>{"line 0000, column 2: 'b' (code 98) has no code in the "
                                     "original's code tree"});
}

// A tree of a, b, c, the pair "ab" and the line end, with no code for 'x'.
std::vector<uint8_t> abc_file(uint32_t* text_start) {
  return hand_made_file({ref(4), ref(8), ref(12), ref(16), leaf('a'), leaf('b'), leaf('c'),
                         leaf('a', 'b'), leaf(10, 'Z'), leaf('c', 10)},
                        {}, false, 0, text_start);
}

// Enough lines (most distinct) that the coding is split across threads.
std::vector<std::string> many_lines(bool repeats) {
  std::mt19937 rng(5);
  std::vector<std::string> lines;
  for (int i = 0; i < 6000; i++) {
    std::string line;
    for (int n = 1 + static_cast<int>(rng() % 14); n > 0; n--) line += "abc"[rng() % 3];
    lines.push_back(repeats && i % 3 == 2 ? lines[static_cast<size_t>(i) / 3] : line);
  }
  return lines;
}

// Split across threads, the lines code to the bytes they code to on one,
// and each reads back from where its offset says: whether every line is
// distinct (the coded lines are then the stream itself) or some repeat.
TEST(CodeWithTree, ThreadsAndRepeatsChangeNoByte) {
  for (bool repeats : {false, true}) {
    SCOPED_TRACE(repeats ? "some lines repeat" : "every line distinct");
    uint32_t text_start = 0;
    std::vector<uint8_t> file = abc_file(&text_start);
    std::vector<std::string> lines = many_lines(repeats);
    coded_script one, four;
    report found;
    ASSERT_TRUE(code_with_tree(make_script(lines), view_of(file, 0), 0, 1, &one, &found));
    ASSERT_TRUE(code_with_tree(make_script(lines), view_of(file, 0), 0, 4, &four, &found));
    EXPECT_TRUE(one.stream == four.stream);
    EXPECT_TRUE(one.line_offsets == four.line_offsets);
    file.insert(file.end(), four.stream.begin(), four.stream.end());
    rom_image image = view_of(file, 0);
    ASSERT_EQ(four.line_offsets.size(), lines.size());
    char codes[64];
    for (size_t i = 0; i < lines.size(); i++) {
      uint32_t end = 0;
      uint32_t n = line_codes(image, TREE_OFFSET, text_start + four.line_offsets[i], codes,
                              sizeof codes, &end);
      ASSERT_EQ(std::string(codes, n == UINT32_MAX ? 0 : n), lines[i]) << "line " << i;
    }
  }
}

// Made only when shorter than the mark: the same bytes as code_with_tree
// when its stream is under it, nothing at the mark or over, on one thread
// or four (each share stops measuring once its lines reach the mark), and
// nothing for a script the tree cannot code.
TEST(CodeWithTree, IfShorterMakesTheSameBytesOnlyUnderTheMark) {
  uint32_t text_start = 0;
  std::vector<uint8_t> file = abc_file(&text_start);
  for (bool repeats : {false, true}) {
    SCOPED_TRACE(repeats ? "some lines repeat" : "every line distinct");
    script_text script = make_script(many_lines(repeats));
    coded_script whole;
    report found;
    ASSERT_TRUE(code_with_tree(script, view_of(file, 0), 0, 1, &whole, &found));
    const uint64_t bytes = whole.stream.size();
    for (unsigned threads : {1u, 4u}) {
      coded_script under, at, over;
      EXPECT_TRUE(
          code_with_tree_if_shorter(script, view_of(file, 0), 0, threads, bytes + 1, &under));
      EXPECT_TRUE(under.stream == whole.stream);
      EXPECT_TRUE(under.line_offsets == whole.line_offsets);
      EXPECT_FALSE(code_with_tree_if_shorter(script, view_of(file, 0), 0, threads, bytes, &at));
      EXPECT_TRUE(at.stream.empty());
      EXPECT_FALSE(
          code_with_tree_if_shorter(script, view_of(file, 0), 0, threads, bytes / 2, &over));
    }
  }
  coded_script none;
  EXPECT_FALSE(
      code_with_tree_if_shorter(make_script({"abx"}), view_of(file, 0), 0, 1, UINT64_MAX, &none));
}

// The lines no thread could code are named in the script's order, whatever
// thread met them.
TEST(CodeWithTree, ErrorsFromEveryThreadComeInLineOrder) {
  uint32_t text_start = 0;
  std::vector<uint8_t> file = abc_file(&text_start);
  std::vector<std::string> lines = many_lines(false);
  lines[12] = "abx";  // distinct, or one message would stand for all three
  lines[3001] = "abxa";
  lines[5990] = "abxab";
  coded_script coded;
  report found;
  EXPECT_FALSE(code_with_tree(make_script(lines), view_of(file, 0), 0, 4, &coded, &found));
  EXPECT_EQ(found.error_lines(),
            (std::vector<std::string>{
                "line 0012, column 3: 'x' (code 120) has no code in the original's code tree",
                "line 3001, column 3: 'x' (code 120) has no code in the original's code tree",
                "line 5990, column 3: 'x' (code 120) has no code in the original's code tree"}));
}

}  // namespace
