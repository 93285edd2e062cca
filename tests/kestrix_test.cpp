#include "kestrix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <sstream>

#include "platform.h"
#include "support.h"
#include "text/script_notation.h"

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
      {"0xA", 10},  // upper-case hex digits have their own values, A-F 10-15
      {"0XBEEF", 0xBEEF},
      {"0xcDeF", 0xCDEF},
      {"00000000000000000000000000000000000000000000000012", 10},
  };
  for (const parse_case& c : cases) {
    EXPECT_EQ(parse_last_line(c.text), c.last_line) << '"' << c.text << '"';
  }
}

std::string out_of(const char* message) { return crlf(std::string(DUMP_BANNER) + message + "\n"); }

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
  static files made = [] {
    files f;
    f.lines = {"Hello, traveller.", "{}[]", "", "Tab\there", std::string("\x01\x1F", 2)};
    for (int i = 0; i < 35; i++) f.lines.push_back("Line number " + std::to_string(i) + ".");
    report found;
    if (!build_image(f.lines, image_options{}, &f.built, &found)) ADD_FAILURE() << found;
    f.valid = f.paths["@valid"] = scratch_path("valid.smc");
    write_scratch(f.valid, f.built.file);
    for (const fixture_file& file : FIXTURE_FILES) {
      std::string path = f.paths[std::string("@") + file.name] = scratch_path(file.name);
      uint32_t start = file.header ? 0x200 : 0;
      write_scratch(path, blank_image(file.file_length - start, file.header, file.title));
    }
    f.paths["@missing"] = scratch_path("missing.smc");
    std::string dir = f.paths["@dir"] = scratch_path("dir.smc");
    mkdir(dir.c_str(), 0700);
    std::string fifo = f.paths["@fifo"] = scratch_path("fifo.smc");
    if (mkfifo(fifo.c_str(), 0600) != 0) ADD_FAILURE() << "cannot make " << fifo;
    f.paths["@sparse"] = scratch_path("sparse.smc");  // made by the one case that needs it
    return f;
  }();
  return made;
}

struct outcome_case {
  const char* name;
  std::vector<std::string> args;  // "@valid" and the like name fixture files
  const char* message;
  // After "kestrix: PATH: " (after "kestrix: " alone when it begins "!"), or
  // nullptr: nothing on standard error.
  const char* err;
  bool posix_only;
};

NAMED_CASE(outcome_case)

std::string resolve(const std::string& arg) {
  const files& f = fixture_files();
  auto found = f.paths.find(arg);
  return found == f.paths.end() ? arg : found->second;
}

const char* const USAGE = "Syntax: kestrix romname lines";
const char* const NOT_REGULAR =
    "not a regular file, so its length cannot be told; give the path of the image file";
const char* const PAST_END =
    "the image ends at 0x%06X, before the end of the code tree table "
    "that begins at 0x0E8000";

