/*
 * Makes the ROM images and expected texts that tests compare against, and runs the programs under
 * test as child processes. The image helpers take offsets counted from the image start and add
 * `start`, the length of any copier header, to reach the byte in the file. Program runs go through
 * run_command, which catches stdout and stderr in scratch files; python_on_json alone reads its
 * child through a pipe. The scratch folder's name and the counters that number files are
 * unsynchronised statics, so call these helpers from one thread. Most trouble is recorded with
 * ADD_FAILURE, which does not stop the test: the caller still gets a result back.
 */
#include "support.h"

#include <ftw.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

const char* const DUMP_BANNER = "KESTRIX - Morvane SNES text extractor\n\n";

void put_bytes(std::vector<uint8_t>* file, uint32_t start, uint32_t offset,
               const std::vector<uint8_t>& bytes) {
  // at() throws when an offset lies outside the file, so a wrong offset ends the test instead of
  // writing past the buffer.
  for (size_t i = 0; i < bytes.size(); i++) file->at(start + offset + i) = bytes[i];
}

void put_words(std::vector<uint8_t>* file, uint32_t start, uint32_t offset,
               const std::vector<uint16_t>& words) {
  std::vector<uint8_t> bytes;
  for (uint16_t w : words) {
    bytes.push_back(static_cast<uint8_t>(w & 0xFF));
    bytes.push_back(static_cast<uint8_t>(w >> 8));
  }
  put_bytes(file, start, offset, bytes);
}

// Two bytes a tree word: three words put the stream at TREE_OFFSET + 6. *text_start is an image
// offset, so with a header the stream lies 0x200 further on in the file.
std::vector<uint8_t> hand_made_file(const std::vector<uint16_t>& tree,
                                    const std::vector<uint8_t>& stream, bool header,
                                    uint32_t image_length, uint32_t* text_start) {
  *text_start = TREE_OFFSET + 2 * static_cast<uint32_t>(tree.size());
  uint32_t end = *text_start + static_cast<uint32_t>(stream.size());
  std::vector<uint8_t> file = blank_image(std::max(end, image_length), header, "Morv");
  uint32_t start = header ? 0x200 : 0;
  put_words(&file, start, TREE_OFFSET, tree);
  put_bytes(&file, start, *text_start, stream);
  return file;
}

// Each 32 KB of the image fills the upper half of one bank. For 0x0E8470, the offset >> 15 gives
// bank 0x1D and the low 15 bits give 0x0470, which with 0x8000 set makes 0x1D8470.
uint32_t lorom_address(uint32_t offset) {
  return (offset >> 15) << 16 | 0x8000 | (offset & 0x7FFF);
}

void put_lorom_entries(std::vector<uint8_t>* file, uint32_t start, uint32_t at,
                       const std::vector<uint32_t>& offsets) {
  for (size_t k = 0; k < offsets.size(); k++) {
    uint32_t address = lorom_address(offsets[k]);
    // Low byte first: 0x1D8470 is stored as 70 84 1D.
    for (unsigned b = 0; b < 3; b++) {
      file->at(start + at + 3 * k + b) = static_cast<uint8_t>(address >> (8 * b));
    }
  }
}

// For 7 bytes, the first 4 stay and the other 3 are laid out by the same rule: 2 bytes, then the
// last one twice, 4 in all, which makes 8. The image must hold at least one byte, as `power`
// starts at 1.
std::vector<uint8_t> counted_out(const std::vector<uint8_t>& image) {
  size_t power = 1;
  while (power * 2 <= image.size()) power *= 2;
  std::vector<uint8_t> whole(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(power));
  if (power == image.size()) return whole;
  std::vector<uint8_t> rest = counted_out(
      std::vector<uint8_t>(image.begin() + static_cast<std::ptrdiff_t>(power), image.end()));
  while (whole.size() < 2 * power) whole.insert(whole.end(), rest.begin(), rest.end());
  // The rest is shorter than `power` and comes back as a power of two, so its copies end exactly
  // at 2 * power.
  EXPECT_EQ(whole.size(), 2 * power);
  return whole;
}

uint16_t judged_checksum(std::vector<uint8_t> image, uint32_t header) {
  // The pair can be filled in before the sum is known: a byte and its complement add up to 0xFF,
  // so the four bytes give 0x1FE whatever the checksum. `image` is a copy, so the caller's bytes
  // stay as they are.
  put_checksum(&image, 0, header, 0);
  unsigned sum = 0;
  for (uint8_t b : counted_out(image)) sum += b;
  return static_cast<uint16_t>(sum);
}

