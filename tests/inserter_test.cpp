#include "putback/inserter.h"

#include <gtest/gtest.h>

#include <random>

#include "code_tree.h"
#include "coder/keep_tree.h"
#include "line_printer.h"
#include "support.h"
#include "text/script_notation.h"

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
// TREE_OFFSET, `room` bytes of `free_byte` after it, and bytes of "code and
// graphics" everywhere else, the copier header included.
struct original_image {
  std::vector<uint8_t> file;
  uint32_t start = 0;
  built_image built;
  rom_image view() const { return view_of(file, start); }
};

original_image make_original(bool header, uint32_t room = FREE_ROOM, uint8_t free_byte = 0,
                             bool pairs = true) {
  original_image o;
  o.start = header ? 0x200 : 0;
  image_options options;
  options.copier_header = header;
  options.pairs = pairs;
  report found;
  EXPECT_TRUE(build_image(original_lines(), options, &o.built, &found)) << found;
  o.file = o.built.file;
  std::mt19937 rng(7);
  for (uint32_t i = 0; i < o.start + TREE_OFFSET; i++) {
    bool title = i >= o.start + TITLE_OFFSET && i < o.start + TITLE_OFFSET + TITLE_SIZE;
    if (!title) o.file[i] = static_cast<uint8_t>(rng());
  }
  o.file.resize(o.start + o.built.text_end + room, free_byte);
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

// One put-back into a copy of the original's file.
struct put {
  bool ok = false;
  std::vector<uint8_t> file;
  insertion done;
  std::vector<std::string> errors;
};

put insert(const std::vector<std::string>& lines, const original_image& o,
           const insert_options& options = insert_options{}) {
  put p;
  p.file = o.file;
  report found;
  script_extent extent;
  p.ok = find_script_extent(o.view(), options.script_lines, &extent, &found) &&
         insert_script(make_script(lines), &p.file, o.start, extent, nullptr, options, &p.done,
                       &found);
  p.errors = found.error_lines();
  if (!p.ok) {
    EXPECT_TRUE(p.file == o.file) << "a refused put-back changed the file";
  }
  return p;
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
    put p = insert(original_lines(), o);
    ASSERT_TRUE(p.ok) << p.errors[0];
    EXPECT_TRUE(p.file == o.file);
    EXPECT_EQ(p.done.original.starts, o.built.line_offsets);
    EXPECT_EQ(p.done.new_starts, o.built.line_offsets);
    EXPECT_EQ(p.done.original.end, o.built.text_end);
    EXPECT_EQ(p.done.moved, 0u);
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
  put p = insert(lines, o, options);
  ASSERT_TRUE(p.ok) << p.errors[0];
  EXPECT_TRUE(same_outside(o, p.file, TREE_OFFSET, o.built.text_end));
  EXPECT_LT(p.done.text_end, p.done.original.end);
  for (uint32_t i = p.done.text_end; i < p.done.original.end; i++) {
    ASSERT_EQ(p.file[o.start + i], 0xFF) << i;
  }
  EXPECT_EQ(dump_of(p.file, o.start, lines.size()), expected_text(lines, p.done));
  EXPECT_GT(p.done.moved, 0u);
}

// A chapter at a time: the lines after the dump are coded again with the
// new tree and read as they did, at their new starts, for the game and for
// kestrix; nothing past the script is touched.
TEST(InsertScript, PartialDumpKeepsTheRestOfTheScriptReadingAsItDid) {
  for (bool keep_tree : {false, true}) {
    SCOPED_TRACE(keep_tree ? "keeping the tree" : "a new tree");
    original_image o = make_original(true);
    std::vector<std::string> lines = original_lines();
    std::vector<std::string> head(lines.begin(), lines.begin() + 30);
    for (size_t i = 0; i < head.size(); i += 3) head[i] = "Lira: at 1.";
    insert_options options;
    options.keep_tree = keep_tree;
    put p = insert(head, o, options);
    ASSERT_TRUE(p.ok) << p.errors[0];
    ASSERT_EQ(p.done.new_starts.size(), 40u);
    EXPECT_EQ(p.done.given_lines, 30u);
    std::vector<std::string> whole = head;
    whole.insert(whole.end(), lines.begin() + 30, lines.end());
    EXPECT_EQ(dump_of(p.file, o.start, 40), expected_text(whole, p.done));
    EXPECT_TRUE(same_outside(o, p.file, TREE_OFFSET, o.built.text_end));
    EXPECT_EQ(describe_insertion("new.smc", "rom.smc", options, p.done)[0],
              "lines 0030-0039 were not in the dump: kept as the original has them");
  }
  // One line kept: named alone, and read as it was.
  original_image o = make_original(false);
  std::vector<std::string> lines = original_lines();
  std::vector<std::string> head(lines.begin(), lines.end() - 1);
  head[0] = "Lira: at 1.";
  put p = insert(head, o);
  ASSERT_TRUE(p.ok) << p.errors[0];
  EXPECT_EQ(p.done.given_lines, 39u);
  head.push_back(lines.back());
  EXPECT_EQ(dump_of(p.file, o.start, 40), expected_text(head, p.done));
  std::vector<std::string> summary = describe_insertion("new.smc", "rom.smc", {}, p.done);
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_EQ(summary[0], "line 0039 was not in the dump: kept as the original has them");
  EXPECT_EQ(summary[1].find("40 lines put into new.smc from rom.smc: "), 0u) << summary[1];
  EXPECT_EQ(describe_insertion("new.smc", "rom.smc", {}, p.done, true)[0],
            "line 0039 was not in the dump: it would be kept as the original has them");
}

// A dump that runs on past the script (kestrix IMAGE -1 decodes the free
// room and what follows as lines too) is refused before anything is
// written, with the script's last line and what its end rests on.
TEST(InsertScript, DumpPastTheScriptsEndIsRefusedNamingTheEnd) {
  original_image o = make_original(false);
  std::vector<std::string> lines = original_lines();
  lines.push_back("");
  put p = insert(lines, o);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.errors, std::vector<std::string>{
                          "the dump runs past the script's end: line 0040 would begin at " +
                          hex_text(o.built.text_end) +
                          ", where 1,024 bytes of 0x00 (free room) start; cut the dump after "
                          "line 0039, or give --script-lines"});
  // Where the script runs to the image end, that is the evidence.
  original_image exact = o;
  exact.file = o.built.file;
  p = insert(lines, exact);
  ASSERT_EQ(p.errors.size(), 1u);
  EXPECT_NE(p.errors[0].find(", where the image ends; cut the dump after line 0039"),
            std::string::npos)
      << p.errors[0];
}