const outcome_case OUTCOME_CASES[] = {
    {"no_arguments", {}, USAGE, "!expected 2 arguments, romname and lines; got 0", false},
    {"one_argument", {"@valid"}, USAGE, "!expected 2 arguments, romname and lines; got 1", false},
    {"three_arguments",
     {"@valid", "20", "20"},
     USAGE,
     "!expected 2 arguments, romname and lines; got 3",
     false},
    {"hyphen_word_is_no_option",
     {"--help"},
     USAGE,
     "!expected 2 arguments, romname and lines; got 1",
     false},
    {"missing_file", {"@missing", "20"}, "File open error", "No such file or directory", false},
    {"missing_file_lines_never_read",
     {"@missing", "abc"},
     "File open error",
     "No such file or directory",
     false},
    {"hyphen_path", {"-h", "20"}, "File open error", "No such file or directory", false},
    {"empty_path", {"", "20"}, "File open error", "No such file or directory", false},
    {"directory", {"@dir", "20"}, "File open error", "Is a directory", false},
    {"empty_file",
     {"@empty", "20"},
     "File too short",
     "0 bytes, fewer than the 950,272 that an image must have",
     false},
    {"dev_null", {"/dev/null", "20"}, "File too big", NOT_REGULAR, true},
    {"dev_zero", {"/dev/zero", "20"}, "File too big", NOT_REGULAR, true},
    {"fifo_without_writer", {"@fifo", "-1"}, "File too big", NOT_REGULAR, true},
    {"one_byte_short",
     {"@short", "20"},
     "File too short",
     "950,271 bytes, fewer than the 950,272 that an image must have",
     false},
    {"one_byte_too_big",
     {"@big", "20"},
     "File too big",
     "2,097,153 bytes, more than the 2,097,152 that an image may have",
     false},
    {"largest_image_behind_header",
     {"@big_header", "20"},
     "File too big",
     "2,097,664 bytes, more than the 2,097,152 that an image may have",
     false},
    {"sparse_4GiB_plus_1MiB",
     {"@sparse", "20"},
     "File too big",
     "4,296,015,872 bytes, more than the 2,097,152 that an image may have",
     false},
    {"title_case_differs",
     {"@bad", "20"},
     "Bad ROM",
     "no \"MORV\" or \"Morv\" title at 0x7FC0, bare or behind a copier header",
     false},
    {"no_room_for_a_node", {"@no_tree", "20"}, "Input past end of file", "0x0E8000", false},
    {"image_ends_inside_a_node",
     {"@inside_node", "5"},
     "Input past end of file",
     "0x0E8002",
     false},
    {"image_ends_before_tree",
     {"@header_no_tree", "0"},
     "Input past end of file",
     "the image ends at 0x0E7E00, before the code tree table, due at 0x0E8000",
     false},
};

class Outcome : public testing::TestWithParam<outcome_case> {};

std::string expected_err(const std::string& path, const char* err) {
  if (err == nullptr) return "";
  std::string what = err;
  if (what[0] == '!') return crlf("kestrix: " + what.substr(1) + "\n");
  if (what.rfind("0x", 0) == 0) {  // the image end, for "Input past end of file"
    char text[160];
    snprintf(text, sizeof text, PAST_END, static_cast<unsigned>(std::stoul(what, nullptr, 16)));
    what = text;
  }
  return crlf("kestrix: " + path + ": " + what + "\n");
}

// Every failure after the argument check says on standard error, naming the
// file, what happened; standard output holds the banner and the message.
TEST_P(Outcome, BannerThenOneMessageLineAndStatus1) {
  const outcome_case& c = GetParam();
  if (c.posix_only && windows_build()) GTEST_SKIP() << "a POSIX file kind or reason";
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(resolve(a));
  bool sparse = !c.args.empty() && c.args[0] == "@sparse";
  // 4 GiB + 1 MiB, sparse: a 32-bit length would wrap into the window.
  if (sparse) {
    write_scratch(args[0], {});
    ASSERT_EQ(truncate(args[0].c_str(), (int64_t{1} << 32) + (1 << 20)), 0);
  }
  run_result r = run_kestrix(args);
  if (sparse) remove(args[0].c_str());
  EXPECT_EQ(r.out, out_of(c.message));
  EXPECT_EQ(r.err, expected_err(args.empty() ? "" : args[0], c.err));
  EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Runs, Outcome, testing::ValuesIn(OUTCOME_CASES), case_name<outcome_case>);