void put_checksum(std::vector<uint8_t>* file, uint32_t start, uint32_t header, uint16_t checksum) {
  // For checksum 0x1234 the complement is 0xEDCB, and the bytes written are CB ED 34 12.
  const uint16_t complement = static_cast<uint16_t>(checksum ^ 0xFFFF);
  const uint8_t pair[] = {static_cast<uint8_t>(complement), static_cast<uint8_t>(complement >> 8),
                          static_cast<uint8_t>(checksum), static_cast<uint8_t>(checksum >> 8)};
  // Unlike at(), this copy checks no bounds: the file must reach start + header + 0x20.
  std::copy(std::begin(pair), std::end(pair), file->begin() + start + header + 0x1C);
}

// The view points into the vector's own storage, so it holds only until `file` is resized or
// destroyed. `start` must not exceed the file's size, or the length wraps round.
rom_image view_of(const std::vector<uint8_t>& file, uint32_t start) {
  rom_image image;
  image.buffer = file.data();
  image.start = start;
  image.length = static_cast<uint32_t>(file.size() - start);
  return image;
}

std::string capture(const std::function<void(FILE*)>& write) {
  FILE* f = tmpfile();
  if (f == nullptr) {
    ADD_FAILURE() << "tmpfile failed";
    return "";
  }
  write(f);
  std::string text;
  // The stream's position is taken as the length of the text, so it must be read before rewind,
  // and `write` must leave the stream at its end.
  long size = ftell(f);
  text.resize(static_cast<size_t>(size));
  rewind(f);
  size_t got = fread(&text[0], 1, text.size(), f);
  fclose(f);
  text.resize(got);
  return text;
}

std::string hex_text(uint32_t offset) {
  char text[16];
  snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(offset));
  return text;
}

std::string framed_line(uint32_t number, uint32_t offset, const std::string& text) {
  char header[40];
  snprintf(header, sizeof header, "[%04d][0x%06X][", static_cast<int>(number), offset);
  std::string line = header;
  for (char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
    // escaped too. Byte 1 becomes {001}.
    if (static_cast<uint8_t>(c) < 32) {
      char escape[8];
      snprintf(escape, sizeof escape, "{%03d}", c);
      line += escape;
    } else {
      line += c;
    }
  }
  return line + "]\n";
}

// Lines are numbered from 0, and both vectors must hold at least `count` entries.
std::string expected_dump(const std::vector<std::string>& lines,
                          const std::vector<uint32_t>& offsets, size_t count) {
  std::string out = DUMP_BANNER;
  for (size_t i = 0; i < count; i++) {
    out += framed_line(static_cast<uint32_t>(i), offsets[i], lines[i]);
  }
  return out;
}

namespace {

std::string& scratch_dir() {
  static std::string dir;
  return dir;
}

// FTW_DEPTH hands over a folder's entries before the folder, which remove can delete only once it
// is empty; FTW_PHYS keeps the walk from following links out of it.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Runs at the exit of the test process, failed tests or not (the children
// that run the tool leave through _exit, which skips it).
void remove_scratch_dir() { nftw(scratch_dir().c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

}  // namespace

std::string scratch_path(const std::string& name) {
  std::string& dir = scratch_dir();
  if (dir.empty()) {
    std::string pattern = testing::TempDir() + "kestrix-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      ADD_FAILURE() << "cannot make " << pattern;
    } else {
      // Set only once the folder exists, so a failed attempt is tried again at the next call, and
      // the exit handler is registered just once.
      dir = pattern;
      atexit(remove_scratch_dir);
    }
  }
  return dir + "/" + name;
}

void write_scratch(const std::string& path, const std::vector<uint8_t>& bytes) {
  report found;
  if (!write_scratch_file(path, bytes, &found)) ADD_FAILURE() << found;
}

std::string read_text(const std::string& path) {
  std::string text;
  report found;
  if (!read_file(path, SIZE_MAX, &text, &found)) ADD_FAILURE() << found;
  return text;
}

namespace {

// $KESTRIX_RUNNER, words split at white space, runs the tool (valgrind,
// wine); $KESTRIX_EXE, one word whatever it holds, is the tool itself.
std::vector<std::string> tool_command() {
  std::vector<std::string> words;
  const char* runner = getenv("KESTRIX_RUNNER");
  std::istringstream in(runner != nullptr ? runner : "");
  for (std::string w; in >> w;) words.push_back(w);
  const char* exe = getenv("KESTRIX_EXE");
  // An empty $KESTRIX_EXE counts as unset. The tool comes after the runner's words, so that the
  // runner takes it as its argument.
  words.push_back(exe != nullptr && *exe != '\0' ? exe : KESTRIX_BINARY);
  return words;
}

}  // namespace

namespace {

run_result run_command(const std::vector<std::string>& command,
                       const std::vector<std::string>& args, const std::string& shell) {
  std::vector<std::string> argv;
  // The word after the command line becomes $0, so "$@" starts at the program itself.
  if (!shell.empty()) argv = {"/bin/sh", "-c", shell, "sh"};
  for (const std::string& w : command) argv.push_back(w);
  for (const std::string& a : args) argv.push_back(a);
  std::vector<char*> raw;
  // These pointers reach into the strings of `argv`, which must not change from here to execvp.
  for (std::string& a : argv) raw.push_back(&a[0]);
  raw.push_back(nullptr);

  static int serial = 0;
  std::string out_path = scratch_path("run-" + std::to_string(++serial) + ".out");
  std::string err_path = out_path + ".err";
  // A coverage build's tool writes its profile as it exits. Under a ulimit
  // that write can be cut short, and a cut profile spoils the merge of every
  // later run (libgcov then complains on stderr); such a run keeps its
  // profile in the scratch folder instead. Other builds ignore the variable.
  std::string profiles;
  if (shell.find("ulimit") != std::string::npos) profiles = scratch_path("limited-profiles");
  // Text still buffered at the fork would exist in both processes and be written twice, the second
  // time when the child's freopen flushes it.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Set in the child alone, so later runs do not inherit it.
    if (!profiles.empty()) setenv("GCOV_PREFIX", profiles.c_str(), 1);
    FILE* out = freopen(out_path.c_str(), "wb", stdout);
    FILE* err = freopen(err_path.c_str(), "wb", stderr);
    if (out == nullptr || err == nullptr) _exit(126);
    execvp(raw[0], raw.data());
    // The status a shell gives for a command not found; run_tool relies on it.
    _exit(127);
  }
  run_result result;
  // A run that hangs is a failure, not a stuck test suite.
  int status = 0;
  // WNOHANG makes waitpid return 0 while the child still runs. 6000 rounds of 10 ms make the 60 s,
  // a little more with the cost of the calls.
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited++) {
    if (waited == 60 * 100) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << command[0] << " did not end within 60 s";
      break;
    }
    usleep(10000);
  }
  // A child killed by SIGKILL, signal 9, gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_text(out_path);
  result.err = read_text(err_path);
  remove(out_path.c_str());
  remove(err_path.c_str());
  return result;
}

}  // namespace