// With code right after the script, the end cannot be told: refused, with
// the ways out, unless the person says how many lines the script has.
TEST(InsertScript, ScriptEndThatCannotBeToldIsRefusedUnlessGiven) {
  original_image o = make_original(false, 0);
  put p = insert(original_lines(), o);
  EXPECT_FALSE(p.ok);
  ASSERT_EQ(p.errors.size(), 1u);
  EXPECT_NE(p.errors[0].find("cannot tell where the original's script ends"), std::string::npos);
  EXPECT_NE(p.errors[0].find("give --script-lines N, the number of lines of the whole script, "
                             "or run --survey"),
            std::string::npos)
      << p.errors[0];
  insert_options options;
  options.script_lines = 40;
  p = insert(original_lines(), o, options);
  ASSERT_TRUE(p.ok) << p.errors[0];
  EXPECT_TRUE(p.file == o.file);
  options.script_lines = 39;  // one line too many in the dump for the script given
  p = insert(original_lines(), o, options);
  EXPECT_EQ(p.errors, std::vector<std::string>{
                          "the dump runs past the script's end: line 0039 would begin at " +
                          hex_text(o.built.line_offsets[39]) +
                          ", where the 39 lines of --script-lines end; cut the dump after line "
                          "0038"});
}

// --script-lines that the original cannot hold: the image ends after its
// last line, or inside a line.
TEST(InsertScript, ScriptLinesTheOriginalDoesNotHoldAreRefused) {
  original_image o = make_original(false);
  original_image exact = o;
  exact.file = o.built.file;  // the image ends right after line 0039
  insert_options options;
  options.script_lines = 41;
  put p = insert(original_lines(), exact, options);
  EXPECT_EQ(p.errors, std::vector<std::string>{"the original holds 40 lines before its image "
                                               "ends, not the 41 of --script-lines"});
  original_image cut = o;
  cut.file.assign(o.built.file.begin(), o.built.file.end() - 1);  // inside line 0039
  options.script_lines = 40;
  p = insert(original_lines(), cut, options);
  EXPECT_EQ(p.errors, std::vector<std::string>{
                          "the original's line 0039, from " + hex_text(o.built.line_offsets[39]) +
                          ", is cut off by the image end at " + hex_text(o.built.text_end - 1) +
                          ", so the original cannot hold the 40 lines of --script-lines"});
}