// The page keeps standard output in memory (memory_text) in place of a
// stream: every outcome, a message or the lines, must be the same bytes,
// with the same notes and status, as a run on streams.
TEST(InMemory, StandardOutputIsWhatTheStreamsGet) {
  const files& f = fixture_files();
  // An image that ends inside a line, for the cut-off note.
  std::string cut = scratch_path("cut-in-memory.smc");
  std::vector<uint8_t> bytes = f.built.file;
  bytes.resize(f.built.line_offsets[3] + 1);
  write_scratch(cut, bytes);
  const std::vector<std::vector<std::string>> runs = {{},
                                                      {f.valid, "-1"},
                                                      {f.valid, "3"},
                                                      {f.valid, "100"},
                                                      {cut, "-1"},
                                                      {resolve("@bad"), "0"},
                                                      {resolve("@missing"), "0"},
                                                      {resolve("@inside_node"), "5"}};
  for (const std::vector<std::string>& args : runs) {
    std::vector<std::string> words = {"kestrix"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    SCOPED_TRACE(testing::PrintToString(args));
    int streamed_status = 0, kept_status = 0;
    std::string streamed_err, kept_err;
    std::string streamed = capture([&](FILE* out) {
      streamed_err = capture([&](FILE* err) {
        run_context c{out, err, platform_file_ops, -1, nullptr};
        streamed_status = kestrix_run(argc, argv.data(), c, nullptr);
      });
    });
    memory_text held;
    kept_err = capture([&](FILE* err) {
      run_context c{stdout, err, platform_file_ops, -1, nullptr, &held};
      kept_status = kestrix_run(argc, argv.data(), c, nullptr);
    });
    EXPECT_EQ(std::string(held.bytes, held.size), streamed);
    EXPECT_EQ(kept_err, streamed_err);
    EXPECT_EQ(kept_status, streamed_status);
    EXPECT_FALSE(held.failed);
    release_text(&held);
  }
}

struct stream_case {
  const char* shell;  // "$@" is the tool with its arguments; IMAGE the valid image
  const char* path;   // "@fifo" names the fixture FIFO
};

// A pipe or FIFO has no length to tell without reading it: refused at once,
// however long its writer goes on, and without waiting for one.
TEST(Streams, PipesAndFifosAreRefusedAtOnceUnread) {
  if (windows_build()) GTEST_SKIP() << "POSIX pipes and FIFOs";
  const files& f = fixture_files();
  const stream_case cases[] = {
      {"cat IMAGE | \"$@\"", "/dev/stdin"},
      {"yes | \"$@\"", "/dev/stdin"},  // a writer that never ends
      {"exec \"$@\"", "@fifo"},        // no writer at all
      {"exec 3<>@fifo; exec \"$@\"", "@fifo"},
  };
  for (const stream_case& c : cases) {
    std::string shell = c.shell;
    for (const char* name : {"IMAGE", "@fifo"}) {
      const std::string& value = std::string(name) == "IMAGE" ? f.valid : f.paths.at("@fifo");
      for (size_t at; (at = shell.find(name)) != std::string::npos;) {
        shell.replace(at, strlen(name), shell_word(value));
      }
    }
    std::string path = resolve(c.path);
    SCOPED_TRACE(shell);
    run_result r = run_kestrix({path, "-1"}, shell);
    EXPECT_EQ(r.out, out_of("File too big"));
    EXPECT_EQ(r.err, "kestrix: " + path + ": " + NOT_REGULAR + "\n");
    EXPECT_EQ(r.status, 1);
  }
  // Standard input redirected from the file itself is a regular file.
  run_result r = run_kestrix({"/dev/stdin", "2"}, "exec \"$@\" < " + shell_word(f.valid));
  EXPECT_EQ(r.out, expected_dump(f.lines, f.built.line_offsets, 3));
  EXPECT_EQ(r.status, 0);
}

struct lines_case {
  const char* text;
  size_t count;       // 0: every line of the image
  const char* asked;  // lines asked for past the image's end, or nullptr
};

TEST(LinesArgument, ParsedOnlyAfterTheLoadAndNeverRefused) {
  const files& f = fixture_files();
  const lines_case cases[] = {
      {"0", 1, nullptr},
      {"abc", 1, nullptr},
      {"08", 1, nullptr},
      {"", 1, nullptr},
      {"0b101", 1, nullptr},
      {"1e3", 2, nullptr},
      {"20", 21, nullptr},
      {"0x14", 21, nullptr},
      {"0X14", 21, nullptr},
      {"0xA", 11, nullptr},
      {"024", 21, nullptr},
      {"+20", 21, nullptr},
      {" \t20", 21, nullptr},
      {"20lines", 21, nullptr},
      {"20.9", 21, nullptr},
      {"010", 9, nullptr},
      {"-1", 0, nullptr},
      {"4294967295", 0, "2,147,483,648"},
      {"-2147483649", 0, "2,147,483,649"},
      {"99999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "9999999999999999999999999999",
       0, "2,147,483,648"},
  };
  for (const lines_case& c : cases) {
    SCOPED_TRACE(std::string("lines \"") + c.text + "\"");
    run_result r = run_kestrix({f.valid, c.text});
    size_t count = c.count == 0 ? f.lines.size() : c.count;
    EXPECT_EQ(r.out, crlf(expected_dump(f.lines, f.built.line_offsets, count)));
    EXPECT_EQ(r.status, 0);
    // -1 is every line; a number past the last is named on standard error.
    std::string err;
    if (c.asked != nullptr) {
      err = crlf("kestrix: " + f.valid +
                 ": the image ends after line 0039: it holds 40 lines, not the " + c.asked +
                 " asked for\n");
    }
    EXPECT_EQ(r.err, err);
  }
}

struct damaged_case {
  const char* name;
  bool header;
  std::vector<uint16_t> tree;
  std::vector<uint8_t> stream;  // the image ends right after it
  const char* lines;
  std::string output;  // after the banner
  std::string err;     // after "kestrix: PATH: ", or empty: a complete dump
};

NAMED_CASE(damaged_case)

// Codes of this tree: 0 "A", 10 line end (its "Z" is never printed), 11 "BD".
const std::vector<uint16_t> TREE = {leaf('A'), ref(4), leaf(10, 'Z'), leaf('B', 'D')};

const damaged_case DAMAGED_CASES[] = {
    {"stream_ends_inside_a_line",
     false,
     TREE,
     {0xFE, 0xC0},
     "-1",
     "[0000][0x0E8008][BDBDBD]\n[0001][0x0E8009][BDAAAAAA]\n",
     "the image ends at 0x0E800A, inside line 0001 (from 0x0E8009): that line is cut off"},
    {"stream_ends_inside_a_line_behind_header",
     true,
     TREE,
     {0xFE, 0xC0},
     "-1",
     "[0000][0x0E8008][BDBDBD]\n[0001][0x0E8009][BDAAAAAA]\n",
     "the image ends at 0x0E800A, inside line 0001 (from 0x0E8009): that line is cut off"},
    {"stream_ends_at_a_line_boundary",
     false,
     TREE,
     {0x6B, 0xFE},
     "-1",
     "[0000][0x0E8008][ABDA]\n[0001][0x0E8009][BDBDBD]\n",
     ""},
    {"fewer_lines_than_asked",
     false,
     TREE,
     {0x6B, 0xFE},
     "499",
     "[0000][0x0E8008][ABDA]\n[0001][0x0E8009][BDBDBD]\n",
     "the image ends after line 0001: it holds 2 lines, not the 500 asked for"},
    {"empty_stream", false, {leaf('A'), leaf(10)}, {}, "-1", "", ""},
    {"empty_stream_lines_asked",
     false,
     {leaf('A'), leaf(10)},
     {},
     "0",
     "",
     "the image ends where its text stream begins: it holds no lines, not the 1 asked for"},
    // The nodes of leaves X and Y close the count; no code reaches them.
    {"reference_past_the_image",
     false,
     {ref(0x7FFC), leaf('A'), leaf('X'), leaf('Y')},
     {0xBF},
     "9",
     "[0000][0x0E8008][A]\n",
     "the image ends at 0x0E8009, inside line 0000 (from 0x0E8008): that line is cut off, and "
     "the dump holds 1 line, not the 10 asked for"},
    // Line 1 runs into a tree word past the image end while stream bytes
    // remain: the dump ends there all the same.
    {"tree_word_past_the_image_with_stream_left",
     false,
     {ref(0x7FFC), leaf('A', 10), leaf('X'), leaf('Y')},
     {0x80, 0x00, 0x80, 0x80, 0x80},
     "-1",
     "[0000][0x0E8008][A]\n[0001][0x0E8009][]\n",
     "the image ends at 0x0E800D, inside line 0001 (from 0x0E8009): that line is cut off"},
    {"reference_not_a_multiple_of_4",
     false,
     {ref(0), ref(2), ref(4), leaf('C', 10), leaf('X'), leaf('Y'), leaf('X'), leaf('Y')},
     {0x70, 0x70},
     "0",
     "[0000][0x0E8010][C]\n",
     ""},
    {"lines_stop_before_the_image_end",
     false,
     TREE,
     {0x6B, 0xFE, 0x80},
     "1",
     "[0000][0x0E8008][ABDA]\n[0001][0x0E8009][BDBDBD]\n",
     ""},
};

class Damaged : public testing::TestWithParam<damaged_case> {};

TEST_P(Damaged, DumpStopsAtTheImageEndWithStatus0) {
  const damaged_case& c = GetParam();
  uint32_t text_start = 0;
  std::vector<uint8_t> file = hand_made_file(c.tree, c.stream, c.header, 0, &text_start);
  std::string path = scratch_path(std::string(c.name) + ".smc");
  write_scratch(path, file);
  run_result r = run_kestrix({path, c.lines});
  EXPECT_EQ(r.out, crlf(DUMP_BANNER + c.output));
  EXPECT_EQ(r.err, c.err.empty() ? "" : crlf("kestrix: " + path + ": " + c.err + "\n"));
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Images, Damaged, testing::ValuesIn(DAMAGED_CASES),
                         case_name<damaged_case>);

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
    write_scratch(path, file);
    run_result r = run_kestrix({path, "1"});
    EXPECT_EQ(r.out, crlf(DUMP_BANNER + c.output));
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
        auto pick = static_cast<unsigned>(rng() % 100);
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
    report found;
    ASSERT_TRUE(build_image(lines, options, &built, &found)) << found;
    std::string path = scratch_path("round.smc");
    write_scratch(path, built.file);
    // A padded image goes on past the script, so ask for its lines only.
    std::string last = padded ? std::to_string(lines.size() - 1) : "-1";
    run_result r = run_kestrix({path, last});
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(r.out, crlf(expected_dump(lines, built.line_offsets, lines.size())));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
}