run_result run_kestrix(const std::vector<std::string>& args, const std::string& shell) {
  return run_command(tool_command(), args, shell);
}

run_result run_builder(const std::vector<std::string>& args, const std::string& shell) {
  return run_command({MAKE_IMAGE_BINARY}, args, shell);
}

run_result run_program(const std::vector<std::string>& argv, const std::string& shell) {
  return run_command({argv[0]}, std::vector<std::string>(argv.begin() + 1, argv.end()), shell);
}

run_result run_tool(const std::vector<std::string>& argv, const std::string& package) {
  run_result r = run_program(argv);
  if (r.status == 127) {
    ADD_FAILURE() << argv[0] << " is not installed: it is in Debian's package " << package;
  }
  return r;
}

// Give it text with bare LF: each "\n" gains a "\r", even one that already has it. A variable set
// to nothing counts as unset.
std::string crlf(const std::string& text) {
  const char* want = getenv("KESTRIX_CRLF");
  if (want == nullptr || *want == '\0') return text;
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::vector<std::string> lines_of(const script_text& script) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < script.size(); i++) lines.emplace_back(script.line(i));
  return lines;
}

std::string shell_word(const std::string& text) {
  std::string word = "'";
  // The quote is closed, an escaped one added and a new quote opened: it's becomes 'it'\''s'.
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

const char* const FILE_FAULTS = FILE_FAULTS_LIBRARY;

std::string python_on_json(const std::string& json, const std::string& program) {
  static int made = 0;
  std::string data = scratch_path("data-" + std::to_string(made++) + ".json");
  std::string code = scratch_path("program-" + std::to_string(made++) + ".py");
  write_scratch(data, std::vector<uint8_t>(json.begin(), json.end()));
  std::string whole =
      "import json, sys\ndata = json.load(open(sys.argv[1], encoding='utf-8'))\n" + program + "\n";
  write_scratch(code, std::vector<uint8_t>(whole.begin(), whole.end()));
  std::string command = "python3 '" + code + "' '" + data + "' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  // A failing exit status drops whatever was printed, error messages included, since stderr shares
  // the pipe. When Python succeeds, its warnings are therefore part of the result.
  return pclose(p) == 0 ? out : "";
}

std::string first_error(const report& found) {
  std::vector<std::string> errors = found.error_lines();
  return errors.empty() ? "" : errors.front();
}

std::ostream& operator<<(std::ostream& os, const report& found) {
  for (const std::string& e : found.error_lines()) os << e << "\n";
  return os;
}

put_back_request request_for(const std::string& dump, const std::vector<uint8_t>& original) {
  put_back_request request;
  request.dump = dump;
  request.dump_name = "dump.txt";
  request.original = original;
  request.original_name = "rom.smc";
  request.image_name = "new.smc";
  return request;
}