// Free room is a run of at least 32 bytes of 0x00 or 0xFF: exactly 32 end
// the script; 31, followed by code, do not.
TEST(InsertScript, FreeRunOfExactly32BytesEndsTheScript) {
  for (uint32_t run : {32u, 31u}) {
    SCOPED_TRACE(run);
    original_image o = make_original(false, run, 0x00);
    script_extent e;
    report found;
    bool ended = find_script_extent(o.view(), 0, &e, &found);
    if (run == 32) {
      ASSERT_TRUE(ended) << found.error_lines()[0];
      EXPECT_EQ(e.by, script_end_by::free_room);
      EXPECT_EQ(e.end, o.built.text_end);
      EXPECT_EQ(e.free_bytes, 32u);
      EXPECT_EQ(e.starts, o.built.line_offsets);
    } else {
      EXPECT_FALSE(ended && e.by == script_end_by::free_room && e.end == o.built.text_end);
    }
  }
}

// An empty last line can code as one 0x00 byte, and then the free room
// seems to begin where it does: the refusal says so, and --script-lines
// puts it back. A line past the script that is not empty is refused as
// before.
TEST(InsertScript, EmptyLinesCodedLikeFreeRoomAreNamedWithTheWayOut) {
  original_image o;
  uint32_t text_start = 0;
  // Line end "0", a "10", b "11": line 0 "ab" is 10 11 0, 0xB0; line 1,
  // empty, is 0, 0x00; zeros follow.
  o.file = hand_made_file({leaf(10), ref(4), leaf('a'), leaf('b')}, {0xB0, 0x00}, false,
                          TREE_OFFSET + 0x100, &text_start);
  put p = insert({"ab", ""}, o);
  EXPECT_EQ(p.errors, std::vector<std::string>{"line 0001 is empty, and its code looks like free "
                                               "room: if it is a script line, give "
                                               "--script-lines 2"});
  p = insert({"ab", "", ""}, o);
  EXPECT_EQ(p.errors, std::vector<std::string>{"lines 0001-0002 are empty, and their code looks "
                                               "like free room: if they are script lines, give "
                                               "--script-lines 3"});
  p = insert({"ab", "b"}, o);
  ASSERT_EQ(p.errors.size(), 1u);
  EXPECT_EQ(p.errors[0].find("the dump runs past the script's end: line 0001 would begin at "), 0u)
      << p.errors[0];
  insert_options options;
  options.script_lines = 2;
  p = insert({"ab", ""}, o, options);
  ASSERT_TRUE(p.ok) << p.errors[0];
  EXPECT_EQ(dump_of(p.file, 0, 2), expected_text({"ab", ""}, p.done));
}