TEST(RoundTrip, SampleDumpFeedsBackIntoTheBuilder) {
  script_text script;
  report found;
  ASSERT_TRUE(read_script(read_text(KESTRIX_SOURCE_DIR "/samples/dialogue.txt"), "dialogue.txt",
                          &script, &found));
  std::vector<std::string> lines = lines_of(script);
  ASSERT_GT(lines.size(), 20u);
  built_image built;
  ASSERT_TRUE(build_image(lines, image_options{}, &built, &found)) << found;
  std::string path = scratch_path("sample.smc");
  write_scratch(path, built.file);
  run_result r = run_kestrix({path, "-1"});
  EXPECT_EQ(r.status, 0);
  script_text back;
  report again;
  ASSERT_TRUE(read_dump(r.out, "dump", &back, &again));
  EXPECT_TRUE(again.warning_lines().empty());
  EXPECT_EQ(lines_of(back), lines);
}

// stdbuf works by preloading a library; a sanitizer build would refuse it
// for not coming first.
#define STDBUF "env ASAN_OPTIONS=verify_asan_link_order=0 stdbuf "

struct write_case {
  const char* shell;
  const char* reason;
  bool posix_only;  // stdbuf reaches a glibc program only
};

// A failed write is found at the end, from the flush or from the stream's
// error flag: a line-buffered or unbuffered stream has met the error before
// the flush, which then has nothing left to write.
TEST(OutputErrors, FailedWritesEndWithStatus1AndTheReasonOnStderr) {
  const files& f = fixture_files();
  const write_case cases[] = {
      {"exec \"$@\" > /dev/full", "No space left on device", false},
      {"exec \"$@\" >&-", "Bad file descriptor", false},
      {"exec " STDBUF "-oL \"$@\" > /dev/full", "No space left on device", true},
      {"exec " STDBUF "-o0 \"$@\" > /dev/full", "No space left on device", true},
      // A file-size limit is a write error too, not a silent SIGXFSZ.
      {"ulimit -f 1; exec \"$@\" > \"$TMPOUT\"", "File too large", true},
  };
  for (const write_case& c : cases) {
    if (c.posix_only && windows_build()) continue;
    SCOPED_TRACE(c.shell);
    std::string shell = c.shell;
    size_t at = shell.find("$TMPOUT");
    if (at != std::string::npos) shell.replace(at, 7, scratch_path("limited.txt"));
    run_result r = run_kestrix({f.valid, "-1"}, shell);
    EXPECT_EQ(r.status, 1);
    if (windows_build()) {
      EXPECT_EQ(r.err.rfind("kestrix: Output write error", 0), 0u) << r.err;
    } else {
      // Under a file-size limit a coverage build's profiling files cannot be
      // written either, and libgcov says so after kestrix's own line.
      std::string err = at == std::string::npos ? r.err : r.err.substr(0, r.err.find('\n') + 1);
      EXPECT_EQ(err, std::string("kestrix: Output write error: ") + c.reason + "\n");
    }
  }
  // A failure run stays a failure; its own reason comes first.
  run_result r = run_kestrix({f.paths.at("@empty"), "0"}, "exec " STDBUF "-oL \"$@\" > /dev/full");
  EXPECT_EQ(r.status, 1);
  if (!windows_build()) {
    EXPECT_EQ(r.err, "kestrix: " + f.paths.at("@empty") +
                         ": 0 bytes, fewer than the 950,272 that an image must have\n"
                         "kestrix: Output write error: No space left on device\n");
  }
}

