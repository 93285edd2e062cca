// make_image (installed as kestrix-image): builds a ROM image that kestrix
// can read, from script text or from a kestrix dump, either fresh over
// zeros or, with --into, by putting the script back into an image of the
// game.
//
//   make_image [options] SCRIPT IMAGE
//
// Its summary on standard error says where the code tree and the stream
// lie and how much room is left, which is what a translation must fit.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/wording.h"
#include "cli/file_io.h"
#include "cli/options.h"
#include "coder/fresh_image.h"
#include "image_format.h"
#include "messages.h"
#include "platform.h"
#include "putback/put_back.h"
#include "putback/survey.h"
#include "rom_image.h"  // the original's loader, and title_accepted
#include "text/char_table.h"
#include "text/csv_file.h"
#include "text/po_file.h"
#include "text/script_notation.h"
#include "text/text_file.h"  // utf8_at
#include "text/translation_file.h"

#ifdef _WIN32
#include <io.h>  // _isatty
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>  // isatty
#endif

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
// Bytes that are no UTF-8 (a name, a table's letter, a line as typed)
// are written as \xNN, never raw: a terminal would show them as it
// pleased, or take them for the start of a sequence of its own.
void say(const std::string& what) {
  std::string line = program + ": " + what, shown;
  for (size_t i = 0; i < line.size();) {
    uint32_t code = 0;
    size_t n = static_cast<unsigned char>(line[i]) < 0x80 ? 1 : utf8_at(line, i, &code);
    if (n == 0) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(line[i]));
      shown += escaped;
      i++;
    } else {
      shown.append(line, i, n);
      i += n;
    }
  }
  print_escaped(stderr, shown.c_str());
  fputc('\n', stderr);
}

int fail(const std::string& what) {
  say(what);
  return 1;
}

void warn(const std::string& what) { say("warning: " + what); }

// The thorough coder's progress, while a translator waits for it: one line
// that each step rewrites on a terminal, or one line as it starts where
// standard error is a file.
void show_progress(void*, unsigned done, unsigned steps) {
  if (isatty(fileno(stderr)) == 0) {
    if (done == 0) say("the thorough coder is at work (" + std::to_string(steps) + " steps)");
    return;
  }
  fprintf(stderr, "\r%s: the thorough coder: step %u of %u", program.c_str(), done, steps);
  if (done == steps) fputc('\n', stderr);
}

// A stage's report: its warnings, then its errors. True when it failed.
bool print_report(const report& found) {
  for (const std::string& w : found.warning_lines()) warn(w);
  for (const std::string& e : found.error_lines()) say(e);
  return found.failed();
}

// A stage that failed: what it found, and status 1 (false where the
// caller hands back whether it went on).
int fail(const report& found) {
  print_report(found);
  return 1;
}
bool failed(const report& found) { return fail(found) == 0; }

// What is wrong with the command line, and how to call the program.
int usage_error(const report& found) {
  print_report(found);
  fprintf(stderr, "usage: %s (%s --help for the options)\n", synopsis(program).c_str(),
          program.c_str());
  return 2;
}

// Standard output's bytes, checked.
int print_out(const std::string& text) {
  fwrite(text.data(), 1, text.size(), stdout);
  if (fflush(stdout) != 0 || ferror(stdout)) {
    return fail("cannot write standard output: " + std::string(strerror(errno)));
  }
  return 0;
}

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
  rules.inputs = {c.script_path};
  rules.purposes = {c.script_path == "-" ? "the script being read, on standard input"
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
  rules.inputs.push_back(c.image_path);
  rules.purposes.push_back("the image being written");
  return rules;
}

// Every output, before anything is read.
bool check_every_output(const command& c, report* found) {
  if (!check_output(c.image_path, rules_for(c), found)) return false;
  if (c.offsets.empty()) return true;
  if (c.offsets == c.image_path) {
    found->error("--offsets " + c.offsets +
                 " is the image being written; give it a name of its own");
    return false;
  }
  return check_output(c.offsets, offsets_rules_for(c), found);
}

bool read_text(const command& c, std::string* text) {
  report found;
  return read_file(c.script_path, MAX_SCRIPT_BYTES, text, &found) || failed(found);
}

std::string script_name(const command& c) {
  return c.script_path == "-" ? "standard input" : c.script_path;
}