std::vector<std::string> grown_lines() {
  std::vector<std::string> lines = original_lines();
  lines[5] += " And a great deal more besides, said at length, as translations are.";
  lines[17] += " More.";
  return lines;
}

// Too long: how much, which lines grew (those that did not are never
// named), and the free room after the script that would take it.
TEST(InsertScript, LongerScriptIsRefusedWithTheLinesThatGrewAndTheRoomThatWouldFitIt) {
  original_image o = make_original(false, FREE_ROOM, 0xFF);
  put p = insert(grown_lines(), o);
  EXPECT_FALSE(p.ok);
  ASSERT_EQ(p.errors.size(), 2u);
  EXPECT_NE(p.errors[0].find(", the end of the old span; the lines that grew most: line 0005 (+"),
            std::string::npos)
      << p.errors[0];
  EXPECT_NE(p.errors[0].find(", line 0017 (+"), std::string::npos) << p.errors[0];
  EXPECT_EQ(p.errors[1], "1,024 bytes of 0xFF follow the script at " + hex_text(o.built.text_end) +
                             ": --room-to " + hex_text(o.built.text_end + FREE_ROOM) +
                             " --fill 0xFF would fit it");
}

struct room_case {
  const char* name;
  uint32_t room;      // free bytes after the script
  uint8_t free_byte;  // what they hold
  int room_to;        // --room-to, from the script's end; 0: none
  uint8_t fill;
  const char* error;  // the start of the error; nullptr: it goes in
};

NAMED_CASE(room_case)

const room_case ROOM_CASES[] = {
    {"all_the_free_room", FREE_ROOM, 0x00, FREE_ROOM, 0x00, nullptr},
    {"room_to_the_image_end", IMAGE_LENGTH, 0x00, -1, 0x00, nullptr},
    {"room_of_0xFF_without_fill", FREE_ROOM, 0xFF, FREE_ROOM, 0x00, "the room holds 0xFF"},
    {"room_of_0x00_with_fill_0xFF", FREE_ROOM, 0x00, FREE_ROOM, 0xFF, "the room holds 0x00"},
    {"one_byte_past_the_free_room", FREE_ROOM, 0x00, FREE_ROOM + 1, 0x00, "the byte at"},
};

class InsertRoom : public testing::TestWithParam<room_case> {};

// Room to grow, over free bytes only, up to the image end.
TEST_P(InsertRoom, IsTakenOnlyWhenFree) {
  const room_case& c = GetParam();
  original_image o = make_original(false, c.room, c.free_byte);
  o.file.resize(std::min<size_t>(o.file.size(), IMAGE_LENGTH));
  insert_options options;
  options.room_to = c.room_to < 0 ? static_cast<uint32_t>(o.file.size())
                                  : o.built.text_end + static_cast<uint32_t>(c.room_to);
  options.fill = c.fill;
  std::vector<std::string> lines = grown_lines();
  put p = insert(lines, o, options);
  if (c.error != nullptr) {
    EXPECT_FALSE(p.ok);
    ASSERT_FALSE(p.errors.empty());
    EXPECT_NE(p.errors[0].find(c.error), std::string::npos) << p.errors[0];
    return;
  }
  ASSERT_TRUE(p.ok) << p.errors[0];
  EXPECT_GT(p.done.text_end, p.done.original.end);
  EXPECT_LE(p.done.text_end, options.room_to);
  EXPECT_TRUE(same_outside(o, p.file, TREE_OFFSET, p.done.text_end));
  EXPECT_EQ(dump_of(p.file, 0, lines.size()), expected_text(lines, p.done));
}

INSTANTIATE_TEST_SUITE_P(Room, InsertRoom, testing::ValuesIn(ROOM_CASES), case_name<room_case>);