TEST(OutputErrors, ReaderGoingAwayEndsTheRun) {
  if (windows_build()) GTEST_SKIP() << "no SIGPIPE on Windows";
  // A padded image: "-1" decodes the zeros after the script too, a long dump.
  image_options options;
  options.file_length = 0x200000;
  built_image built;
  report found;
  ASSERT_TRUE(build_image({"x"}, options, &built, &found)) << found;
  std::string path = scratch_path("long.smc");
  write_scratch(path, built.file);
  run_result r = run_kestrix({path, "-1"}, "\"$@\" | head -n 1");
  EXPECT_EQ(r.out, crlf("KESTRIX - Morvane SNES text extractor\n"));
  EXPECT_EQ(r.status, 0);  // head's; the shell waited for kestrix to end
}

// Translators' folders are often named in the game's language: a path
// outside any one ANSI code page (Japanese, Greek, spaces) opens and dumps.
TEST(Paths, NamesInAnyScriptOpen) {
  const files& f = fixture_files();
  std::string dir =
      scratch_path("\xE6\x97\xA5\xE6\x9C\xAC \xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1");
  mkdir(dir.c_str(), 0700);
  std::string path = dir + "/\xE3\x83\xA2\xE3\x83\xAB\xE3\x83\xB4 \xCF\x81\xCE\xBF\xCE\xBC.smc";
  write_scratch(path, f.built.file);
  run_result r = run_kestrix({path, "2"});
  EXPECT_EQ(r.out, crlf(expected_dump(f.lines, f.built.line_offsets, 3)));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // And a missing one is named whole on standard error.
  std::string missing = dir + "/\xCE\xB1.smc";
  r = run_kestrix({missing, "2"});
  EXPECT_EQ(r.out, out_of("File open error"));
  EXPECT_EQ(r.err, crlf("kestrix: " + missing + ": No such file or directory\n"));
}

