#include "inserter.h"

#include <gtest/gtest.h>

#include <random>

#include "code_tree.h"
#include "line_printer.h"
#include "support.h"

namespace {

constexpr uint32_t IMAGE_LENGTH = 0x100000;
constexpr uint32_t FREE_ROOM = 0x400;  // zeros after the original's script

std::vector<std::string> original_lines() {
  std::vector<std::string> lines;
  for (int i = 0; i < 40; i++) {
    lines.push_back((i % 4 == 0 ? "\x01" : "") + std::string("Lira: the tide turns at ") +
                    std::to_string(i) + (i % 3 == 0 ? " bells." : " o'clock, Ferrow."));
  }
  return lines;
}

// An image of the game as far as the inserter can tell: the script at
// TREE_OFFSET, free room after it, and bytes of "code and graphics"
// everywhere else, the copier header included.
struct original_image {
  std::vector<uint8_t> file;
  uint32_t start = 0;
  built_image built;
  rom_image view() const { return view_of(file, start); }
};

original_image make_original(bool header) {
  original_image o;
  o.start = header ? 0x200 : 0;
  image_options options;
  options.copier_header = header;
  std::string error;
  EXPECT_TRUE(build_image(original_lines(), options, &o.built, &error)) << error;
  o.file = o.built.file;
  std::mt19937 rng(7);
  for (uint32_t i = 0; i < o.start + TREE_OFFSET; i++) {
    bool title = i >= o.start + TITLE_OFFSET && i < o.start + TITLE_OFFSET + TITLE_SIZE;
    if (!title) o.file[i] = static_cast<uint8_t>(rng());
  }
  o.file.resize(o.start + o.built.text_end + FREE_ROOM, 0);
  while (o.file.size() < o.start + IMAGE_LENGTH) o.file.push_back(static_cast<uint8_t>(rng() | 1));
  return o;
}

// The script lines 0 to count-1 that kestrix's decoder reads from `file`.
std::string dump_of(const std::vector<uint8_t>& file, uint32_t start, size_t count) {
  rom_image image = view_of(file, start);
  uint32_t text_start = 0;
  reason_text reason;
  if (find_text_start(image, &text_start, &reason) != nullptr) return reason.text;
  return capture([&](FILE* out) {
    print_lines(image, TREE_OFFSET, text_start, static_cast<uint32_t>(count - 1), out);
  });
}

std::string expected_text(const std::vector<std::string>& lines, const insertion& done) {
  return expected_dump(lines, done.new_starts, lines.size()).substr(strlen(DUMP_BANNER));
}

// Unchanged bytes: all of them outside [from, to).
bool same_outside(const original_image& o, const std::vector<uint8_t>& file, uint32_t from,
                  uint32_t to) {
  if (file.size() != o.file.size()) return false;
  for (size_t i = 0; i < file.size(); i++) {
    bool inside = i >= o.start + from && i < o.start + to;
    if (!inside && file[i] != o.file[i]) return false;
  }
  return true;
}

TEST(InsertScript, UneditedScriptGivesBackTheVeryImage) {
  for (bool header : {false, true}) {
    original_image o = make_original(header);
    insertion done;
    std::vector<std::string> errors;
    ASSERT_TRUE(
        insert_script(make_script(original_lines()), o.view(), insert_options{}, &done, &errors))
        << errors[0];
    EXPECT_TRUE(done.file == o.file);
    EXPECT_EQ(done.old_starts, o.built.line_offsets);
    EXPECT_EQ(done.new_starts, o.built.line_offsets);
    EXPECT_EQ(done.span_end, o.built.text_end);
    EXPECT_EQ(done.moved, 0u);
  }
}

// Starts a caller already has (from kestrix's own dump) give what the walk
// gives: ending where the next line begins, or, for an image that ends with
// its last line, at the image end (UINT32_MAX).
TEST(InsertScript, KnownStartsGiveWhatTheWalkGives) {
  original_image roomy = make_original(true);
  original_image exact = roomy;
  exact.file = exact.built.file;  // ends where its script does
  std::vector<std::string> lines = original_lines();
  for (size_t i = 0; i < lines.size(); i += 2) lines[i] = "Short.";
  struct known_case {
    const original_image* original;
    size_t count;
    uint32_t end;
  };
  const known_case cases[] = {
      {&roomy, 39, roomy.built.line_offsets[39]},
      {&roomy, 40, roomy.built.text_end},
      {&exact, 40, UINT32_MAX},
  };
  for (const known_case& c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<std::string> head(lines.begin(), lines.begin() + static_cast<long>(c.count));
    insert_options walked, known;
    known.known_starts = c.original->built.line_offsets;
    known.known_starts.resize(c.count);
    known.known_starts.push_back(c.end);
    insertion a, b;
    std::vector<std::string> errors;
    ASSERT_TRUE(insert_script(make_script(head), c.original->view(), walked, &a, &errors))
        << errors[0];
    ASSERT_TRUE(insert_script(make_script(head), c.original->view(), known, &b, &errors))
        << errors[0];
    EXPECT_TRUE(a.file == b.file);
    EXPECT_EQ(a.span_end, b.span_end);
    EXPECT_EQ(a.old_starts, b.old_starts);
  }
}

// Shorter lines: the new script in place, the rest of the span filled, and
// every byte outside the span as it was.
TEST(InsertScript, ShorterScriptLeavesTheSpanFilledAndAllElseAsItWas) {
  original_image o = make_original(true);
  std::vector<std::string> lines = original_lines();
  for (size_t i = 0; i < lines.size(); i += 2) lines[i] = "Short.";
  lines[39] = "";
  insert_options options;
  options.fill = 0xFF;
  insertion done;
  std::vector<std::string> errors;
  ASSERT_TRUE(insert_script(make_script(lines), o.view(), options, &done, &errors)) << errors[0];
  EXPECT_TRUE(same_outside(o, done.file, TREE_OFFSET, o.built.text_end));
  EXPECT_LT(done.text_end, done.span_end);
  for (uint32_t i = done.text_end; i < done.span_end; i++) {
    ASSERT_EQ(done.file[o.start + i], 0xFF) << i;
  }
  EXPECT_EQ(dump_of(done.file, o.start, lines.size()), expected_text(lines, done));
  EXPECT_EQ(done.old_starts, o.built.line_offsets);
  EXPECT_GT(done.moved, 0u);
}

std::vector<std::string> grown_lines() {
  std::vector<std::string> lines = original_lines();
  lines[5] += " And a great deal more besides, said at length, as translations are.";
  lines[17] += " More.";
  return lines;
}

TEST(InsertScript, LongerScriptIsRefusedWithTheLinesThatGrewMost) {
  original_image o = make_original(false);
  insertion done;
  std::vector<std::string> errors;
  EXPECT_FALSE(
      insert_script(make_script(grown_lines()), o.view(), insert_options{}, &done, &errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("bytes past 0x"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find(", the end of the old span; the lines that grew most: line 0005 (+"),
            std::string::npos)
      << errors[0];
  EXPECT_NE(errors[0].find(", line 0017 (+"), std::string::npos) << errors[0];
  EXPECT_TRUE(done.file.empty());
}

// Room to grow, over free bytes only.
TEST(InsertScript, RoomToGrowIsTakenOnlyWhenFree) {
  original_image o = make_original(false);
  insert_options options;
  options.room_to = o.built.text_end + FREE_ROOM;
  insertion done;
  std::vector<std::string> errors;
  std::vector<std::string> lines = grown_lines();
  ASSERT_TRUE(insert_script(make_script(lines), o.view(), options, &done, &errors)) << errors[0];
  EXPECT_GT(done.text_end, done.span_end);
  EXPECT_LE(done.text_end, options.room_to);
  EXPECT_TRUE(same_outside(o, done.file, TREE_OFFSET, done.text_end));
  EXPECT_EQ(dump_of(done.file, 0, lines.size()), expected_text(lines, done));

  options.room_to += 1;  // one byte more, and that one is not free
  EXPECT_FALSE(insert_script(make_script(lines), o.view(), options, &done, &errors));
  char want[160];
  snprintf(want, sizeof want,
           "--room-to 0x%06X: the byte at 0x%06X holds 0x%02X, not the fill byte, so the room "
           "after the span is not free",
           options.room_to, options.room_to - 1, o.file[options.room_to - 1]);
  EXPECT_EQ(errors.back(), want);
}

TEST(InsertScript, KeptTreeLeavesTheTableAsItWas) {
  original_image o = make_original(true);
  std::vector<std::string> lines = original_lines();
  lines[0] = lines[1];  // coded with the leaves that line 1 was coded with
  insert_options options;
  options.keep_tree = true;
  insertion done;
  std::vector<std::string> errors;
  ASSERT_TRUE(insert_script(make_script(lines), o.view(), options, &done, &errors)) << errors[0];
  EXPECT_TRUE(same_outside(o, done.file, o.built.text_start, o.built.text_end));
  EXPECT_EQ(done.new_starts[0], o.built.text_start);
  EXPECT_EQ(dump_of(done.file, o.start, lines.size()), expected_text(lines, done));

  lines[2] = "Lira: ~";  // a character no leaf of the tree stands for
  EXPECT_FALSE(insert_script(make_script(lines), o.view(), options, &done, &errors));
  EXPECT_EQ(errors.back(),
            "line 0002, column 7: '~' (code 126) has no code in the original's code tree");
}

// A kept tree codes each line its shortest way: with pair leaves where the
// tree has them, never longer than the builder's own greedy coding.
TEST(InsertScript, KeptTreeCodesNoLongerThanTheBuilder) {
  original_image o = make_original(false);
  insert_options options;
  options.keep_tree = true;
  insertion done;
  std::vector<std::string> errors;
  ASSERT_TRUE(insert_script(make_script(original_lines()), o.view(), options, &done, &errors));
  EXPECT_LE(done.text_end, o.built.text_end);
  EXPECT_EQ(dump_of(done.file, 0, 40), dump_of(o.file, 0, 40));
}

// A line the image end cuts off cannot be replaced.
TEST(InsertScript, LineCutOffByTheImageEndIsNamed) {
  original_image o = make_original(false);
  uint32_t cut = o.built.line_offsets[39] + 1;
  std::vector<uint8_t> file(o.file.begin(), o.file.begin() + cut);
  insertion done;
  std::vector<std::string> errors;
  EXPECT_FALSE(insert_script(make_script(original_lines()), view_of(file, 0), insert_options{},
                             &done, &errors));
  char want[160];
  snprintf(want, sizeof want,
           "the original's line 0039, from 0x%06X, is cut off by the image end at 0x%06X: it "
           "cannot be replaced",
           o.built.line_offsets[39], cut);
  EXPECT_EQ(errors, std::vector<std::string>{want});
}

}  // namespace