// With the tree kept, the other lines code as they did: only the line that
// grew is named as growing.
TEST(InsertScript, OnlyLinesThatGrewAreNamed) {
  original_image o = make_original(false, FREE_ROOM, 0, false);  // a leaf for every character
  std::vector<std::string> lines = original_lines();
  for (int i = 0; i < 6; i++) lines[5] += " the tide turns at 5 bells.";
  insert_options options;
  options.keep_tree = true;
  put p = insert(lines, o, options);
  ASSERT_FALSE(p.errors.empty());
  size_t named = p.errors[0].find("; the lines that grew most: line 0005 (+");
  ASSERT_NE(named, std::string::npos) << p.errors[0];
  EXPECT_EQ(p.errors[0].find(", line", named), std::string::npos) << p.errors[0];
}

// By default the script goes in with whichever of a new tree and the
// original's own ends the stream sooner; the summary says which; --new-tree
// forces a new one. Shortened lines, and a script of singles only whose own
// tree is a poor fit, each way.
TEST(InsertScript, TheSmallerOfTheOwnTreeAndANewOneIsTaken) {
  for (bool pairs : {true, false}) {
    SCOPED_TRACE(pairs ? "an original with pairs" : "an original of singles");
    original_image o = make_original(false, FREE_ROOM, 0, pairs);
    std::vector<std::string> lines = original_lines();
    for (size_t i = 1; i < lines.size(); i += 2) lines[i] = "Lira: at " + std::to_string(i) + ".";
    script_text script = make_script(lines);
    coded_script fresh, own;
    report found;
    report ignored;
    ASSERT_TRUE(code_script(script, image_options{}, &fresh, &found)) << found;
    ASSERT_TRUE(code_with_tree(script, o.view(), 0, 0, &own, &ignored));
    uint64_t fresh_end = TREE_OFFSET + fresh.table.size() + fresh.stream.size();
    uint64_t own_end = o.built.text_start + own.stream.size();

    put p = insert(lines, o);
    ASSERT_TRUE(p.ok) << p.errors[0];
    EXPECT_EQ(p.done.text_end, std::min(fresh_end, own_end));
    EXPECT_EQ(p.done.kept_tree, own_end < fresh_end);
    std::string summary = describe_insertion("n", "o", insert_options{}, p.done).back();
    EXPECT_EQ(summary.find("its own code tree kept") != std::string::npos, p.done.kept_tree)
        << summary;
    EXPECT_EQ(dump_of(p.file, 0, 40), expected_text(lines, p.done));
    insert_options forced;
    forced.new_tree = true;
    put q = insert(lines, o, forced);
    ASSERT_TRUE(q.ok) << q.errors[0];
    EXPECT_FALSE(q.done.kept_tree);
    EXPECT_EQ(q.done.text_end, fresh_end);
  }
}

// The sample's line 1 cut from 44 characters to 17: its own tree codes the
// script smaller than a new one, and it fits where a new one did not.
TEST(InsertScript, ShortenedSampleGoesInWithItsOwnTree) {
  script_text sample;
  report found;
  ASSERT_TRUE(read_script(read_text(std::string(KESTRIX_SOURCE_DIR) + "/samples/dialogue.txt"),
                          "dialogue.txt", &sample, &found));
  std::vector<std::string> lines = lines_of(sample);
  original_image o;
  ASSERT_TRUE(build_image(lines, image_options{}, &o.built, &found)) << found;
  o.file = o.built.file;  // the script runs to the image's end, as the sample's does
  lines[1] = lines[1].substr(0, 17);
  put p = insert(lines, o);
  ASSERT_TRUE(p.ok) << p.errors[0];
  EXPECT_TRUE(p.done.kept_tree);
  EXPECT_EQ(dump_of(p.file, 0, lines.size()), expected_text(lines, p.done));
}

TEST(InsertScript, RoomToTheSpanEndIsTheSpanItself) {
  original_image o = make_original(false);
  insert_options options;
  options.room_to = o.built.text_end;
  put p = insert(original_lines(), o, options);
  ASSERT_TRUE(p.ok) << p.errors[0];
  EXPECT_TRUE(p.file == o.file);
}