// A name is text from outside: one that holds an escape sequence or other
// control characters reaches the terminal escaped, never as the sequence.
TEST(Paths, ControlCharactersInANameAreEscapedOnStderr) {
  if (windows_build()) GTEST_SKIP() << "Windows names cannot hold control characters";
  std::string dir = scratch_path("names");
  mkdir(dir.c_str(), 0700);
  run_result r = run_kestrix({dir + "/\x1b[2J\x1b]0;owned\a\tx\x7f.smc", "0"});
  EXPECT_EQ(r.out, out_of("File open error"));
  EXPECT_EQ(r.err, "kestrix: " + dir +
                       "/\\033[2J\\033]0;owned\\007\\tx\\177.smc: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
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
  write_scratch(dir + "/one/a.smc", f.built.file);
  write_scratch(dir + "/two/a.smc", f.built.file);
  write_scratch(dir + "/two/b.smc", f.built.file);
  std::string dump = crlf(expected_dump(f.lines, f.built.line_offsets, 3));
  run_result one = run_kestrix({dir + "/one/*.smc", "2"});
  run_result two = run_kestrix({dir + "/two/*.smc", "2"});
  run_result none = run_kestrix({dir + "/none/*.smc", "2"});
  if (windows_build()) {
    EXPECT_EQ(one.out, dump);
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(two.out, out_of("Syntax: kestrix romname lines"));
    EXPECT_EQ(two.err, crlf("kestrix: expected 2 arguments, romname and lines; got 3: the "
                            "wildcard in \"" +
                            dir + "/two/*.smc\" matched 2 files\n"));
  } else {
    EXPECT_EQ(one.out, out_of("File open error"));
    EXPECT_EQ(two.out, out_of("File open error"));
  }
  EXPECT_EQ(none.out, out_of("File open error"));
  EXPECT_EQ(none.status, 1);
}

}  // namespace
