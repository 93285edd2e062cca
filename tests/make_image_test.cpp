// The image builder as a translator runs it: options, messages, exit
// statuses, the write, and the round trip through a kestrix dump.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "support.h"

namespace {

const char* const PREFIX = "make_image: ";

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string script_file() {
  static std::string path = [] {
    std::string p = scratch_path("builder-script.txt");
    std::string text = "{001}Lira: The tide turns at dusk.\n[Ferrow] {Captain}\n\nPim: Yes.\n";
    write_file(p, std::vector<uint8_t>(text.begin(), text.end()));
    return p;
  }();
  return path;
}

struct usage_case {
  std::vector<std::string> args;  // "SCRIPT" is the test script, "IMAGE" an output path
  const char* error;
};

// Each bad option names the option and the value; a usage error exits 2,
// before anything is read, allocated or written.
TEST(MakeImage, BadOptionsNameTheOptionAndTheValueAndExit2) {
  const usage_case cases[] = {
      {{"--length", "2M", "SCRIPT", "IMAGE"}, "--length: \"2M\" is not a number"},
      {{"--length", "-5", "SCRIPT", "IMAGE"}, "--length: \"-5\" is not a number"},
      {{"--length", "99999999999", "SCRIPT", "IMAGE"}, "--length: \"99999999999\" is not a number"},
      {{"--length", "4294967295", "SCRIPT", "IMAGE"},
       "a file length of 4,294,967,295 is outside 950,272..2,097,152, the lengths kestrix loads"},
      {{"--end-second", "200", "SCRIPT", "IMAGE"},
       "--end-second: \"200\" is not a character code 0-127"},
      {{"--pad-bits", "0x100", "SCRIPT", "IMAGE"}, "--pad-bits: \"0x100\" is not a byte 0-255"},
      {{"--title", "THE LONGEST TITLE EVER", "SCRIPT", "IMAGE"},
       "the title \"THE LONGEST TITLE EVER\" is longer than the 21 bytes of the SNES title field"},
      {{"SCRIPT", "IMAGE", "--length"}, "--length needs a value"},
      {{"--colour", "SCRIPT", "IMAGE"}, "unknown option \"--colour\""},
      {{"SCRIPT"}, "expected SCRIPT and IMAGE, got 1 argument"},
      {{}, "expected SCRIPT and IMAGE, got 0 arguments"},
  };
  std::string image = scratch_path("never-written.smc");
  for (const usage_case& c : cases) {
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
      args.push_back(a == "SCRIPT" ? script_file() : a == "IMAGE" ? image : a);
    }
    SCOPED_TRACE(c.error);
    run_result r = run_builder(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(first_line(r.err), PREFIX + std::string(c.error));
    EXPECT_NE(r.err.find("usage: make_image [options] SCRIPT IMAGE"), std::string::npos);
    EXPECT_EQ(r.out, "");
    struct stat st;
    EXPECT_NE(stat(image.c_str(), &st), 0) << "an image was written";
  }
}

TEST(MakeImage, HelpPrintsOneLinePerOptionOnStdoutAndExits0) {
  run_result r = run_builder({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(first_line(r.out), "usage: make_image [options] SCRIPT IMAGE");
  for (const char* option :
       {"--framed", "--header", "--length BYTES", "--title TEXT", "--depth-first", "--no-pairs",
        "--end-second CODE", "--pad-bits BYTE", "--leaf-bit7", "--help"}) {
    EXPECT_NE(r.out.find("\n  " + std::string(option) + " "), std::string::npos) << option;
  }
}

TEST(MakeImage, OtherTitleBuildsWithAWarningAndKestrixRefusesIt) {
  std::string image = scratch_path("xorv.smc");
  run_result r = run_builder({"--title", "Xorv", script_file(), image});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(first_line(r.err),
            "make_image: warning: the title \"Xorv\" does not begin MORV or Morv: kestrix will "
            "refuse the image (Bad ROM)");
  EXPECT_EQ(run_kestrix({image, "0"}).out, crlf(std::string(DUMP_BANNER) + "Bad ROM\n"));
}

TEST(MakeImage, MissingScriptGivesTheSystemsReason) {
  std::string missing = scratch_path("no-script.txt");
  run_result r = run_builder({missing, scratch_path("x.smc")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            PREFIX + std::string("cannot open ") + missing + ": No such file or directory\n");
}

TEST(MakeImage, DashWritesTheImageToStandardOutput) {
  std::string image = scratch_path("dash.smc");
  ASSERT_EQ(run_builder({script_file(), image}).status, 0);
  run_result r = run_builder({script_file(), "-"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, read_text(image));
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  for (dirent* e; d != nullptr && (e = readdir(d)) != nullptr;) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  if (d != nullptr) closedir(d);
  return names;
}

// The image is written beside IMAGE and renamed over it once complete: a
// write that fails (here a file size limit, as a full disk would) leaves the
// old image as it was, and nothing else behind.
TEST(MakeImage, FailedWriteLeavesTheOldImageAndNoPartialFile) {
  std::string dir = scratch_path("atomic");
  mkdir(dir.c_str(), 0700);
  std::string image = dir + "/out.smc";
  write_file(image, {'o', 'l', 'd'});
  run_result r = run_builder({script_file(), image}, "ulimit -f 64; trap '' XFSZ; exec \"$@\"");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(first_line(r.err).rfind(PREFIX + std::string("cannot write ") + image + ": ", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_EQ(read_text(image), "old");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"out.smc"});
  // Without the limit the same run replaces it.
  ASSERT_EQ(run_builder({script_file(), image}).status, 0);
  EXPECT_EQ(
      run_kestrix({image, "0"}).out,
      crlf(std::string(DUMP_BANNER) + "[0000][0x0E8074][{001}Lira: The tide turns at dusk.]\n"));
  EXPECT_EQ(entries(dir), std::vector<std::string>{"out.smc"});
}

TEST(MakeImage, MalformedDumpIsRefusedByLineAndNoImageIsWritten) {
  std::string dump = scratch_path("bad-dump.txt");
  std::string text = std::string(DUMP_BANNER) + "[0000][0x0E8008][one]\n[0001][0x0E800A][two\n";
  write_file(dump, std::vector<uint8_t>(text.begin(), text.end()));
  std::string image = scratch_path("from-bad-dump.smc");
  run_result r = run_builder({"--framed", dump, image});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, PREFIX + dump + ":4: no closing \"]\"\n");
  struct stat st;
  EXPECT_NE(stat(image.c_str(), &st), 0);
}

// The translator's round trip: dump, edit, feed back. Unedited, a long dump
// gives back the very same image; an edited line comes back edited, at its
// own number.
TEST(MakeImage, DumpFedBackGivesTheSameImageAndKeepsAnEdit) {
  std::vector<std::string> lines;
  for (int i = 0; i < 30000; i++) {
    lines.push_back((i % 3 == 0 ? "\x01" : "") + std::string("Line ") + std::to_string(i) +
                    (i % 7 == 0 ? " {tide} [harbour]" : " of the script."));
  }
  image_options options;
  options.copier_header = true;
  built_image built;
  std::string error;
  ASSERT_TRUE(build_image(lines, options, &built, &error)) << error;
  std::string original = scratch_path("long.smc");
  write_file(original, built.file);
  run_result dumped = run_kestrix({original, "-1"});
  ASSERT_EQ(dumped.status, 0);
  std::string dump = scratch_path("long-dump.txt");
  write_file(dump, std::vector<uint8_t>(dumped.out.begin(), dumped.out.end()));
  std::string again = scratch_path("long-again.smc");
  run_result r = run_builder({"--framed", "--header", dump, again});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_text(again) == read_text(original)) << "the images differ";

  std::string edited = dumped.out;
  std::string from = "[0x";  // line 1's text, found by its number
  size_t at = edited.find("[0001]" + from);
  ASSERT_NE(at, std::string::npos);
  size_t text = edited.find("][", at + 6) + 2;
  edited.replace(text, edited.find("]\n", text) - text, "{002}A much longer line 1, edited.");
  write_file(dump, std::vector<uint8_t>(edited.begin(), edited.end()));
  ASSERT_EQ(run_builder({"--framed", dump, again}).status, 0);
  run_result back = run_kestrix({again, "2"});
  EXPECT_NE(back.out.find("[0001][0x"), std::string::npos);
  EXPECT_NE(back.out.find("][{002}A much longer line 1, edited.]"), std::string::npos) << back.out;
  EXPECT_NE(back.out.find("[0002]"), std::string::npos);
}

}  // namespace