TEST(InsertScript, KeptTreeLeavesTheTableAsItWas) {
  original_image o = make_original(true);
  std::vector<std::string> lines = original_lines();
  lines[0] = lines[1];  // coded with the leaves that line 1 was coded with
  insert_options options;
  options.keep_tree = true;
  options.room_to = o.built.text_end + FREE_ROOM;
  put p = insert(lines, o, options);
  ASSERT_TRUE(p.ok) << p.errors[0];
  EXPECT_TRUE(same_outside(o, p.file, o.built.text_start, options.room_to));
  EXPECT_EQ(p.done.new_starts[0], o.built.text_start);
  EXPECT_EQ(dump_of(p.file, o.start, lines.size()), expected_text(lines, p.done));

  lines[2] = "Lira: ~";  // a character no leaf of the tree stands for
  p = insert(lines, o, options);
  EXPECT_EQ(p.errors, (std::vector<std::string>{
                          "line 0002, column 7: '~' (code 126) has no code in the original's code "
                          "tree",
                          "leave out --keep-tree to code the script with a new code tree, which "
                          "codes every letter of it"}));
}

// A kept tree codes each line its shortest way, with pair leaves where the
// tree has them: never longer than the builder's own coding with that
// tree, which made the original.
TEST(InsertScript, KeptTreeCodesNoLongerThanTheBuilder) {
  original_image o = make_original(false);
  insert_options options;
  options.keep_tree = true;
  put p = insert(original_lines(), o, options);
  ASSERT_TRUE(p.ok) << p.errors[0];
  EXPECT_LE(p.done.text_end, o.built.text_end);
  EXPECT_EQ(dump_of(p.file, 0, 40), dump_of(o.file, 0, 40));
}

// A 3-byte LoROM table of the script's 40 lines at `at`, in line order.
void put_table(original_image* o, uint32_t at) {
  for (size_t i = 0; i < 40; i++) {
    uint32_t s = o->built.line_offsets[i];
    uint32_t address = (s >> 15) << 16 | 0x8000 | (s & 0x7FFF);
    for (unsigned b = 0; b < 3; b++) o->file[o->start + at + 3 * i + b] = uint8_t(address >> 8 * b);
  }
}

pointer_table lorom_table(uint32_t at) {
  pointer_table t;
  report found;
  EXPECT_TRUE(parse_pointer_table(hex_text(at) + ",40,3,lorom", &t, &found)) << found;
  return t;
}

// Where a table may lie: anywhere but the span the new script is written
// over, the room it grows into included. A table in that room whose
// entries hold only the fill byte (2-byte entries of 0x0000: line 0,
// BASE its own start) leaves the room free, so that only the overlap
// refuses it, before a byte is written.
TEST(InsertScript, PointerTablesOutsideTheWrittenSpanOnly) {
  struct where {
    const char* name;
    uint32_t at;  // 0: in the room after the script's end
  };
  const where places[] = {
      {"ending_right_at_the_tree", TREE_OFFSET - 120},
      {"in_the_room_the_script_grows_into", 0},
      {"ending_at_the_image_end", IMAGE_LENGTH - 120},
  };
  for (const where& w : places) {
    SCOPED_TRACE(w.name);
    original_image o = make_original(false);
    std::vector<std::string> lines = original_lines();
    lines[3] += "!";
    insert_options options;
    options.room_to = o.built.text_end + FREE_ROOM;
    if (w.at == 0) {
      uint32_t at = o.built.text_end + 1;  // where the longer script runs on
      pointer_table t;
      report found;
      ASSERT_TRUE(parse_pointer_table(
          hex_text(at) + ",4,2,offset," + hex_text(o.built.line_offsets[0]), &t, &found))
          << found;
      options.pointer_tables = {t};
      put p = insert(lines, o, options);
      EXPECT_FALSE(p.ok);
      EXPECT_EQ(p.errors, std::vector<std::string>{t.text + ": the table, " + hex_text(at) + "-" +
                                                   hex_text(at + 8) +
                                                   ", overlaps the script's span 0x0E8000-" +
                                                   hex_text(p.done.text_end)});
      continue;
    }
    put_table(&o, w.at);
    options.pointer_tables = {lorom_table(w.at)};
    put p = insert(lines, o, options);
    ASSERT_TRUE(p.ok) << p.errors[0];
    EXPECT_EQ(p.done.pointers.entries, 40u);
    EXPECT_EQ(p.done.pointers.changed, p.done.moved);
    EXPECT_GT(p.done.moved, 0u);
  }
}

