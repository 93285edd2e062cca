#include "kestrix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <sstream>

#include "support.h"

namespace {

bool windows_build() { return getenv("KESTRIX_CRLF") != nullptr; }

struct parse_case {
  const char* text;
  uint32_t last_line;
};

TEST(ParseLastLine, ReadsLikeStrtolBase0ClampedTo32Bits) {
  const parse_case cases[] = {
      {"20", 20},
      {"0x14", 20},
      {"0X14", 20},
      {"024", 20},
      {"+20", 20},
      {"  \t\n\v\f\r20", 20},
      {"20lines", 20},
      {"20.9", 20},
      {"010", 8},
      {"08", 0},
      {"09", 0},
      {"0x", 0},
      {"0xg", 0},
      {"0b101", 0},
      {"1e3", 1},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {"- 5", 0},
      {"-1", 0xFFFFFFFF},
      {"-0x10", 0xFFFFFFF0},
      {"2147483647", 0x7FFFFFFF},
      {"2147483648", 0x7FFFFFFF},
      {"4294967295", 0x7FFFFFFF},
      {"0xFFFFFFFFFFFFFFFFFFFF", 0x7FFFFFFF},
      {"99999999999999999999999999999999999999999999999999", 0x7FFFFFFF},
      {"-2147483648", 0x80000000},
      {"-2147483649", 0x80000000},
      {"-99999999999999999999999999999999999999999999999999", 0x80000000},
      {"0x7fffffff", 0x7FFFFFFF},
      {"00000000000000000000000000000000000000000000000012", 10},
  };
  for (const parse_case& c : cases) {
    EXPECT_EQ(parse_last_line(c.text), c.last_line) << '"' << c.text << '"';
  }
}

std::string out_of(const char* message) { return crlf(std::string(BANNER) + message + "\n"); }

// The files the command-level cases name as "@name", made once per test
// process: blank images of a given length, behind a copier header or not.
struct fixture_file {
  const char* name;
  uint32_t file_length;
  bool header;
  const char* title;
};

const fixture_file FIXTURE_FILES[] = {
    {"empty", 0, false, ""},
    {"short", 0xE7FFF, false, "MORV"},
    {"big", 0x200001, false, "MORV"},
    {"big_header", 0x200200, true, "MORV"},
    {"bad", 0xE8000, false, "MoRV"},
    {"no_tree", 0xE8000, false, "Morv"},
    {"inside_node", 0xE8002, false, "MORV"},
    {"header_no_tree", 0xE8000, true, "MORV"},
};

struct files {
  std::map<std::string, std::string> paths;  // by "@name"
  std::vector<std::string> lines;            // the script of "@valid", which fills it exactly
  built_image built;
  std::string valid;
};

const files& fixture_files() {
  static files f = [] {
    files f;
    f.lines = {"Hello, traveller.", "{}[]", "", "Tab\there", std::string("\x01\x1F", 2)};
    for (int i = 0; i < 35; i++) f.lines.push_back("Line number " + std::to_string(i) + ".");
    std::string error;
    if (!build_image(f.lines, image_options{}, &f.built, &error)) ADD_FAILURE() << error;
    f.valid = f.paths["@valid"] = scratch_path("valid.smc");
    write_file(f.valid, f.built.file);
    for (const fixture_file& file : FIXTURE_FILES) {
      std::string path = f.paths[std::string("@") + file.name] = scratch_path(file.name);
      uint32_t start = file.header ? 0x200 : 0;
      write_file(path, blank_image(file.file_length - start, file.header, file.title));
    }
    f.paths["@missing"] = scratch_path("missing.smc");
    std::string dir = f.paths["@dir"] = scratch_path("dir.smc");
    mkdir(dir.c_str(), 0700);
    // 4 GiB + 1 MiB, sparse: a 32-bit length would wrap into the window.
    std::string sparse = f.paths["@sparse"] = scratch_path("sparse.smc");
    write_file(sparse, {});
    if (truncate(sparse.c_str(), (int64_t{1} << 32) + (1 << 20)) != 0) ADD_FAILURE();
    return f;
  }();
  return f;
}

struct outcome_case {
  const char* name;
  std::vector<std::string> args;  // "@valid" and the like name fixture files
  const char* message;
  bool posix_only;
};

// Names the case in test listings instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const outcome_case& c) { return os << c.name; }

std::string resolve(const std::string& arg) {
  const files& f = fixture_files();
  auto found = f.paths.find(arg);
  return found == f.paths.end() ? arg : found->second;
}

const outcome_case OUTCOME_CASES[] = {
    {"no_arguments", {}, "Syntax: kestrix romname lines", false},
    {"one_argument", {"@valid"}, "Syntax: kestrix romname lines", false},
    {"three_arguments", {"@valid", "20", "20"}, "Syntax: kestrix romname lines", false},
    {"hyphen_word_is_no_option", {"--help"}, "Syntax: kestrix romname lines", false},
    {"missing_file", {"@missing", "20"}, "File open error", false},
    {"missing_file_lines_never_read", {"@missing", "abc"}, "File open error", false},
    {"hyphen_path", {"-h", "20"}, "File open error", false},
    {"empty_path", {"", "20"}, "File open error", false},
    {"directory", {"@dir", "20"}, "File open error", false},
    {"empty_file", {"@empty", "20"}, "File too short", false},
    {"dev_null", {"/dev/null", "20"}, "File too short", true},
    {"dev_zero", {"/dev/zero", "20"}, "File too short", true},
    {"one_byte_short", {"@short", "20"}, "File too short", false},
    {"one_byte_too_big", {"@big", "20"}, "File too big", false},
    {"largest_image_behind_header", {"@big_header", "20"}, "File too big", false},
    {"sparse_4GiB_plus_1MiB", {"@sparse", "20"}, "File too big", false},
    {"title_case_differs", {"@bad", "20"}, "Bad ROM", false},
    {"no_room_for_a_node", {"@no_tree", "20"}, "Input past end of file", false},
    {"image_ends_inside_a_node", {"@inside_node", "5"}, "Input past end of file", false},
    {"image_ends_before_tree", {"@header_no_tree", "0"}, "Input past end of file", false},
};

class Outcome : public testing::TestWithParam<outcome_case> {};

TEST_P(Outcome, BannerThenOneMessageLineAndStatus1) {
  const outcome_case& c = GetParam();
  if (c.posix_only && windows_build()) GTEST_SKIP() << "no such device on Windows";
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(resolve(a));
  run_result r = run_kestrix(args);
  EXPECT_EQ(r.out, out_of(c.message));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Runs, Outcome, testing::ValuesIn(OUTCOME_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct lines_case {
  const char* text;
  size_t count;  // 0: every line of the image
};

TEST(LinesArgument, ParsedOnlyAfterTheLoadAndNeverRefused) {
  const files& f = fixture_files();
  const lines_case cases[] = {
      {"0", 1},
      {"abc", 1},
      {"08", 1},
      {"", 1},
      {"0b101", 1},
      {"1e3", 2},
      {"20", 21},
      {"0x14", 21},
      {"0X14", 21},
      {"024", 21},
      {"+20", 21},
      {" \t20", 21},
      {"20lines", 21},
      {"20.9", 21},
      {"010", 9},
      {"-1", 0},
      {"4294967295", 0},
      {"-2147483649", 0},
      {"99999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "9999999999999999999999999999",
       0},
  };
  for (const lines_case& c : cases) {
    SCOPED_TRACE(std::string("lines \"") + c.text + "\"");
    run_result r = run_kestrix({f.valid, c.text});
    size_t count = c.count == 0 ? f.lines.size() : c.count;
    EXPECT_EQ(r.out, crlf(expected_dump(f.lines, f.built.line_offsets, count)));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
}

struct damaged_case {
  const char* name;
  bool header;
  std::vector<uint16_t> tree;
  std::vector<uint8_t> stream;  // the image ends right after it
  const char* lines;
  std::string output;  // after the banner
};

std::ostream& operator<<(std::ostream& os, const damaged_case& c) { return os << c.name; }

// Codes of this tree: 0 "A", 10 line end (its "Z" is never printed), 11 "BD".
const std::vector<uint16_t> TREE = {leaf('A'), ref(4), leaf(10, 'Z'), leaf('B', 'D')};

const damaged_case DAMAGED_CASES[] = {
    {"stream_ends_inside_a_line",
     false,
     TREE,
     {0xFE, 0xC0},
     "-1",
     "[0000][0x0E8008][BDBDBD]\n[0001][0x0E8009][BDAAAAAA]\n"},
    {"stream_ends_inside_a_line_behind_header",
     true,
     TREE,
     {0xFE, 0xC0},
     "-1",
     "[0000][0x0E8008][BDBDBD]\n[0001][0x0E8009][BDAAAAAA]\n"},
    {"stream_ends_at_a_line_boundary",
     false,
     TREE,
     {0x6B, 0xFE},
     "-1",
     "[0000][0x0E8008][ABDA]\n[0001][0x0E8009][BDBDBD]\n"},
    {"empty_stream", false, {leaf('A'), leaf(10)}, {}, "-1", ""},
    // The nodes of leaves X and Y close the count; no code reaches them.
    {"reference_past_the_image",
     false,
     {ref(0x7FFC), leaf('A'), leaf('X'), leaf('Y')},
     {0xBF},
     "9",
     "[0000][0x0E8008][A]\n"},
    {"reference_not_a_multiple_of_4",
     false,
     {ref(0), ref(2), ref(4), leaf('C', 10), leaf('X'), leaf('Y'), leaf('X'), leaf('Y')},
     {0x70, 0x70},
     "0",
     "[0000][0x0E8010][C]\n"},
    {"lines_stop_before_the_image_end",
     false,
     TREE,
     {0x6B, 0xFE, 0x80},
     "1",
     "[0000][0x0E8008][ABDA]\n[0001][0x0E8009][BDBDBD]\n"},
};

class Damaged : public testing::TestWithParam<damaged_case> {};

TEST_P(Damaged, DumpStopsAtTheImageEndWithStatus0) {
  const damaged_case& c = GetParam();
  uint32_t text_start = 0;
  std::vector<uint8_t> file = hand_made_file(c.tree, c.stream, c.header, 0, &text_start);
  std::string path = scratch_path(std::string(c.name) + ".smc");
  write_file(path, file);
  run_result r = run_kestrix({path, c.lines});
  EXPECT_EQ(r.out, crlf(BANNER + c.output));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Images, Damaged, testing::ValuesIn(DAMAGED_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct edge_case {
  uint32_t file_length;
  bool header;
  std::string output;  // after the banner, for lines "1"
};

// The edges of the length window that load. Every zero byte after the root
// {line end, "A"} is one empty line.
TEST(LengthWindow, EdgesThatLoadAreDecoded) {
  const edge_case cases[] = {
      {0xE8004, false, ""},  // one node; the text stream is empty
      {0xE8204, true, ""},
      {0xE8006, false, "[0000][0x0E8004][]\n[0001][0x0E8005][]\n"},
      {0x200000, false, "[0000][0x0E8004][]\n[0001][0x0E8005][]\n"},
      {0x200000, true, "[0000][0x0E8004][]\n[0001][0x0E8005][]\n"},
  };
  for (const edge_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.file_length) + (c.header ? " with header" : ""));
    uint32_t start = c.header ? 0x200 : 0;
    std::vector<uint8_t> file = blank_image(c.file_length - start, c.header, "MORV");
    put_words(&file, start, TREE_OFFSET, {leaf(10), leaf('A')});
    std::string path = scratch_path("edge.smc");
    write_file(path, file);
    run_result r = run_kestrix({path, "1"});
    EXPECT_EQ(r.out, crlf(BANNER + c.output));
    EXPECT_EQ(r.status, 0);
  }
}

// Random scripts through the builder and the binary, in both tree orders,
// with and without a copier header, filling the image exactly or padded.
TEST(RoundTrip, RandomScriptsComeBackFramedAndEscaped) {
  std::mt19937 rng(20261220);
  const char alphabet[] = "etaoin shrdlu ETAOIN.,!?'-[]{}0123456789";
  for (int round = 0; round < 16; round++) {
    std::vector<std::string> lines(1 + rng() % 60);
    for (std::string& line : lines) {
      size_t length = rng() % 50;
      for (size_t i = 0; i < length; i++) {
        unsigned pick = rng() % 100;
        char c = pick < 4 ? static_cast<char>(rng() % 32) : alphabet[rng() % (sizeof alphabet - 1)];
        line += c == 10 ? 'n' : c;
      }
    }
    image_options options;
    options.order = round % 2 ? tree_order::depth_first : tree_order::breadth_first;
    options.copier_header = round / 2 % 2;
    options.title = round / 4 % 2 ? "Morv" : "MORV";
    options.pairs = round % 3 != 0;
    options.end_second = static_cast<uint8_t>(rng() % 128);
    options.pad_bits = static_cast<uint8_t>(rng());
    options.leaf_bit7 = round % 5 == 0;
    bool padded = round / 8 % 2;
    options.file_length = padded ? 0x100000 + static_cast<uint32_t>(rng() % 0x1000) : 0;
    built_image built;
    std::string error;
    ASSERT_TRUE(build_image(lines, options, &built, &error)) << error;
    std::string path = scratch_path("round.smc");
    write_file(path, built.file);
    // A padded image goes on past the script, so ask for its lines only.
    std::string last = padded ? std::to_string(lines.size() - 1) : "-1";
    run_result r = run_kestrix({path, last});
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(r.out, crlf(expected_dump(lines, built.line_offsets, lines.size())));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
}

std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(RoundTrip, SampleDumpFeedsBackIntoTheBuilder) {
  std::vector<std::string> lines;
  std::string error;
  ASSERT_TRUE(
      parse_script(read_text(KESTRIX_SOURCE_DIR "/samples/dialogue.txt"), false, &lines, &error))
      << error;
  ASSERT_GT(lines.size(), 20u);
  built_image built;
  ASSERT_TRUE(build_image(lines, image_options{}, &built, &error)) << error;
  std::string path = scratch_path("sample.smc");
  write_file(path, built.file);
  run_result r = run_kestrix({path, "-1"});
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> back;
  ASSERT_TRUE(parse_script(r.out, true, &back, &error)) << error;
  EXPECT_EQ(back, lines);
}

TEST(OutputErrors, FailedWritesEndWithStatus1AndAMessageOnStderr) {
  const files& f = fixture_files();
  const char* redirections[] = {"> /dev/full", ">&-"};
  for (const char* redirect : redirections) {
    SCOPED_TRACE(redirect);
    run_result r = run_kestrix({f.valid, "-1"}, redirect);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, crlf("Output write error\n"));
  }
  // A failure run stays a failure, and says so once on stderr.
  run_result r = run_kestrix({}, "> /dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, crlf("Output write error\n"));
}

TEST(OutputErrors, ReaderGoingAwayEndsTheRun) {
  if (windows_build()) GTEST_SKIP() << "no SIGPIPE on Windows";
  // A padded image: "-1" decodes the zeros after the script too, a long dump.
  image_options options;
  options.file_length = 0x200000;
  built_image built;
  std::string error;
  ASSERT_TRUE(build_image({"x"}, options, &built, &error)) << error;
  std::string path = scratch_path("long.smc");
  write_file(path, built.file);
  run_result r = run_kestrix({path, "-1"}, "| head -n 1");
  EXPECT_EQ(r.out, crlf("KESTRIX - Morvane SNES text extractor\n"));
  EXPECT_EQ(r.status, 0);  // head's; the shell waited for kestrix to end
}

// Wildcards are the business of the platform's start-up: a Windows build's
// C runtime expands them, elsewhere the shell does and the tool adds nothing.
TEST(Wildcards, ExpandedOnWindowsOnly) {
  const files& f = fixture_files();
  std::string dir = scratch_path("globs");
  mkdir(dir.c_str(), 0700);
  mkdir((dir + "/one").c_str(), 0700);
  mkdir((dir + "/two").c_str(), 0700);
  mkdir((dir + "/none").c_str(), 0700);
  write_file(dir + "/one/a.smc", f.built.file);
  write_file(dir + "/two/a.smc", f.built.file);
  write_file(dir + "/two/b.smc", f.built.file);
  std::string dump = crlf(expected_dump(f.lines, f.built.line_offsets, 3));
  run_result one = run_kestrix({dir + "/one/*.smc", "2"});
  run_result two = run_kestrix({dir + "/two/*.smc", "2"});
  run_result none = run_kestrix({dir + "/none/*.smc", "2"});
  if (windows_build()) {
    EXPECT_EQ(one.out, dump);
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(two.out, out_of("Syntax: kestrix romname lines"));
  } else {
    EXPECT_EQ(one.out, out_of("File open error"));
    EXPECT_EQ(two.out, out_of("File open error"));
  }
  EXPECT_EQ(none.out, out_of("File open error"));
  EXPECT_EQ(none.status, 1);
}

}  // namespace
