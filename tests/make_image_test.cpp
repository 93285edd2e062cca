// The image builder as a translator runs it: options, messages, exit
// statuses, the files it may and may not write, and the round trip through
// a kestrix dump, into a fresh image or back into the translator's own.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "support.h"
#include "text/script_notation.h"

namespace {

const char* const PREFIX = "make_image: ";

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

void write_text(const std::string& path, const std::string& text) {
  write_scratch(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string script_file() {
  static std::string path = [] {
    std::string p = scratch_path("builder-script.txt");
    write_text(p, "{001}Lira: The tide turns at dusk.\n[Ferrow] {Captain}\n\nPim: Yes.\n");
    return p;
  }();
  return path;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

struct usage_case {
  std::vector<std::string> args;  // "SCRIPT" is the test script, "IMAGE" an output path
  const char* error;
};

// Each bad option names the option and the value; a usage error exits 2,
// before anything is read, allocated or written.
TEST(MakeImage, BadOptionsNameTheOptionAndTheValueAndExit2) {
  const char* const NOT_A_NUMBER = "is not a number (write it as 2097152, 2,097,152 or 0x200000)";
  const usage_case cases[] = {
      {{"--length", "2M", "SCRIPT", "IMAGE"}, "--length: \"2M\" "},
      {{"--length", "-5", "SCRIPT", "IMAGE"}, "--length: \"-5\" "},
      {{"--length", "+950272", "SCRIPT", "IMAGE"}, "--length: \"+950272\" "},
      {{"--length", " 950272", "SCRIPT", "IMAGE"}, "--length: \" 950272\" "},
      {{"--length", "1,00,000", "SCRIPT", "IMAGE"}, "--length: \"1,00,000\" "},
      {{"--length", "2097,152", "SCRIPT", "IMAGE"}, "--length: \"2097,152\" "},
      {{"--pad-bits", "2,55", "SCRIPT", "IMAGE"}, "--pad-bits: \"2,55\" "},
      {{"--pad-bits", "0x", "SCRIPT", "IMAGE"}, "--pad-bits: \"0x\" "},
      {{"--pad-bits", "0x5z", "SCRIPT", "IMAGE"}, "--pad-bits: \"0x5z\" "},
      {{"--pad-bits", "18446744073709551617", "SCRIPT", "IMAGE"},
       "--pad-bits: \"18446744073709551617\" is out of range: 0 to 255"},
      {{"--into", "SCRIPT", "--fill", "256", "SCRIPT", "IMAGE"},
       "--fill: \"256\" is out of range: 0 to 255"},
      {{"--title", "MORV\x7f", "SCRIPT", "IMAGE"},
       "--title: \"MORV\\177\" holds a character that is not printable ASCII"},
      {{"--into", "SCRIPT", "--header", "--title", "X", "SCRIPT", "IMAGE"},
       "--header shapes a fresh image; with --into the original keeps its own"},
      {{"--into", "SCRIPT", "--title", "X", "--header", "SCRIPT", "IMAGE"},
       "--title shapes a fresh image; with --into the original keeps its own"},
      {{"--into", "SCRIPT", "--pointer-table", "0x1000,4,1,lorom", "SCRIPT", "IMAGE"},
       "--pointer-table: \"0x1000,4,1,lorom\": BYTES: \"1\" is out of range: 2 to 4"},
      {{"--into", "SCRIPT", "--pointer-table", "0x1000,0,3,lorom", "SCRIPT", "IMAGE"},
       "--pointer-table: \"0x1000,0,3,lorom\": COUNT: \"0\" is out of range: 1 to 2,097,152"},
      {{"--into", "SCRIPT", "--pointer-table", "0x1000,4,3,lorom,0,9", "SCRIPT", "IMAGE"},
       "--pointer-table: \"0x1000,4,3,lorom,0,9\": write it as AT,COUNT,BYTES,MAP with ,BASE, "
       ",stride=S and ,unused=V after it if need be"},
      {{"--script-lines", "3", "SCRIPT", "IMAGE"}, "--script-lines goes with --into ORIGINAL"},
      {{"--length", "0", "SCRIPT", "IMAGE"},
       "--length: \"0\" is out of range: 950,272 to 2,097,152"},
      {{"--length", "4294967296", "SCRIPT", "IMAGE"},
       "--length: \"4294967296\" is out of range: 950,272 to 2,097,152"},
      {{"--length", "99999999999999999999999", "SCRIPT", "IMAGE"},
       "--length: \"99999999999999999999999\" is out of range: 950,272 to 2,097,152"},
      {{"--header", "--length", "950272", "SCRIPT", "IMAGE"},
       "a file length of 950,272 is outside 950,784..2,097,152, the lengths kestrix loads with "
       "the code tree behind a copier header"},
      {{"--end-second", "200", "SCRIPT", "IMAGE"},
       "--end-second: \"200\" is out of range: 0 to 127"},
      {{"--pad-bits", "0x100", "SCRIPT", "IMAGE"},
       "--pad-bits: \"0x100\" is out of range: 0 to 255"},
      {{"--title", "THE LONGEST TITLE EVER", "SCRIPT", "IMAGE"},
       "the title \"THE LONGEST TITLE EVER\" is longer than the 21 bytes of the SNES title field"},
      {{"--title", "Morv\xC3\xA9", "SCRIPT", "IMAGE"},
       "--title: \"Morv\xC3\xA9\" holds a character that is not printable ASCII"},
      {{"--title", "Mo\trv", "SCRIPT", "IMAGE"},
       "--title: \"Mo\\trv\" holds a character that is not printable ASCII"},
      {{"SCRIPT", "IMAGE", "--length"}, "--length needs a value"},
      {{"--fast", "SCRIPT", "IMAGE"}, "--fast goes with --into ORIGINAL"},
      {{"--into", "o.smc", "--keep-tree", "--smallest", "SCRIPT", "IMAGE"},
       "--smallest shapes a new code tree; --keep-tree keeps the original's"},
      {{"--colour", "SCRIPT", "IMAGE"}, "unknown option \"--colour\""},
      {{"-x", "SCRIPT", "IMAGE"}, "unknown option \"-x\""},
      {{"SCRIPT"}, "expected SCRIPT and IMAGE, got 1 argument"},
      {{}, "expected SCRIPT and IMAGE, got 0 arguments"},
      {{"SCRIPT", "IMAGE", "extra"},
       "expected SCRIPT and IMAGE, got 3 arguments (\"extra\" is one too many)"},
      {{"--fill", "0xFF", "SCRIPT", "IMAGE"}, "--fill goes with --into ORIGINAL"},
      {{"--keep-tree", "SCRIPT", "IMAGE"}, "--keep-tree goes with --into ORIGINAL"},
      {{"--keep-checksum", "SCRIPT", "IMAGE"}, "--keep-checksum goes with --into ORIGINAL"},
      {{"--into", "SCRIPT", "--header", "SCRIPT", "IMAGE"},
       "--header shapes a fresh image; with --into the original keeps its own"},
      {{"--into", "SCRIPT", "--keep-tree", "--no-pairs", "SCRIPT", "IMAGE"},
       "--no-pairs shapes a new code tree; --keep-tree keeps the original's"},
      {{"--into", "SCRIPT", "--pointer-table", "0x1000,4,5,lorom", "SCRIPT", "IMAGE"},
       "--pointer-table: \"0x1000,4,5,lorom\": BYTES: \"5\" is out of range: 2 to 4"},
      {{"--into", "SCRIPT", "--pointer-table", "0x1000,4,3,exhirom", "SCRIPT", "IMAGE"},
       "--pointer-table: \"0x1000,4,3,exhirom\": MAP \"exhirom\" is none of offset, lorom and "
       "hirom"},
      {{"--into", "SCRIPT", "--room-to", "0x0E8000", "SCRIPT", "IMAGE"},
       "--room-to: \"0x0E8000\" is out of range: 950,273 to 2,097,152"},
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
    std::string want = PREFIX + std::string(c.error);
    if (want.back() == ' ') want += NOT_A_NUMBER;
    EXPECT_EQ(first_line(r.err), want);
    EXPECT_NE(r.err.find("usage: make_image [options] SCRIPT IMAGE"), std::string::npos);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(image)) << "an image was written";
  }
}

// Numbers are taken as --help writes them: with digit groups, or in hex.
TEST(MakeImage, NumbersTakeDigitGroupsAndHex) {
  for (const char* length : {"1,000,000", "1000000", "0xF4240"}) {
    SCOPED_TRACE(length);
    std::string image = scratch_path(std::string("length-") + length + ".smc");
    run_result r = run_builder({"--length", length, script_file(), image});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(image).size(), 1000000u);
  }
}

TEST(MakeImage, HelpPrintsOneLinePerOptionOnStdoutAndExits0) {
  run_result r = run_builder({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(first_line(r.out), "usage: make_image [options] SCRIPT IMAGE");
  for (const char* option : {"--framed",
                             "--po",
                             "--csv",
                             "--use-fuzzy",
                             "--force, -f",
                             "--header",
                             "--length BYTES",
                             "--title TEXT",
                             "--into ORIGINAL",
                             "--fill BYTE",
                             "--room-to OFFSET",
                             "--keep-tree",
                             "--new-tree",
                             "--keep-checksum",
                             "--script-lines N",
                             "--offsets FILE",
                             "--dry-run, -n",
                             "--plan FILE",
                             "--survey IMAGE",
                             "--table FILE",
                             "--show DUMP",
                             "--to-po DUMP",
                             "--to-csv DUMP",
                             "--image IMAGE",
                             "--depth-first",
                             "--no-pairs",
                             "--end-second CODE",
                             "--pad-bits BYTE",
                             "--leaf-bit7",
                             "--help"}) {
    EXPECT_NE(r.out.find("\n  " + std::string(option) + " "), std::string::npos) << option;
  }
  for (const char* option : {"--pointer-table AT,COUNT,BYTES,MAP[,BASE][,stride=S][,unused=V]...",
                             "--pointer-split LO,HI[,BANK],COUNT,MAP[,BASE][,unused=V]..."}) {
    EXPECT_NE(r.out.find("\n  " + std::string(option) + "\n"), std::string::npos) << option;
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
  // A name is written so that it cannot drive the terminal.
  r = run_builder({scratch_path("\x1b[2Jscript\t.txt"), scratch_path("x.smc")});
  EXPECT_EQ(r.err, PREFIX + std::string("cannot open ") + scratch_path("\\033[2Jscript\\t.txt") +
                       ": No such file or directory\n");
}

// "-" is standard input and standard output, and messages call it that.
TEST(MakeImage, DashReadsStandardInputAndWritesStandardOutput) {
  std::string image = scratch_path("dash.smc");
  ASSERT_EQ(run_builder({script_file(), image}).status, 0);
  run_result r = run_builder({script_file(), "-"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, read_text(image));
  r = run_builder({"-", "-"}, "exec \"$@\" < " + shell_word(script_file()));
  EXPECT_EQ(r.out, read_text(image));
  r = run_builder({"--framed", "-", scratch_path("never.smc")}, "printf 'x\\n' | \"$@\"");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, PREFIX + std::string("standard input:1: not a framed line: \"x\"\n"));
}

// The room left is counted in the largest image, whose file holds the
// copier header too.
TEST(MakeImage, SummaryCountsTheRoomLeftInTheLargestFile) {
  script_text script;
  report found;
  ASSERT_TRUE(read_script(read_text(script_file()), "s", &script, &found));
  for (bool header : {false, true}) {
    SCOPED_TRACE(header ? "behind a copier header" : "bare");
    image_options options;
    options.copier_header = header;
    built_image built;
    report made;
    ASSERT_TRUE(build_image(script, options, &built, &made)) << made;
    std::string image = scratch_path(header ? "room-header.smc" : "room.smc");
    std::vector<std::string> args = {script_file(), image};
    if (header) args.insert(args.begin(), "--header");
    run_result r = run_builder(args);
    ASSERT_EQ(r.status, 0) << r.err;
    char want[256];
    snprintf(want, sizeof want,
             "make_image: 4 lines, code tree 0x0E8000-0x%06X, text stream 0x%06X-0x%06X, %s bytes "
             "in all; the stream could grow by %s bytes in the largest image\n",
             built.text_start, built.text_start, built.text_end, grouped(built.file.size()).text,
             grouped(0x200000 - (header ? 0x200 : 0) - built.text_end).text);
    EXPECT_EQ(r.err, want);
  }
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  for (dirent* e; d != nullptr && (e = readdir(d)) != nullptr;) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  if (d != nullptr) closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The image is written beside IMAGE and renamed over it once complete: a
// write that fails (here a file size limit, as a full disk would) leaves the
// old image as it was, and nothing else behind.
TEST(MakeImage, FailedWriteLeavesTheOldImageAndNoPartialFile) {
  std::string dir = scratch_path("atomic");
  mkdir(dir.c_str(), 0700);
  std::string image = dir + "/out.smc";
  write_scratch(image, {'o', 'l', 'd'});
  for (const char* limit :
       {"ulimit -f 64; trap '' XFSZ; exec \"$@\"", "ulimit -f 64; exec \"$@\""}) {
    SCOPED_TRACE(limit);
    run_result r = run_builder({"-f", script_file(), image}, limit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(first_line(r.err), PREFIX + std::string("cannot write ") + image + ": File too large")
        << r.err;
    EXPECT_EQ(read_text(image), "old");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"out.smc"});
  }
  // Standard output under the same limit: the flush that fails says so.
  run_result piped = run_builder({script_file(), "-"},
                                 "ulimit -f 64; exec \"$@\" > " + shell_word(dir + "/piped.smc"));
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(first_line(piped.err),
            PREFIX + std::string("cannot write standard output: File too large"));
  remove((dir + "/piped.smc").c_str());
  // Without the limit the same run replaces it.
  ASSERT_EQ(run_builder({"--force", script_file(), image}).status, 0);
  EXPECT_EQ(
      run_kestrix({image, "0"}).out,
      crlf(std::string(DUMP_BANNER) + "[0000][0x0E8074][{001}Lira: The tide turns at dusk.]\n"));
  EXPECT_EQ(entries(dir), std::vector<std::string>{"out.smc"});
}

// The file-faults library, preloaded by its bare name and found through
// LD_LIBRARY_PATH: the loader splits LD_PRELOAD at spaces, but
// LD_LIBRARY_PATH only at colons and semicolons, so the build folder's
// path (and the scratch folder's) may hold spaces.
std::string preload(const char* fault) {
  const std::string library = FILE_FAULTS;
  const size_t slash = library.rfind('/');
  const std::string folder = library.substr(0, slash);
  EXPECT_EQ(folder.find_first_of(":;"), std::string::npos)
      << "a build folder whose path holds a colon or semicolon: " << folder;
  return "env LD_LIBRARY_PATH=" + shell_word(folder) +
         "\"${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}\" LD_PRELOAD=" +
         shell_word(library.substr(slash + 1)) + " KESTRIX_FAULT=" + fault +
         " ASAN_OPTIONS=verify_asan_link_order=0";
}

// Interrupted while it writes (here in the fsync before the rename, made
// to wait), the builder removes its new file and leaves the old one as it
// was, then ends as the signal would have it.
TEST(MakeImage, SignalDuringTheWriteLeavesNoNewFile) {
  for (const char* signal : {"INT", "TERM", "HUP"}) {
    SCOPED_TRACE(signal);
    std::string dir = scratch_path(std::string("signal-") + signal);
    mkdir(dir.c_str(), 0700);
    std::string image = dir + "/out.smc";
    write_scratch(image, {'o', 'l', 'd'});
    // The builder runs in the foreground (a background job would start with
    // SIGINT ignored); a watcher signals it once its new file exists.
    std::string shell =
        "(for i in $(seq 1000); do\n"
        "  for f in '" +
        dir +
        "'/.kestrix-*; do [ -e \"$f\" ] && break 2; done\n"
        "  sleep 0.01\n"
        "done\n"
        "kill -s " +
        signal +
        " $$) &\n"
        "exec " +
        preload("slow_fsync,no_tmpfile") + " \"$@\"";
    run_result r = run_builder({"-f", script_file(), image}, shell);
    EXPECT_GT(r.status, 128) << r.err;
    EXPECT_TRUE(read_text(image) == "old") << "the old image was replaced";
    EXPECT_EQ(entries(dir), std::vector<std::string>{"out.smc"});
  }
}

// An fsync, a close or a rename that fails (a disk that fails late) is
// reported with its reason, and leaves the old image as it was and no new
// file behind: with the new file unnamed until it is complete, and with
// it named throughout, as where the file system has no unnamed files.
TEST(MakeImage, FailedFlushCloseOrRenameLeavesNoNewFile) {
  const std::pair<const char*, const char*> faults[] = {
      {"fail_fsync", "cannot write "},
      {"fail_close", "cannot write "},
      {"fail_rename", "cannot put the new file in place of "},
  };
  for (const char* named : {"", ",no_tmpfile"}) {
    for (const auto& [fault, what] : faults) {
      std::string faults_set = fault + std::string(named);
      SCOPED_TRACE(faults_set);
      std::string dir = scratch_path("fault-" + faults_set);
      mkdir(dir.c_str(), 0700);
      std::string image = dir + "/out.smc";
      write_scratch(image, {'o', 'l', 'd'});
      run_result r = run_builder({"-f", script_file(), image},
                                 "exec " + preload(faults_set.c_str()) + " \"$@\"");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, PREFIX + std::string(what) + image + ": Input/output error\n");
      EXPECT_TRUE(read_text(image) == "old") << "the old image was replaced";
      EXPECT_EQ(entries(dir), std::vector<std::string>{"out.smc"});
    }
  }
}

// A file that another program puts at the name while the new image is
// written is kept, whether the new file had a name or not, and the run
// says so and fails: without --force nothing is replaced.
TEST(MakeImage, FileThatAppearsMeanwhileIsKept) {
  for (const char* faults : {"appear", "appear,no_tmpfile"}) {
    SCOPED_TRACE(faults);
    std::string dir = scratch_path(std::string("race-") + faults);
    mkdir(dir.c_str(), 0700);
    std::string image = dir + "/out.smc";
    run_result r = run_builder({script_file(), image}, "exec " + preload(faults) + " \"$@\"");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, PREFIX + image +
                         " appeared while the new file was written: it is kept; add --force (-f) "
                         "to replace it\n");
    EXPECT_EQ(read_text(image), "another program's");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"out.smc"});
  }
}

// An interrupt the caller ignores (nohup, trap '' INT) stays ignored: the
// builder finishes its write.
TEST(MakeImage, IgnoredInterruptStaysIgnored) {
  std::string dir = scratch_path("ignored");
  mkdir(dir.c_str(), 0700);
  std::string image = dir + "/out.smc";
  std::string shell = "trap '' INT\n(sleep 0.3; kill -s INT $$) &\nexec " +
                      preload("pause_fsync,no_tmpfile") + " \"$@\"";
  run_result r = run_builder({script_file(), image}, shell);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(entries(dir), std::vector<std::string>{"out.smc"});
}

// New files get what the umask leaves of 0666, the offsets file too, not
// the 0600 a private temporary file starts with.
TEST(MakeImage, NewFilesTakeTheUmasksMode) {
  std::string dir = scratch_path("umask");
  mkdir(dir.c_str(), 0700);
  std::string rom = dir + "/rom.smc", dump = dir + "/dump.txt";
  ASSERT_EQ(run_builder({script_file(), rom}).status, 0);
  write_text(dump, run_kestrix({rom, "3"}).out);
  run_result r =
      run_builder({"--framed", "--into", rom, "--offsets", dir + "/m.csv", dump, dir + "/new.smc"},
                  "umask 022; exec \"$@\"");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"/new.smc", "/m.csv"}) {
    struct stat st;
    ASSERT_EQ(stat((dir + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << name;
  }
}

// Killed outright while it writes (SIGKILL, which no handler sees), the
// builder leaves nothing: the new file had no name yet.
TEST(MakeImage, KillDuringTheWriteLeavesNothing) {
  std::string dir = scratch_path("killed");
  mkdir(dir.c_str(), 0700);
  std::string image = dir + "/out.smc";
  write_scratch(image, {'o', 'l', 'd'});
  std::string shell = "(sleep 0.5; kill -s KILL $$) &\nexec " + preload("slow_fsync") + " \"$@\"";
  run_result r = run_builder({"-f", script_file(), image}, shell);
  EXPECT_EQ(r.status, 128 + 9) << r.err;
  EXPECT_TRUE(read_text(image) == "old");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"out.smc"});
}