// A 2-byte table of image offsets less a BASE that is not a bank's start:
// each entry holds its line's start less BASE, before and after.
TEST(InsertScript, TwoByteEntriesLessABaseInsideABank) {
  original_image o = make_original(false);
  constexpr uint32_t AT = 0x10000, BASE = 0x0E7F00;
  for (size_t i = 0; i < 40; i++) {
    uint32_t v = o.built.line_offsets[i] - BASE;
    o.file[AT + 2 * i] = static_cast<uint8_t>(v);
    o.file[AT + 2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  pointer_table t;
  report found;
  ASSERT_TRUE(parse_pointer_table(hex_text(AT) + ",40,2,offset," + hex_text(BASE), &t, &found))
      << found;
  insert_options options;
  options.pointer_tables = {t};
  std::vector<std::string> lines = original_lines();
  lines[0] = "Lira: at 1.";
  put p = insert(lines, o, options);
  ASSERT_TRUE(p.ok) << p.errors[0];
  EXPECT_EQ(p.done.pointers.entries, 40u);
  EXPECT_GT(p.done.pointers.changed, 0u);
  for (size_t i = 0; i < 40; i++) {
    auto held = static_cast<uint32_t>(p.file[AT + 2 * i] | p.file[AT + 2 * i + 1] << 8);
    EXPECT_EQ(held, p.done.new_starts[i] - BASE) << "entry " << i;
  }
}

// A table given a few bytes early, on a count word before its entries:
// the refusal says where the entries line up.
TEST(InsertScript, TableGivenBytesEarlyIsToldWhereItsEntriesLineUp) {
  original_image o = make_original(false);
  put_table(&o, 0x10002);
  o.file[0x10000] = 40;  // the count word
  o.file[0x10001] = 0;
  insert_options options;
  options.pointer_tables = {lorom_table(0x10000)};
  put p = insert(original_lines(), o, options);
  EXPECT_FALSE(p.ok);
  ASSERT_FALSE(p.errors.empty());
  const std::string hint =
      " entries are no line's start: the entries line up 2 bytes later, at " + hex_text(0x10002);
  EXPECT_NE(p.errors.front().find(hint), std::string::npos) << p.errors.front();
  EXPECT_EQ(p.errors.front().find("--pointer-table 0x010000,40,3,lorom: "), 0u) << p.errors.front();
}

// An entry of a line after the dump follows its line, as the others do.
TEST(InsertScript, PointersOfKeptLinesFollowThem) {
  original_image o = make_original(false);
  put_table(&o, 0x10000);
  insert_options options;
  options.pointer_tables = {lorom_table(0x10000)};
  std::vector<std::string> lines = original_lines();
  std::vector<std::string> head(lines.begin(), lines.begin() + 20);
  head[0] = "Hm.";
  put p = insert(head, o, options);
  ASSERT_TRUE(p.ok) << p.errors[0];
  rom_image image = view_of(p.file, 0);
  for (size_t i = 0; i < 40; i++) {
    const uint8_t* e = image_bytes(image, 0x10000 + 3 * i, 3);
    uint32_t address = uint32_t{e[0]} | uint32_t{e[1]} << 8 | uint32_t{e[2]} << 16;
    uint32_t offset = (address >> 16) << 15 | (address & 0x7FFF);
    EXPECT_EQ(offset, p.done.new_starts[i]) << i;
  }
}

}  // namespace
