// make_image (installed as kestrix-image): builds a ROM image that kestrix
// can read, from script text or from a kestrix dump, either fresh over
// zeros or, with --into, by putting the script back into an image of the
// game.
//
//   make_image [options] SCRIPT IMAGE
//
// Its summary on standard error says where the code tree and the stream
// lie and how much room is left, which is what a translation must fit.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "file_io.h"
#include "image_builder.h"
#include "image_format.h"
#include "inserter.h"
#include "messages.h"
#include "options.h"
#include "platform.h"
#include "rom_image.h"  // the original's loader, and title_accepted
#include "script_notation.h"
#include "wording.h"

#ifdef _WIN32
// cmd.exe leaves wildcards to the program, as for kestrix.exe.
extern "C" {
int _dowildcard = -1;
}
#endif

namespace {

std::string program = "make_image";  // the name it was started under

// No script that any image could hold is longer: the stream has at most
// 1,146,876 bytes, a byte at most 8 codes of 2 characters, a character at
// most 5 bytes of notation ("{001}"), and each line its frame.
constexpr size_t MAX_SCRIPT_BYTES = size_t{128} << 20;

// One line on standard error. Messages hold file names and option values
// as typed, so control characters in them are written escaped: a name
// holding an escape sequence must not drive the terminal.
void say(const std::string& what) {
  print_escaped(stderr, (program + ": " + what).c_str());
  fputc('\n', stderr);
}

int usage_error(const std::string& what) {
  say(what);
  fprintf(stderr, "usage: %s (%s --help for the options)\n", synopsis(program).c_str(),
          program.c_str());
  return 2;
}

int fail(const std::string& what) {
  say(what);
  return 1;
}

int fail_all(const std::vector<std::string>& errors) {
  for (const std::string& e : errors) say(e);
  return 1;
}

void warn(const std::string& what) { say("warning: " + what); }

void warn_about_title(const std::string& title) {
  if (title.size() < TITLE_TESTED ||
      !title_accepted(reinterpret_cast<const uint8_t*>(title.data()))) {
    warn("the title \"" + title +
         "\" does not begin MORV or Morv: kestrix will refuse the image (Bad ROM)");
  }
}

std::string base_name(const char* path) {
  std::string name = path;
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
    name.resize(name.size() - 4);
  return name.empty() ? "make_image" : name;
}

// What each output may not be, and whether it may replace a file.
write_rules rules_for(const command& c) {
  write_rules rules;
  rules.replace = c.force;
  rules.inputs = {c.script};
  rules.purposes = {c.script == "-" ? "the script being read, on standard input"
                                    : "the script being read"};
  if (!c.into.empty()) {
    rules.inputs.push_back(c.into);
    rules.purposes.push_back("the --into original");
  }
  return rules;
}

// The offsets file may not be the image either.
write_rules offsets_rules_for(const command& c) {
  write_rules rules = rules_for(c);
  rules.inputs.push_back(c.image);
  rules.purposes.push_back("the image being written");
  return rules;
}

bool check_outputs(const command& c, std::string* error) {
  if (!check_output(c.image, rules_for(c), error)) return false;
  if (c.offsets.empty()) return true;
  if (c.offsets == c.image) {
    *error = "--offsets " + c.offsets + " is the image being written; give it a name of its own";
    return false;
  }
  return check_output(c.offsets, offsets_rules_for(c), error);
}

bool read_lines(const command& c, script_text* script) {
  std::string text, error;
  if (!read_file(c.script, MAX_SCRIPT_BYTES, &text, &error)) {
    fail(error);
    return false;
  }
  std::string name = c.script == "-" ? "standard input" : c.script;
  read_report report;
  bool read =
      c.framed ? read_dump(text, name, script, &report) : read_script(text, name, script, &report);
  for (const std::string& w : report.warnings) warn(w);
  if (!read) fail_all(report.error_lines());
  return read;
}

int build_fresh(const command& c, const script_text& script) {
  built_image image;
  std::string error;
  if (!build_image(script, c.options, &image, &error)) return fail(error);
  if (!write_file(c.image, image.file, rules_for(c), &error)) return fail(error);
  uint32_t start = c.options.copier_header ? COPIER_HEADER_SIZE : 0;
  char where[256];
  snprintf(where, sizeof where,
           ", code tree 0x%06X-0x%06X, text stream 0x%06X-0x%06X, %s in all; the stream could "
           "grow by %s in the largest image",
           TREE_OFFSET, image.text_start, image.text_start, image.text_end,
           byte_count(image.file.size()).text,
           byte_count(MAX_FILE_SIZE - start - image.text_end).text);
  say(count_of(script.size(), "line", "lines") + where);
  return 0;
}

// The original's bytes go into a buffer of the builder's own, which the
// inserter then makes into the new file.
void* allocate_into(void* context, size_t size) {
  auto* file = static_cast<std::vector<uint8_t>*>(context);
  try {
    file->resize(size);
  } catch (const std::bad_alloc&) {
    return nullptr;  // the loader says "Memory error"
  }
  return file->data();
}

int put_back(const command& c, const script_text& script) {
  std::vector<uint8_t> bytes;
  file_ops ops = platform_file_ops;
  ops.context = &bytes;
  ops.allocate = allocate_into;
  ops.release = [](void*, void*) {};  // the vector gives its memory back
  rom_file original;
  reason_text reason;
  failure_message message = load_rom_image(c.into.c_str(), &original, &reason, ops);
  if (message != nullptr) return fail(c.into + ": " + message + " (" + reason.text + ")");
  insert_options options;
  options.code = c.options;
  options.fill = c.fill;
  options.room_to = c.room_to;
  options.keep_tree = c.keep_tree;
  options.pointer_tables = c.pointer_tables;
  insertion done;
  std::vector<std::string> errors;
  if (!insert_script(script, original.image(), options, &done, &errors, &bytes)) {
    return fail_all(errors);
  }
  std::string error;
  if (!write_file(c.image, done.file, rules_for(c), &error)) return fail(error);
  if (!c.offsets.empty() && !write_file(c.offsets, offsets_csv(done), offsets_rules_for(c), &error))
    return fail(error);
  say(describe_insertion(script.size(), c.image, c.into, options, done));
  return 0;
}

int run(int argc, char** argv) {
  if (argc > 0) program = base_name(argv[0]);
  command c;
  bool help = false;
  std::string error;
  if (!parse_command(argc, argv, &c, &help, &error)) {
    if (!help) return usage_error(error);
    fputs(help_text(program).c_str(), stdout);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  if (c.into.empty()) warn_about_title(c.options.title);
  // Every output is checked before anything is read: a refusal writes
  // nothing, and reading a large script for nothing is spared.
  if (!check_outputs(c, &error)) return fail(error);
  script_text script;
  if (!read_lines(c, &script)) return 1;
  return c.into.empty() ? build_fresh(c, script) : put_back(c, script);
}

// The builder's containers can run out of memory (a script of millions of
// lines on a small machine): a message and status 1, never an abort.
// Whatever was being written goes with the unwinding.
int run_guarded(int argc, char** argv) {
  ignore_file_size_signal();  // ulimit -f: a write error with its reason
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    say("out of memory");
    return 1;
  }
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return utf8_main(argc, argv, run_guarded); }
#else
int main(int argc, char** argv) { return run_guarded(argc, argv); }
#endif