int build_fresh(const command& c, const char_table* table) {
  std::string text;
  if (!read_text(c, &text)) return 1;
  script_text script;
  report found;
  std::string translated;  // with --po or --csv: how many lines were
  bool read = c.translated != translation_kind::none
                  ? read_translation(text, script_name(c), c.translated, nullptr, table,
                                     c.use_fuzzy, &script, &translated, &found)
              : c.framed ? read_dump(text, script_name(c), &script, &found, table)
                         : read_script(text, script_name(c), &script, &found, table);
  std::string().swap(text);  // the script holds what it said: 3 MB less at the peak
  if (print_report(found) || !read) return 1;
  built_image built;
  image_options options = c.options;
  options.progress = show_progress;
  report made;
  if (!build_image(script, options, &built, &made) ||
      !write_file(c.image_path, built.file, rules_for(c), &made)) {
    return fail(made);
  }
  uint32_t start = c.options.copier_header ? COPIER_HEADER_SIZE : 0;
  say(count_of(script.size(), "line", "lines") + ", code tree " + hex(TREE_OFFSET) + "-" +
      hex(built.text_start) + ", text stream " + hex(built.text_start) + "-" + hex(built.text_end) +
      ", " + byte_count(built.file.size()).text + " in all; the stream " + "could grow by " +
      byte_count(MAX_FILE_SIZE - start - built.text_end).text + " in the largest image");
  if (!translated.empty()) say(translated);
  return 0;
}

// The original as kestrix loads it, with its messages; the bytes then
// belong to the put-back.
bool read_original(const command& c, std::vector<uint8_t>* bytes) {
  rom_file original;
  reason_text reason;
  failure_message message = load_rom_image(c.into.c_str(), &original, &reason, platform_file_ops);
  if (message != nullptr) {
    report found;
    core_failure(c.into, message, reason, &found);
    return failed(found);
  }
  const rom_image& image = original.image();
  bytes->assign(image.buffer, image.buffer + image.start + image.length);
  return true;
}

// --survey IMAGE: the plan on standard output.
int survey(const command& c, const char_table* table) {
  rom_file file;
  reason_text reason;
  failure_message message = load_rom_image(c.survey.c_str(), &file, &reason, platform_file_ops);
  survey_result found_there;
  report found;
  if (message != nullptr) {
    core_failure(c.survey, message, reason, &found);
    return fail(found);
  }
  bool surveyed = survey_image(file.image(), &found_there, &found);
  if (print_report(found) || !surveyed) return 1;
  return print_out(plan_text(c.survey, found_there, table != nullptr ? table->name : ""));
}

// --table FILE: the letters the text is read with.
bool read_table(const std::string& path, char_table* table) {
  std::string text;
  report found;
  if (!read_file(path, MAX_SCRIPT_BYTES, &text, &found)) return failed(found);
  bool read = read_char_table(text, path, table, &found);
  return !print_report(found) && read;
}

// --show DUMP: the dump with the table's letters, on standard output.
int show(const command& c, const char_table& table) {
  std::string text;
  report found;
  if (!read_file(c.show, MAX_SCRIPT_BYTES, &text, &found)) return fail(found);
  return print_out(show_with_table(text, table));
}

// The title of the image at `path` (image_title_of).
bool image_title(const std::string& path, std::string* title) {
  rom_file file;
  reason_text reason;
  failure_message message = load_rom_image(path.c_str(), &file, &reason, platform_file_ops);
  if (message != nullptr) {
    report found;
    core_failure(path, message, reason, &found);
    return failed(found);
  }
  *title = image_title_of(file.image());
  return true;
}

// --to-po DUMP, --to-csv DUMP: the dump for translation tools, on
// standard output. The PO is text, with the system's line ends, as every
// text kestrix-image prints.
int export_translation(const command& c, const char_table* table) {
  const std::string& path = c.to_po.empty() ? c.to_csv : c.to_po;
  std::string text, title;
  report found;
  if (!read_file(path, MAX_SCRIPT_BYTES, &text, &found)) return fail(found);
  if (!c.title_image.empty() && !image_title(c.title_image, &title)) return 1;
  script_text dump;
  bool read = read_dump(text, path == "-" ? "standard input" : path, &dump, &found, table);
  std::string().swap(text);
  if (print_report(found) || !read) return 1;
  std::vector<export_line> lines = export_lines(dump, table);
  if (!c.to_po.empty()) return print_out(po_template(lines, title));
  // CSV's rows end in CR LF on every system: its bytes go out as they are.
  std::string csv = csv_export(lines);
  report written;
  if (!write_file("-", std::vector<uint8_t>(csv.begin(), csv.end()), write_rules{}, &written)) {
    return fail(written);
  }
  return 0;
}