struct refusal_case {
  const char* name;
  // The shell set-up in the scratch folder DIR (the script is DIR/s.txt,
  // the image argument DIR/out), and the arguments; IMAGE and SCRIPT as in
  // usage_case.
  const char* setup;
  std::vector<std::string> args;
  const char* error;  // after "make_image: ", DIR replaced
};

NAMED_CASE(refusal_case)

// Found by trial: each of these replaced or broke a file without a word.
// Now each is refused, names the file, and leaves every file as it was.
const refusal_case REFUSALS[] = {
    {"output_is_the_script",
     "",
     {"DIR/s.txt", "DIR/s.txt"},
     "DIR/s.txt is the script being read (the same file): it is never written over; give another "
     "name"},
    {"output_is_a_link_to_the_script",
     "ln -s s.txt DIR/out",
     {"-f", "DIR/s.txt", "DIR/out"},
     "DIR/out is the script being read (the same file): it is never written over; give another "
     "name"},
    {"output_is_a_hard_link_to_the_script",
     "ln DIR/s.txt DIR/out",
     {"-f", "DIR/s.txt", "DIR/out"},
     "DIR/out is the script being read (the same file): it is never written over; give another "
     "name"},
    {"output_is_standard_input",
     "",
     {"-f", "-", "DIR/s.txt"},
     "DIR/s.txt is the script being read, on standard input (the same file): it is never "
     "written over; give another name"},
    {"output_exists",
     "cp DIR/s.txt DIR/out",
     {"DIR/s.txt", "DIR/out"},
     "DIR/out exists; add --force (-f) to replace it"},
    {"output_is_the_original",
     "cp DIR/rom DIR/out",
     {"-f", "--into", "DIR/out", "DIR/s.txt", "DIR/out"},
     "DIR/out is the --into original (the same file): it is never written over; give another name"},
    {"output_is_a_fifo",
     "mkfifo DIR/out",
     {"-f", "DIR/s.txt", "DIR/out"},
     "DIR/out is a FIFO, not a file to write an image into: refused (\"-\" writes standard "
     "output)"},
    {"output_is_a_device",
     "",
     {"-f", "DIR/s.txt", "/dev/null"},
     "/dev/null is a character device, not a file to write an image into: refused (\"-\" writes "
     "standard output)"},
    {"output_is_a_directory",
     "mkdir DIR/out",
     {"-f", "DIR/s.txt", "DIR/out"},
     "DIR/out is a directory; give the path of the file to write"},
    {"offsets_is_the_image",
     "",
     {"--into", "DIR/rom", "--offsets", "DIR/out", "DIR/s.txt", "DIR/out"},
     "--offsets DIR/out is the image being written; give it a name of its own"},
    {"offsets_file_exists",
     "touch DIR/o.csv",
     {"--into", "DIR/rom", "--offsets", "DIR/o.csv", "DIR/s.txt", "DIR/out"},
     "DIR/o.csv exists; add --force (-f) to replace it"},
    {"folder_missing",
     "",
     {"DIR/s.txt", "DIR/no/such/out"},
     "cannot create a new file in DIR/no/such: No such file or directory"},
};