// --plan FILE, each: their options, under the command line's.
bool take_plan(command* c) {
  std::vector<plan_entry> entries;
  report found;
  for (const std::string& plan : c->plans) {
    std::string text;
    if (!read_file(plan, MAX_SCRIPT_BYTES, &text, &found) ||
        !read_plan(text, plan, &entries, &found)) {
      return failed(found);
    }
  }
  bool read = entries.empty() || apply_plan(entries, c->given, c, &found);
  return !print_report(found) && read;
}

int put_back_into(const command& c, const char_table* table) {
  put_back_request request;
  request.table = table;
  if (!read_text(c, &request.dump) || !read_original(c, &request.original)) return 1;
  request.dump_name = script_name(c);
  request.framed = c.framed;
  request.translated = c.translated;
  request.use_fuzzy = c.use_fuzzy;
  request.original_name = c.into;
  request.image_name = c.image_path;
  request.options = c.put;
  request.options.tree.progress = show_progress;
  request.dry_run = c.dry_run;
  put_back_result result;
  bool in = put_back(std::move(request), &result);
  if (print_report(result.found) || !in) return 1;
  if (!c.dry_run) {
    std::vector<output_file> outputs = {{c.image_path, &result.image, rules_for(c)}};
    std::vector<uint8_t> offsets;
    if (!c.offsets.empty()) {
      offsets = offsets_csv(result.done);
      outputs.push_back({c.offsets, &offsets, offsets_rules_for(c)});
    }
    report written;
    if (!write_files(outputs, &written)) return fail(written);
  }
  for (const std::string& line : result.summary) say(line);
  if (c.dry_run) say("a dry run: nothing was written");
  return 0;
}

int run(int argc, char** argv) {
  if (argc > 0) program = base_name(argv[0]);
  command c;
  bool help = false;
  report wrong;
  if (!parse_command(argc, argv, &c, &help, &wrong)) {
    if (!help) return usage_error(wrong);
    fputs(help_text(program).c_str(), stdout);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  if (!take_plan(&c)) return 1;
  char_table table;
  if (!c.table.empty() && !read_table(c.table, &table)) return 1;
  const char_table* letters = c.table.empty() ? nullptr : &table;
  if (!c.survey.empty()) return survey(c, letters);
  if (!c.show.empty()) return show(c, table);
  if (!c.to_po.empty() || !c.to_csv.empty()) return export_translation(c, letters);
  if (c.into.empty()) warn_about_title(c.options.title);
  // Every output is checked before anything is read: a refusal writes
  // nothing, and reading a large script for nothing is spared.
  report refused;
  if (!check_every_output(c, &refused)) return fail(refused);
  return c.into.empty() ? build_fresh(c, letters) : put_back_into(c, letters);
}

// The builder's containers can run out of memory (a script of millions of
// lines on a small machine): a message and status 1, never an abort.
// Whatever was being written goes with the unwinding.
//
// The C++ runtime takes a pool at start-up from which it makes exceptions
// when memory is short; where even that could not be had, a bad_alloc
// would end the run in std::terminate. A reserve taken first tells: when
// it cannot be had either, the message goes out without exceptions. It is
// given back when memory runs out, so that the message has room.
int run_guarded(int argc, char** argv) {
  ignore_file_size_signal();  // ulimit -f: a write error with its reason
  constexpr size_t RESERVE = 256 << 10;
  void* reserve = malloc(RESERVE);
  if (reserve == nullptr) {
    const char* name = argc > 0 ? argv[0] : "make_image";
    for (const char* p = name; *p != '\0'; p++) {
      if (*p == '/' || *p == '\\') name = p + 1;
    }
    size_t length = strlen(name);
    if (length > 4 && strcmp(name + length - 4, ".exe") == 0) length -= 4;
    fprintf(stderr, "%.*s: out of memory\n", static_cast<int>(length), name);
    return 1;
  }
  try {
    int status = run(argc, argv);
    free(reserve);
    return status;
  } catch (const std::bad_alloc&) {
    free(reserve);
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