// What a folder holds, every file's bytes and kind, to see that nothing
// changed.
std::string snapshot(const std::string& dir) {
  std::string all;
  for (const std::string& name : entries(dir)) {
    std::string path = dir + "/" + name;
    struct stat st;
    lstat(path.c_str(), &st);
    all += name + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink) + "\n";
    if (S_ISREG(st.st_mode)) all += read_text(path);
  }
  return all;
}

class Refusal : public testing::TestWithParam<refusal_case> {};

TEST_P(Refusal, NamesTheFileAndLeavesEveryFileAsItWas) {
  const refusal_case& c = GetParam();
  std::string dir = scratch_path(std::string("refusal-") + c.name);
  mkdir(dir.c_str(), 0700);
  write_text(dir + "/s.txt", "Hello.\n");
  built_image rom;
  report found;
  ASSERT_TRUE(build_image({"Hello."}, image_options{}, &rom, &found)) << found;
  write_scratch(dir + "/rom", rom.file);
  auto in_dir = [&](std::string text) {
    for (size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, dir);
    return text;
  };
  if (*c.setup != '\0') {  // a command line: the folder as one word, whatever it holds
    std::string setup = c.setup;
    for (size_t at; (at = setup.find("DIR")) != std::string::npos;) {
      setup.replace(at, 3, shell_word(dir));
    }
    ASSERT_EQ(system(setup.c_str()), 0);
  }
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(in_dir(a));
  std::string before = snapshot(dir);
  struct stat null_before, null_after;
  stat("/dev/null", &null_before);
  run_result r = run_builder(args, "exec \"$@\" < " + shell_word(dir + "/s.txt"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, PREFIX + in_dir(c.error) + "\n");
  EXPECT_EQ(snapshot(dir), before);
  stat("/dev/null", &null_after);
  EXPECT_TRUE(S_ISCHR(null_after.st_mode) && null_after.st_rdev == null_before.st_rdev);
}

INSTANTIATE_TEST_SUITE_P(Outputs, Refusal, testing::ValuesIn(REFUSALS), case_name<refusal_case>);

// With --force a file is replaced as its owner left it: its mode kept, and
// through a symbolic link the link's target replaced, the link a link.
// Modes other than the 0600 a new file starts with show that it is kept,
// in an unnamed new file and in a named one (a file system without
// O_TMPFILE).
TEST(MakeImage, ReplacingKeepsTheModeAndTheLink) {
  std::string dir = scratch_path("replace");
  mkdir(dir.c_str(), 0700);
  std::string target = dir + "/rom.smc", link = dir + "/link.smc";
  ASSERT_EQ(symlink("rom.smc", link.c_str()), 0);
  for (const char* how : {"", "no_tmpfile"}) {
    for (mode_t mode : {0600u, 0640u, 0751u, 0444u}) {
      SCOPED_TRACE(std::string(*how != '\0' ? how : "unnamed") + " " + std::to_string(mode));
      write_text(target, "old");
      chmod(target.c_str(), mode);
      run_result r = run_builder({"-f", script_file(), link},
                                 *how == '\0' ? "" : "exec " + preload(how) + " \"$@\"");
      ASSERT_EQ(r.status, 0) << r.err;
      struct stat st;
      ASSERT_EQ(lstat(link.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      ASSERT_EQ(stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode);
      EXPECT_GT(st.st_size, 900000);
      EXPECT_EQ(entries(dir), (std::vector<std::string>{"link.smc", "rom.smc"}));
    }
  }
}

// A disk that fills while the last part of an image, left in the output
// buffer, goes to standard output is a failed write, never a success: with
// room for all but the last byte the run fails and says why; with room for
// all of it, it succeeds.
TEST(MakeImage, DiskFullInTheLastBufferedPartOfStandardOutputFails) {
  std::string dir = scratch_path("full-stdout");
  mkdir(dir.c_str(), 0700);
  std::string image = dir + "/header.smc";
  ASSERT_EQ(run_builder({"--header", script_file(), image}).status, 0);
  const std::string whole = read_text(image);
  ASSERT_NE(whole.size() % BUFSIZ, 0u) << "an image whose last part stays in the buffer";
  for (size_t room : {whole.size() - 1, whole.size()}) {
    SCOPED_TRACE(room);
    run_result r = run_builder({"--header", script_file(), "-"},
                               "exec " + preload("full_stdout") +
                                   " KESTRIX_FAULT_ROOM=" + std::to_string(room) + " \"$@\"");
    EXPECT_EQ(r.out, whole.substr(0, room));
    if (room < whole.size()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, PREFIX + std::string("cannot write standard output: No space left on "
                                            "device\n"));
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
}

// The new file's name does not grow with the output's: a name of 250
// bytes, near the file system's limit, is written.
TEST(MakeImage, LongOutputNameIsWritten) {
  std::string dir = scratch_path("long-name");
  mkdir(dir.c_str(), 0700);
  std::string image = dir + "/" + std::string(246, 'n') + ".smc";
  run_result r = run_builder({script_file(), image});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(read_text(image).size(), 900000u);
  EXPECT_EQ(entries(dir).size(), 1u);
}

// AddressSanitizer reserves terabytes of address space at start-up, which
// no memory limit leaves room for.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ASAN = true;
#else
constexpr bool UNDER_ASAN = false;
#endif

// Low memory ends in a message and status 1 at any limit, never an abort.
// (At the lowest limits the C library itself cannot be loaded: the builder
// never starts, and the loader says so.)
TEST(MakeImage, LowMemoryIsAMessageNeverAnAbort) {
  if (UNDER_ASAN) GTEST_SKIP() << "a memory limit and AddressSanitizer do not mix";
  bool ran_out = false;
  for (int kb = 4000; kb <= 12000; kb += 500) {
    SCOPED_TRACE(kb);
    std::string image = scratch_path("low-" + std::to_string(kb) + ".smc");
    run_result r =
        run_builder({script_file(), image}, "ulimit -v " + std::to_string(kb) + "; exec \"$@\"");
    if (r.status == 0) continue;
    bool loader_failed = r.err.find("error while loading shared libraries") != std::string::npos ||
                         r.err.find("cannot allocate TLS data structures") != std::string::npos;
    if (r.status == 127 && loader_failed) continue;
    EXPECT_EQ(r.err, PREFIX + std::string("out of memory\n"));
    EXPECT_EQ(r.status, 1);
    ran_out = true;
    EXPECT_FALSE(exists(image));
  }
  EXPECT_TRUE(ran_out) << "no limit made the builder run out of memory";
}

// A script too long for any image is refused while it is read.
TEST(MakeImage, EndlessScriptIsRefusedWhileItIsRead) {
  if (UNDER_ASAN) GTEST_SKIP() << "a memory limit and AddressSanitizer do not mix";
  std::string image = scratch_path("endless.smc");
  run_result r = run_builder({"/dev/zero", image}, "ulimit -v 400000; exec \"$@\"");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, PREFIX + std::string("/dev/zero is longer than 134,217,728 bytes, more than "
                                        "any image could hold as a script\n"));
  EXPECT_FALSE(exists(image));
}

struct edited_case {
  const char* name;
  std::vector<std::string> args;  // DUMP: the dump, IMAGE: the output
  std::string dump;               // written to DUMP
  int status;
  std::string err;  // after "make_image: ", DUMP replaced; for status 0 its first line
};

NAMED_CASE(edited_case)

const std::string FRAMED = std::string("KESTRIX - Morvane SNES text extractor\n\n") +
                           "[0000][0x0E8008][one]\n[0001][0x0E800A][two]\n";

// A dump as a person edits it, with an editor's traces.
const edited_case EDITED[] = {
    {"forgotten_framed",
     {"DUMP", "IMAGE"},
     FRAMED,
     1,
     "DUMP is a kestrix dump (its first line is kestrix's banner): add --framed to read it as "
     "one"},
    {"byte_order_mark",
     {"--framed", "DUMP", "IMAGE"},
     "\xEF\xBB\xBF" + FRAMED,
     0,
     "warning: DUMP: the UTF-8 byte order mark at its start dropped"},
    {"last_empty_line",
     {"--framed", "DUMP", "IMAGE"},
     FRAMED + "\n",
     0,
     "warning: DUMP:5: an empty line at the end of the dump dropped"},
    {"typed_tab",
     {"--framed", "DUMP", "IMAGE"},
     FRAMED + "[0002][0x0E800C][a\tb]\n",
     1,
     "DUMP:5:19: a raw control character, code 9 (TAB); remove it, or write {009} if the game's "
     "code 9 was meant"},
    {"utf16",
     {"--framed", "DUMP", "IMAGE"},
     std::string("\xFF\xFE[\0", 4),
     1,
     "DUMP is UTF-16 text: save the file as UTF-8 or ASCII"},
};

class EditedDump : public testing::TestWithParam<edited_case> {};

TEST_P(EditedDump, IsReadAsThePersonMeantOrRefusedWhereItIsWrong) {
  const edited_case& c = GetParam();
  std::string dump = scratch_path(std::string("edited-") + c.name + ".txt");
  std::string image = scratch_path(std::string("edited-") + c.name + ".smc");
  write_text(dump, c.dump);
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a == "DUMP" ? dump : a == "IMAGE" ? image : a);
  run_result r = run_builder(args);
  std::string err = c.err;
  err.replace(err.find("DUMP"), 4, dump);
  EXPECT_EQ(r.status, c.status);
  if (c.status == 0) {
    EXPECT_EQ(first_line(r.err), PREFIX + err);
    // The lines read as the plain script "one", "two" builds them.
    built_image plain;
    report found;
    ASSERT_TRUE(
        build_image(std::vector<std::string>{"one", "two"}, image_options{}, &plain, &found));
    EXPECT_EQ(
        run_kestrix({image, "-1"}).out.substr(strlen(DUMP_BANNER)),
        crlf(expected_dump({"one", "two"}, plain.line_offsets, 2).substr(strlen(DUMP_BANNER))));
  } else {
    EXPECT_EQ(r.err, PREFIX + err + "\n");
    EXPECT_FALSE(exists(image));
  }
}

INSTANTIATE_TEST_SUITE_P(Dumps, EditedDump, testing::ValuesIn(EDITED), case_name<edited_case>);

// Every error is reported, up to twenty, and then how many more there are.
TEST(MakeImage, EveryErrorOfADumpIsReportedUpToTwenty) {
  std::string dump = scratch_path("many-errors.txt"), image = scratch_path("many-errors.smc");
  std::string all;
  for (int i = 2; i < 32; i++) {
    char line[64];
    snprintf(line, sizeof line, "[%04d][0x0E8008][\tx]\n", i);
    all += line;
  }
  write_text(dump, FRAMED + all);
  run_result r = run_builder({"--framed", dump, image});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines;
  for (size_t from = 0, end; (end = r.err.find('\n', from)) != std::string::npos; from = end + 1) {
    lines.push_back(r.err.substr(from, end - from));
  }
  ASSERT_EQ(lines.size(), 21u) << r.err;
  EXPECT_EQ(lines[0], PREFIX + dump +
                          ":5:18: a raw control character, code 9 (TAB); remove it, or "
                          "write {009} if the game's code 9 was meant");
  EXPECT_EQ(lines[20], PREFIX + std::string("and 10 more"));
  EXPECT_FALSE(exists(image));
}

TEST(MakeImage, MalformedDumpIsRefusedByLineAndNoImageIsWritten) {
  std::string dump = scratch_path("bad-dump.txt");
  write_text(dump, std::string(DUMP_BANNER) + "[0000][0x0E8008][one]\n[0001][0x0E800A][two\n");
  std::string image = scratch_path("from-bad-dump.smc");
  run_result r = run_builder({"--framed", dump, image});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, PREFIX + dump + ":4: no closing \"]\"\n");
  EXPECT_FALSE(exists(image));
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
  report found;
  ASSERT_TRUE(build_image(lines, options, &built, &found)) << found;
  std::string original = scratch_path("long.smc");
  write_scratch(original, built.file);
  run_result dumped = run_kestrix({original, "-1"});
  ASSERT_EQ(dumped.status, 0);
  std::string dump = scratch_path("long-dump.txt");
  write_text(dump, dumped.out);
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
  write_text(dump, edited);
  ASSERT_EQ(run_builder({"-f", "--framed", dump, again}).status, 0);
  run_result back = run_kestrix({again, "2"});
  EXPECT_NE(back.out.find("[0001][0x"), std::string::npos);
  EXPECT_NE(back.out.find("][{002}A much longer line 1, edited.]"), std::string::npos) << back.out;
  EXPECT_NE(back.out.find("[0002]"), std::string::npos);
}

// The translator's own image: behind a copier header, bytes of its own
// everywhere but the script, free room after the script, and a shuffled
// table of 3-byte LoROM line pointers (some in the fast-ROM mirror) at
// image offset 0x10000.
struct translator_image {
  std::string path;
  std::vector<uint8_t> file;
  built_image built;
  std::vector<uint32_t> order;  // entry k points at line order[k]
};

constexpr uint32_t POINTERS_AT = 0x10000;
constexpr uint32_t ROOM = 0x300;

uint32_t lorom(uint32_t offset) { return (offset >> 15) << 16 | 0x8000 | (offset & 0x7FFF); }
uint32_t from_lorom(uint32_t address) {
  return ((address >> 16) & 0x7F) << 15 | (address & 0x7FFF);
}

translator_image make_translator_image(const std::vector<std::string>& lines) {
  translator_image t;
  image_options options;
  options.copier_header = true;
  report found;
  EXPECT_TRUE(build_image(lines, options, &t.built, &found)) << found;
  std::mt19937 rng(11);
  t.file = t.built.file;
  for (uint32_t i = 0; i < 0x200 + TREE_OFFSET; i++) {
    if (i < 0x200 + TITLE_OFFSET || i >= 0x200 + TITLE_OFFSET + TITLE_SIZE) {
      t.file[i] = static_cast<uint8_t>(rng());
    }
  }
  t.file.resize(0x200 + t.built.text_end + ROOM, 0);
  while (t.file.size() < 0x200 + 0x100000) t.file.push_back(static_cast<uint8_t>(rng() | 0x40));
  for (uint32_t i = 0; i < lines.size(); i++) t.order.push_back(i);
  std::shuffle(t.order.begin(), t.order.end(), rng);
  for (size_t k = 0; k < t.order.size(); k++) {
    uint32_t v = lorom(t.built.line_offsets[t.order[k]]) | (k % 3 == 0 ? 0x800000 : 0);
    for (unsigned b = 0; b < 3; b++) {
      t.file[0x200 + POINTERS_AT + 3 * k + b] = static_cast<uint8_t>(v >> (8 * b));
    }
  }
  t.path = scratch_path("translator.smc");
  write_scratch(t.path, t.file);
  return t;
}

// The framed lines of a dump, and their starts.
std::vector<std::string> framed_lines(const std::string& dump) {
  std::vector<std::string> lines;
  for (size_t from = 0, end; (end = dump.find('\n', from)) != std::string::npos; from = end + 1) {
    if (dump[from] == '[') lines.push_back(dump.substr(from, end - from));
  }
  return lines;
}
uint32_t start_of(const std::string& framed) {
  return static_cast<uint32_t>(std::stoul(framed.substr(framed.find("[0x") + 3, 6), nullptr, 16));
}

// Dump, edit, put back, dump again: every line comes back as edited, every
// byte outside the span and the pointer table is the original's, each
// entry points at its line's new start and keeps its mirror bit, the
// offsets file says where each line went, and the original is untouched.
TEST(MakeImageInto, RoundTripIntoTheTranslatorsOwnImage) {
  std::vector<std::string> lines;
  for (int i = 0; i < 60; i++) {
    lines.push_back("\x01Lira: line " + std::to_string(i) + (i % 5 == 0 ? " of the tide." : "."));
  }
  translator_image t = make_translator_image(lines);
  run_result dumped = run_kestrix({t.path, "59"});
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  std::vector<std::string> before = framed_lines(dumped.out);
  ASSERT_EQ(before.size(), 60u);

  std::string edited = dumped.out;
  auto edit = [&](size_t line, const std::string& text) {
    size_t at = edited.find(before[line]);
    size_t from = at + before[line].find("][", 8) + 2;
    edited.replace(from, at + before[line].size() - 1 - from, text);
  };
  edit(3, "{001}Lira: a longer line three, as translations always are, with more words.");
  edit(10, "Short.");
  edit(59, "{002}The last line, also longer than it was.");
  std::string dump = scratch_path("translator-dump.txt");
  write_text(dump, edited);
  std::string out = scratch_path("translated.smc"), csv = scratch_path("offsets.csv");
  char room[16], table[48];
  snprintf(room, sizeof room, "0x%06X", t.built.text_end + ROOM);
  snprintf(table, sizeof table, "0x%X,60,3,lorom", POINTERS_AT);
  run_result r = run_builder({"--framed", "--into", t.path, "--room-to", room, "--pointer-table",
                              table, "--offsets", csv, dump, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(t.path), std::string(t.file.begin(), t.file.end())) << "the original changed";

  run_result again = run_kestrix({out, "59"});
  ASSERT_EQ(again.status, 0) << again.err;
  std::vector<std::string> after = framed_lines(again.out);
  std::vector<std::string> wanted = framed_lines(edited);
  ASSERT_EQ(after.size(), 60u);
  std::vector<uint32_t> new_starts;
  for (size_t i = 0; i < 60; i++) {
    new_starts.push_back(start_of(after[i]));
    EXPECT_EQ(after[i].substr(after[i].find("][", 8)), wanted[i].substr(wanted[i].find("][", 8)))
        << "line " << i;
  }

  std::string file = read_text(out);
  ASSERT_EQ(file.size(), t.file.size());
  uint32_t written_end = 0x200 + std::max(t.built.text_end, start_of(after[59]) + 1);
  size_t differ_outside = 0;
  for (uint32_t i = 0; i < file.size(); i++) {
    bool span = i >= 0x200 + TREE_OFFSET && i < written_end + 64;
    bool pointers = i >= 0x200 + POINTERS_AT && i < 0x200 + POINTERS_AT + 3 * 60;
    if (!span && !pointers && static_cast<uint8_t>(file[i]) != t.file[i]) differ_outside++;
  }
  EXPECT_EQ(differ_outside, 0u);
  for (size_t k = 0; k < 60; k++) {
    uint32_t v = 0;
    for (size_t b = 3; b-- > 0;) {
      v = v << 8 | static_cast<uint8_t>(file[0x200 + POINTERS_AT + 3 * k + b]);
    }
    EXPECT_EQ(from_lorom(v), new_starts[t.order[k]]) << "entry " << k;
    EXPECT_EQ((v & 0x800000) != 0, k % 3 == 0) << "entry " << k << " lost its mirror bit";
  }

  std::string rows = "line,old_offset,new_offset\n";
  for (size_t i = 0; i < 60; i++) {
    char row[48];
    snprintf(row, sizeof row, "%zu,0x%06X,0x%06X\n", i, start_of(before[i]), new_starts[i]);
    rows += row;
  }
  EXPECT_EQ(read_text(csv), rows);
  EXPECT_NE(r.err.find("60 lines put into " + out + " from " + t.path + ": code tree 0x0E8000-"),
            std::string::npos)
      << r.err;
  size_t moved = 0;
  for (size_t i = 0; i < 60; i++) moved += start_of(before[i]) != new_starts[i];
  EXPECT_NE(r.err.find("; " + std::to_string(moved) + " pointer entries changed, of 60\n"),
            std::string::npos)
      << r.err;
}

// The ROM header's checksum, right in the original, is right in the new
// image and said so; --keep-checksum leaves it as it was.
TEST(MakeImageInto, ChecksumIsWrittenAnewOrKept) {
  std::vector<std::string> lines(20, "\x01Pim: Yes, sir.");
  translator_image t = make_translator_image(lines);
  t.file[0x200 + 0x7FD5] = 0x20;  // LoROM
  std::vector<uint8_t> image(t.file.begin() + 0x200, t.file.end());
  uint16_t was = judged_checksum(image, 0x7FC0);
  put_checksum(&t.file, 0x200, 0x7FC0, was);
  write_scratch(t.path, t.file);
  std::string dump = scratch_path("checksum-dump.txt");
  std::string text = run_kestrix({t.path, "19"}).out;
  text.replace(text.find("Yes, sir."), 9, "Yes.");
  write_text(dump, text);
  for (bool keep : {false, true}) {
    std::string out = scratch_path(keep ? "kept-checksum.smc" : "new-checksum.smc");
    std::vector<std::string> args = {"--framed", "--into", t.path, dump, out};
    if (keep) args.insert(args.begin(), "--keep-checksum");
    run_result r = run_builder(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string file = read_text(out);
    std::vector<uint8_t> now(file.begin() + 0x200, file.end());
    uint16_t held = static_cast<uint16_t>(now[0x7FDE] | now[0x7FDF] << 8);
    uint16_t sum = judged_checksum(now, 0x7FC0);
    EXPECT_NE(sum, was);
    EXPECT_EQ(held, keep ? was : sum);
    EXPECT_EQ(static_cast<uint16_t>(now[0x7FDC] | now[0x7FDD] << 8), held ^ 0xFFFF);
    EXPECT_NE(r.err.find(keep ? "make_image: the ROM header's checksum, at 0x7FDC-0x7FDF, left "
                                "as it was (--keep-checksum)"
                              : "make_image: the ROM header's checksum, at 0x7FDC-0x7FDF, was "
                                "right in " +
                                    t.path + " and is written for the new image: "),
              std::string::npos)
        << r.err;
  }
}

// Two plans in a folder of their own merge, and the character table one
// of them names is read from that folder, not from where the tool runs;
// a value the two give differently is refused by both places.
TEST(MakeImageInto, TwoPlansMergeAndTheirTableIsReadFromTheirFolder) {
  std::vector<std::string> lines;
  for (int i = 0; i < 20; i++) lines.push_back("\x01Lira: bell " + std::to_string(i) + ".");
  translator_image t = make_translator_image(lines);
  std::string dir = scratch_path("plans");
  mkdir(dir.c_str(), 0700);
  write_text(dir + "/fr.tbl", "7E=\xC3\xA9\n");
  char table[48];
  snprintf(table, sizeof table, "0x%X,20,3,lorom", POINTERS_AT);
  write_text(dir + "/tables.plan", std::string("pointer-table ") + table + "\ntable fr.tbl\n");
  write_text(dir + "/room.plan",
             "room-to " + hex_text(t.built.text_end + ROOM) + "\npointer-table " + table + "\n");
  std::string dump = scratch_path("plans-dump.txt"), out = scratch_path("plans.smc");
  std::string text = run_kestrix({t.path, "19"}).out;
  text.replace(text.find("bell 3."), 7, "bell \xC3\xA9, which rings on and on, louder.");
  write_text(dump, text);
  run_result r = run_builder({"--plan", dir + "/tables.plan", "--plan", dir + "/room.plan",
                              "--framed", "--into", t.path, dump, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("; 20 pointer entries changed, of 20"), std::string::npos) << r.err;
  EXPECT_NE(run_kestrix({out, "3"}).out.find("bell ~, which rings on and on, louder."),
            std::string::npos);

  write_text(dir + "/other.plan", "room-to 0x0F0000\n");
  r = run_builder({"--plan", dir + "/room.plan", "--plan", dir + "/other.plan", "--framed",
                   "--into", t.path, dump, scratch_path("never.smc")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, PREFIX + dir + "/other.plan:1:9: room-to 0x0F0000, where " + dir +
                       "/room.plan:1:9 gives room-to " + hex_text(t.built.text_end + ROOM) +
                       ": room-to takes one value; give it in one plan\n");
}

// A line whose own text holds a frame of the next line's number, at the
// dump's end: its dump reads back as the one line it is, and builds.
TEST(MakeImage, LineHoldingAFrameOfTheNextRoundTrips) {
  std::string script = scratch_path("j.txt"), image = scratch_path("j.smc");
  std::string dump = scratch_path("j.dump"), again = scratch_path("j2.smc");
  write_text(script, "Note: see ][0001][0x0E8000][ above\n");
  ASSERT_EQ(run_builder({script, image}).status, 0);
  run_result dumped = run_kestrix({image, "-1"});
  write_text(dump, dumped.out);
  run_result r = run_builder({"--framed", dump, again});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(first_line(r.err), PREFIX + std::string("warning: ") + dump +
                                   ":3:29: the text of line 0000 holds a frame of line 0001, read "
                                   "as its text, as the dump ends there; if a line end was lost, "
                                   "put it back before its \"[\"");
  EXPECT_EQ(run_kestrix({again, "-1"}).out, dumped.out);
}

// A byte that is no UTF-8 reaches the terminal as \xNN, never raw: in a
// table's letter, and in a file's name.
TEST(MakeImage, BytesThatAreNoUtf8AreNeverEchoedRaw) {
  std::string table = scratch_path("raw\xFF.tbl");
  write_text(table, "7E=\xE9\n");
  run_result r = run_builder({"--table", table, script_file(), scratch_path("raw.smc")});
  EXPECT_EQ(r.status, 1);
  std::string shown = table.substr(0, table.size() - 5) + "\\xFF.tbl";
  EXPECT_EQ(r.err, PREFIX + shown + ":1: \"\\xE9\" is not one letter: an entry gives one\n");
  EXPECT_EQ(r.err.find_first_of("\xE9\xFF"), std::string::npos);
}

// What cannot go in is refused, named, and leaves no file behind.
TEST(MakeImageInto, RefusalsWriteNothing) {
  std::vector<std::string> lines(30, "\x01Pim: Yes, sir.");
  translator_image t = make_translator_image(lines);
  run_result dumped = run_kestrix({t.path, "29"});
  std::string dump = scratch_path("refused-dump.txt");
  std::string longer = dumped.out;
  longer.replace(longer.find("Yes, sir.]"), 9, std::string(2000, 'y'));
  write_text(dump, longer);
  std::string out = scratch_path("refused.smc");
  struct attempt {
    std::vector<std::string> args;
    const char* error_start;
  };
  const attempt attempts[] = {
      {{"--framed", "--into", t.path, dump, out}, "the new script runs to 0x"},
      {{"--framed", "--into", t.path, "--pointer-table", "0x10001,30,3,lorom", dump, out},
       "the new script runs to 0x"},
      {{"--framed", "--into", scratch_path("no-such.smc"), dump, out},
       "/no-such.smc: File open error (No such file or directory)"},
      {{"--framed", "--into", script_file(), dump, out},
       "/builder-script.txt: File too short (65 bytes, fewer than the 950,272 that an image must "
       "have)"},
  };
  for (const attempt& a : attempts) {
    run_result r = run_builder(a.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(a.error_start), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out));
  }
  // The pointer table is checked entry by entry; one wrong entry refuses it.
  write_text(dump, dumped.out);
  run_result r = run_builder(
      {"--framed", "--into", t.path, "--pointer-table", "0x10001,30,3,lorom", dump, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("make_image: --pointer-table 0x10001,30,3,lorom: entry 0 at 0x010001 holds "
                       "0x"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(exists(out));
}

// With memory short, the coder's threads may not start (std::thread
// threw, and the builder ended in an abort, status 134): the shares they
// would have run run on one thread, and what memory still runs out of ends
// in a message and status 1, with no file.
TEST(MakeImageInto, ThreadsThatCannotStartAreNeverAnAbort) {
  if (UNDER_ASAN) GTEST_SKIP() << "a memory limit and AddressSanitizer do not mix";
  std::vector<std::string> lines;
  for (int i = 0; i < 6000; i++) {
    lines.push_back("\x01Lira: the tide " + std::to_string(i * 7919 % 100000) + " turns.");
  }
  translator_image t = make_translator_image(lines);
  std::string script = scratch_path("threads-script.txt");
  std::string text;
  for (const std::string& line : lines) text += "{001}" + line.substr(1) + "\n";
  write_text(script, text);
  int built = 0;
  for (int kb = 14000; kb <= 50000; kb += 3000) {
    SCOPED_TRACE(kb);
    std::string out = scratch_path("threads-" + std::to_string(kb) + ".smc");
    run_result r = run_builder({"--into", t.path, script, out},
                               "ulimit -v " + std::to_string(kb) + "; exec \"$@\"");
    if (r.status == 0) {
      built++;
      run_result back = run_kestrix({out, std::to_string(lines.size() - 1)});
      EXPECT_EQ(back.out, crlf(expected_dump(lines, t.built.line_offsets, lines.size())));
    } else {
      EXPECT_EQ(r.err, PREFIX + std::string("out of memory\n"));
      EXPECT_EQ(r.status, 1);
      EXPECT_FALSE(exists(out));
    }
  }
  EXPECT_GT(built, 0) << "no limit let the put-back through";
}

// The translator's way: survey the cartridge, dump a chapter, edit it on
// Windows (CR LF), put it back with the plan. The plan names the script,
// its room and every table, the mid-line one apart; the lines after the
// chapter read as they did; both tables follow; a dump run on past the
// script is refused; a dry run writes nothing.
TEST(MakeImageInto, SurveyPlanAndAChapterPutBack) {
  std::vector<std::string> lines;
  for (int i = 0; i < 60; i++) {
    lines.push_back("\x01Lira: line " + std::to_string(i) + (i % 5 == 0 ? " of the tide." : "."));
  }
  translator_image t = make_translator_image(lines);
  constexpr uint32_t RECORDS_AT = 0x11000, INSIDE_AT = 0x12000, SPLIT_AT = 0x13000;
  for (uint32_t i = 0; i < 60; i++) {  // 5-byte records: a pointer, then two bytes of data
    uint32_t v = lorom(t.built.line_offsets[i]);
    for (unsigned b = 0; b < 3; b++) t.file[0x200 + RECORDS_AT + 5 * i + b] = uint8_t(v >> 8 * b);
  }
  for (uint32_t i = 0; i < 60; i++) {  // arrays of low, high and bank bytes
    uint32_t v = lorom(t.built.line_offsets[i]);
    for (unsigned b = 0; b < 3; b++) t.file[0x200 + SPLIT_AT + 0x100 * b + i] = uint8_t(v >> 8 * b);
  }
  for (uint32_t i = 0; i < 10; i++) {  // pointers into lines, past their first byte
    uint32_t v = lorom(t.built.line_offsets[i] + 2);
    for (unsigned b = 0; b < 3; b++) t.file[0x200 + INSIDE_AT + 3 * i + b] = uint8_t(v >> 8 * b);
  }
  write_scratch(t.path, t.file);

  run_result surveyed = run_builder({"--survey", t.path});
  ASSERT_EQ(surveyed.status, 0) << surveyed.err;
  std::string plan = crlf(surveyed.out);
  for (const std::string& want :
       {std::string("\nscript-lines 60\n"),
        "\nroom-to " + hex_text(t.built.text_end + ROOM) + "\nfill 0x00\n",
        std::string("\npointer-table 0x010000,60,3,lorom   # lines 0000-0059, in another order\n"),
        std::string("\npointer-table 0x011000,60,3,lorom,stride=5   # lines 0000-0059, in order\n"),
        std::string("\npointer-split 0x013000,0x013100,0x013200,60,lorom   # lines 0000-0059, in "
                    "order\n"),
        std::string("\n# 0x012000: 10 of 10 entries point inside lines, not at their starts: a "
                    "put-back cannot keep them\n")}) {
    EXPECT_NE(surveyed.out.find(crlf(want)), std::string::npos) << want << surveyed.out;
  }
  std::string plan_file = scratch_path("cart plan.txt");
  std::string windows_plan;
  for (char c : surveyed.out) windows_plan += c == '\n' ? std::string("\r\n") : std::string(1, c);
  write_text(plan_file, windows_plan);

  run_result chapter = run_kestrix({t.path, "39"});
  ASSERT_EQ(chapter.status, 0);
  std::string edited;
  for (char c : chapter.out) edited += c == '\n' ? std::string("\r\n") : std::string(1, c);
  size_t at = edited.find("Lira: line 7.");
  edited.replace(at, 13, "Lira: the seventh line, which a translation made much longer.");
  std::string dump = scratch_path("chapter.txt"), out = scratch_path("chapter.smc");
  write_text(dump, edited);

  run_result dry =
      run_builder({"-n", "--plan", plan_file, "--framed", "--into", t.path, dump, out});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_FALSE(exists(out));
  EXPECT_NE(dry.err.find("a dry run: nothing was written"), std::string::npos) << dry.err;
  EXPECT_NE(dry.err.find(PREFIX + std::string("60 lines would be put into ") + out),
            std::string::npos)
      << dry.err;
  EXPECT_EQ(dry.err.find("lines put into"), std::string::npos) << dry.err;

  run_result r = run_builder({"--plan", plan_file, "--framed", "--into", t.path, dump, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("lines 0040-0059 were not in the dump: kept as the original has them"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << "every line has its entries: " << r.err;
  run_result after = run_kestrix({out, "59"});
  std::vector<std::string> was = framed_lines(run_kestrix({t.path, "59"}).out);
  std::vector<std::string> now = framed_lines(after.out);
  ASSERT_EQ(now.size(), 60u);
  for (size_t i = 0; i < 60; i++) {
    std::string text = now[i].substr(now[i].find("][", 8));
    if (i == 7) {
      EXPECT_NE(text.find("which a translation made much longer"), std::string::npos);
    } else {
      EXPECT_EQ(text, was[i].substr(was[i].find("][", 8))) << "line " << i;
    }
  }
  std::string file = read_text(out);
  for (size_t k = 0; k < 60; k++) {
    uint32_t shuffled = 0, record = 0, split = 0;
    for (size_t b = 3; b-- > 0;) {
      shuffled = shuffled << 8 | static_cast<uint8_t>(file[0x200 + POINTERS_AT + 3 * k + b]);
      record = record << 8 | static_cast<uint8_t>(file[0x200 + RECORDS_AT + 5 * k + b]);
      split = split << 8 | static_cast<uint8_t>(file[0x200 + SPLIT_AT + 0x100 * b + k]);
    }
    EXPECT_EQ(from_lorom(split), start_of(now[k])) << "split entry " << k;
    EXPECT_EQ(from_lorom(shuffled), start_of(now[t.order[k]])) << "entry " << k;
    EXPECT_EQ(from_lorom(record), start_of(now[k])) << "record " << k;
  }
  // Every other byte is the original's: outside the span, its room and the
  // three tables.
  uint32_t written_end = 0x200 + t.built.text_end + ROOM;
  size_t differ = 0;
  for (uint32_t i = 0; i < file.size(); i++) {
    bool span = i >= 0x200 + TREE_OFFSET && i < written_end;
    bool tables = (i >= 0x200 + POINTERS_AT && i < 0x200 + POINTERS_AT + 180) ||
                  (i >= 0x200 + RECORDS_AT && i < 0x200 + RECORDS_AT + 300) ||
                  (i >= 0x200 + SPLIT_AT && i < 0x200 + SPLIT_AT + 0x300);
    if (!span && !tables && static_cast<uint8_t>(file[i]) != t.file[i]) differ++;
  }
  EXPECT_EQ(differ, 0u);

  // kestrix IMAGE -1 runs on through the free room: refused, nothing written.
  std::string whole = scratch_path("whole.txt"), refused = scratch_path("whole.smc");
  write_text(whole, run_kestrix({t.path, "-1"}).out);
  r = run_builder({"--plan", plan_file, "--framed", "--into", t.path, whole, refused});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the dump runs past the script's end: line 0060 would begin at "),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(exists(refused));
}

// A translation in the translator's own letters: a script with é, ’ and ß
// builds, under a table, into an image that kestrix dumps with ~, _ and #
// at those places; --show gives the letters back; an edit in letters goes
// back --into the image through the table.
TEST(MakeImageTable, LettersRoundTripThroughTheTable) {
  std::string dir = scratch_path("letters");
  mkdir(dir.c_str(), 0700);
  std::string table = std::string(KESTRIX_SOURCE_DIR) + "/samples/letters.tbl";
  std::string script = dir + "/fr.txt", image = dir + "/fr.smc";
  write_text(script,
             "{001}Lira: C\xE2\x80\x99"
             "est l\xC3\xA0-bas? Non: c\xE2\x80\x99"
             "est "
             "\xC3\xA9"
             "crit.\n{001}Ferrow: Gro\xC3\x9F.\n");
  run_result refused = run_builder({script, image});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("or give it a code with --table"), std::string::npos) << refused.err;
  write_text(script,
             "{001}Lira: C\xE2\x80\x99"
             "est \xC3\xA9"
             "crit.\n{001}Ferrow: Gro\xC3\x9F.\n");
  ASSERT_EQ(run_builder({"--table", table, "--length", "1,000,000", script, image}).status, 0);
  run_result dumped = run_kestrix({image, "1"});
  std::vector<std::string> lines = framed_lines(dumped.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("][{001}Lira: C_est ~crit.]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("][{001}Ferrow: Gro#.]"), std::string::npos) << lines[1];

  std::string dump = dir + "/dump.txt";
  write_text(dump, dumped.out);
  run_result shown = run_builder({"--table", table, "--show", dump});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("][{001}Lira: C\xE2\x80\x99"
                           "est \xC3\xA9"
                           "crit.]"),
            std::string::npos)
      << shown.out;
  EXPECT_EQ(shown.out.substr(0, strlen(DUMP_BANNER)), DUMP_BANNER);

  // The translator edits the shown dump in letters and puts it back.
  std::string edited = shown.out;
  edited.replace(edited.find("Gro\xC3\x9F."), 6,
                 "Stra\xC3\x9F"
                 "e!");
  write_text(dump, edited);
  std::string out = dir + "/new.smc";
  run_result put = run_builder(
      {"--table", table, "--framed", "--into", image, "--room-to", "0x0F0000", dump, out});
  ASSERT_EQ(put.status, 0) << put.err;
  EXPECT_NE(framed_lines(run_kestrix({out, "1"}).out)[1].find("][{001}Ferrow: Stra#e!]"),
            std::string::npos);
}

}  // namespace
