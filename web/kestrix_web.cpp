// The page's way into the two programs: the front end, loader, scan and
// decoder that kestrix runs, and the reader and inserter that
// kestrix-image --framed --into runs, over the bytes of files the page has
// read, writing into memory instead of files, standard output and standard
// error.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "code_tree.h"
#include "coder/fresh_image.h"
#include "coder/keep_tree.h"
#include "image_format.h"
#include "kestrix.h"
#include "line_printer.h"
#include "messages.h"
#include "putback/option_table.h"
#include "putback/put_back.h"
#include "putback/survey.h"
#include "rom_image.h"
#include "text/char_table.h"
#include "text/csv_file.h"
#include "text/po_file.h"
#include "text/script_notation.h"
#include "text/text_file.h"
#include "text/translation_file.h"

EM_JS(void, coder_progress, (unsigned done, unsigned steps), {
  if (Module.onCoderProgress) Module.onCoderProgress(done, steps);
});

namespace {

// The file system for one file the page has chosen: a regular file of
// `length` bytes, of which the page has read `held` into memory. A file too
// big for an image is measured but never read, as the tool never reads it.
struct memory_file {
  const uint8_t* bytes;
  size_t held;
  uint64_t length;
};

memory_file* of(void* context) { return static_cast<memory_file*>(context); }

file_ops memory_ops(memory_file* file) {
  return {file,
          [](void* c, const char*) { return static_cast<FILE*>(c); },
          [](void* c, FILE*, uint64_t* length) {
            *length = of(c)->length;  // the page's file is always a regular one
            return file_kind::regular;
          },
          [](void*, size_t size) { return malloc(size); },
          [](void*, void* block) { free(block); },
          [](void* c, void* buffer, size_t size, FILE*) {
            size_t n = size < of(c)->held ? size : of(c)->held;
            if (n != 0) memcpy(buffer, of(c)->bytes, n);
            errno = 0;
            return n;
          },
          [](void*, FILE*) { return 0; }};
}

// The last run's results, read by the page through the getters below.
struct web_run {
  memory_text out;  // standard output: the banner, then the lines or the message
  std::string err;
  dump_end printed;
} last;

// Lets the last run's output go.
void forget_last_run() {
  release_text(&last.out);
  last = web_run{};
}

// A stream that writes into memory, and what was written once it closes.
struct memory_stream {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&buffer, &size);
  memory_stream() = default;
  memory_stream(const memory_stream&) = delete;
  memory_stream& operator=(const memory_stream&) = delete;
  ~memory_stream() {
    if (file != nullptr) fclose(file);
    free(buffer);
  }
  std::string take() {
    fclose(file);
    file = nullptr;
    return std::string(buffer, size);
  }
};

// The last insertion's results.
struct web_insert {
  std::vector<uint8_t> image, offsets;
  std::string err;  // what kestrix-image writes on standard error
  report found;     // the same, as entries: the page's options' and plan's, or the put-back's
  std::vector<std::string> summary;  // its summary, once it went in
} inserted;

void say_on(std::string* err, const std::string& line) { *err += "kestrix-image: " + line + "\n"; }
void say(const std::string& line) { say_on(&inserted.err, line); }

// What kestrix-image prints of a report: its warnings, then its errors.
void say_to(std::string* err, const report& found) {
  for (const std::string& w : found.warning_lines()) say_on(err, "warning: " + w);
  for (const std::string& e : found.error_lines()) say_on(err, e);
}
void say_all(const report& found) { say_to(&inserted.err, found); }

// The thorough coder's steps (a put-back just over the room tries it), told
// to Module.onCoderProgress(done, steps) as they come, where the Worker has
// set one: the page shows them while it waits.
void tell_progress(void*, unsigned done, unsigned steps) { coder_progress(done, steps); }

// The character table the page has read, if any, and what reading it said.
struct web_table {
  char_table table;
  bool loaded = false;
  report found;  // what reading it said, as entries
  std::string err, entries, shown;
} letters;

}  // namespace

extern "C" {

// Runs `kestrix NAME LINES` on a file of `length` bytes (a double: the page
// cannot hand over 64-bit integers), the first `held` of which are at
// `bytes`, as the tool would on a file of that name. Returns the exit status.
EMSCRIPTEN_KEEPALIVE int kestrix_web_run(const uint8_t* bytes, uint32_t held, double length,
                                         const char* name, const char* lines) {
  memory_file file{bytes, held, static_cast<uint64_t>(length)};
  memory_stream err;  // closed and freed whatever happens
  if (err.file == nullptr) return -1;
  std::string program = "kestrix", path = name, count = lines;
  char* argv[] = {&program[0], &path[0], &count[0], nullptr};
  forget_last_run();
  // Standard output straight into memory: a C library stream would cost
  // the page as much again as the walk (line_printer.h, memory_text); and
  // where each line stands in it, its frame, kept as it is printed.
  last.out.keep_places = true;
  run_context context{stdout, err.file, memory_ops(&file), -1, nullptr, &last.out};
  int status = kestrix_run(3, argv, context, &last.printed);
  last.err = err.take();
  return status;
}

EMSCRIPTEN_KEEPALIVE const char* kestrix_web_out() { return last.out.bytes; }
EMSCRIPTEN_KEEPALIVE uint32_t kestrix_web_out_size() {
  return static_cast<uint32_t>(last.out.size);
}
EMSCRIPTEN_KEEPALIVE const char* kestrix_web_err() { return last.err.c_str(); }
// The number of the line cut off by the end of the image, or -1.
EMSCRIPTEN_KEEPALIVE int32_t kestrix_web_cut_line() {
  if (!last.printed.cut) return -1;
  return static_cast<int32_t>(last.printed.lines - 1);
}

// The image the put-backs go into, as the page wrote it at
// kestrix_web_original_at, and its walk: made once when the image is
// chosen, while the translator is still choosing a dump, and not again for
// each put-back into it. The survey's plan, which the page ticks, gives
// its script-lines, and a put-back that follows it walks to that line: that
// walk is made ahead too (kestrix_web_walk_planned).
struct web_original {
  std::vector<uint8_t> bytes;
  std::string name;
  original_walk walk;
  uint32_t surveyed_lines = 0;  // the survey plan's script-lines, 0 before the survey
  uint32_t planned_lines = 0;   // what `planned` was walked to, 0 when it was not
  original_walk planned;
} original;
EMSCRIPTEN_KEEPALIVE uint8_t* kestrix_web_original_at(uint32_t size) {
  original = web_original{};
  original.bytes.resize(size);
  return original.bytes.data();
}
EMSCRIPTEN_KEEPALIVE void kestrix_web_walk_original(const char* name) {
  original.name = name;
  original.walk = walk_original(original.bytes, original.name, 0);
}

// kestrix-image --survey IMAGE on the image of kestrix_web_walk_original:
// the plan's text, or "" when the image cannot be surveyed (the put-back
// then says why).
std::string surveyed;
EMSCRIPTEN_KEEPALIVE const char* kestrix_web_survey() {
  surveyed.clear();
  if (!original.walk.ok) return surveyed.c_str();
  const uint32_t start = original.walk.image_start;
  const rom_image view{original.bytes.data(), start,
                       static_cast<uint32_t>(original.bytes.size() - start)};
  survey_result result;
  report found;
  if (survey_image(view, &result, &found)) {
    surveyed = plan_text(original.name, result);
    original.surveyed_lines = static_cast<uint32_t>(result.script.starts.size());
  }
  return surveyed.c_str();
}

// Walks the image to the survey plan's script-lines, as a put-back that
// follows the plan would, for the put-backs to come.
EMSCRIPTEN_KEEPALIVE void kestrix_web_walk_planned() {
  if (original.surveyed_lines == 0) return;
  original.planned = walk_original(original.bytes, original.name, original.surveyed_lines);
  original.planned_lines = original.surveyed_lines;
}

// The plan the next put-back follows, as kestrix-image --plan FILE reads
// it (the survey's lines the page ticked, or a plan file chosen), under
// the page's own fields as under the command line; an empty text: none.
struct web_plan {
  std::string text, name;
} plan;
EMSCRIPTEN_KEEPALIVE void kestrix_web_plan(const char* text, const char* name) {
  plan = web_plan{text, name};
}

// The dump of the next put-back, written by the page here: straight into
// the request's own buffer, not copied once more.
std::string pending_dump;
EMSCRIPTEN_KEEPALIVE char* kestrix_web_dump_at(uint32_t size) {
  pending_dump.assign(size, '\0');
  return &pending_dump[0];
}

// kestrix-image --framed --into IMAGE DUMP OUT (with --keep-tree when
// `keep_tree`, and --room-to ROOM_TO --fill FILL when ROOM_TO is not
// empty), with the image of kestrix_web_walk_original and the dump at
// kestrix_web_dump_at; a plain script is read as one. Returns the exit
// status; the image, the offsets file and standard error are read through
// the getters below.
EMSCRIPTEN_KEEPALIVE int kestrix_web_insert(const char* dump_name, int keep_tree,
                                            const char* room_to, int fill, const char* out_name) {
  inserted = web_insert{};
  put_back_request request;
  request.dump = std::move(pending_dump);
  pending_dump = std::string();
  // The page's fields are the command line; a plan's options come under them.
  option_settings c;
  std::vector<std::string> given;
  report found;
  auto take = [&](const char* name, const std::string& value) {
    std::string flag = "--" + std::string(name);
    given.push_back(flag);
    return take_option(*find_option(name), flag, value, &c, &found);
  };
  bool taken = keep_tree == 0 || take("keep-tree", "");
  if (taken && *room_to != '\0') {
    taken = take("room-to", room_to) && take("fill", std::to_string(fill));
  }
  std::vector<plan_entry> entries;
  if (taken && !plan.text.empty()) {
    taken =
        read_plan(plan.text, plan.name, &entries, &found) && apply_plan(entries, given, &c, &found);
  }
  if (!taken) {
    say_all(found);
    inserted.found = std::move(found);
    return 2;
  }
  request.options = c.put;
  request.options.tree.progress = tell_progress;
  request.dump_name = dump_name;
  request.translated = translation_kind_of(request.dump);
  request.framed = is_kestrix_dump(request.dump);
  request.original = original.bytes;
  request.original_name = original.name;
  // The walks made ahead: to the script's end as the walk found it, and to
  // the survey plan's script-lines; other script-lines ask for a walk of
  // their own.
  const uint32_t script_lines = request.options.script_lines;
  request.walked = script_lines == 0                        ? &original.walk
                   : script_lines == original.planned_lines ? &original.planned
                                                            : nullptr;
  request.image_name = out_name;
  if (letters.loaded) request.table = &letters.table;
  put_back_result result;
  bool in = put_back(std::move(request), &result);
  say_all(result.found);
  inserted.found = std::move(result.found);
  if (!in) return 1;
  for (const std::string& line : result.summary) say(line);
  inserted.summary = std::move(result.summary);
  inserted.image = std::move(result.image);
  inserted.offsets = offsets_csv(result.done);
  return 0;
}

// Reads a character table, as kestrix-image --table does: 0 when it reads,
// 1 when it is refused (kestrix_web_table_err says why). Until another is
// read, the put-back reads dumps through it. An empty name forgets it.
EMSCRIPTEN_KEEPALIVE int kestrix_web_table(const char* text, uint32_t size, const char* name) {
  letters = web_table{};
  if (*name == '\0') return 0;
  bool read = read_char_table(std::string(text, size), name, &letters.table, &letters.found);
  for (const std::string& e : letters.found.error_lines()) {
    letters.err += "kestrix-image: " + e + "\n";
  }
  if (!read) return 1;
  letters.loaded = true;
  for (const auto& [letter, code] : letters.table.codes) {
    letters.entries += std::to_string(code) + "=" + letter + "\n";
  }
  return 0;
}
EMSCRIPTEN_KEEPALIVE const char* kestrix_web_table_err() { return letters.err.c_str(); }
// The table's entries, one "CODE=LETTER" a line, the code in decimal.
EMSCRIPTEN_KEEPALIVE const char* kestrix_web_table_entries() { return letters.entries.c_str(); }

// A dump with the table's letters, as kestrix-image --table --show writes it.
EMSCRIPTEN_KEEPALIVE const char* kestrix_web_show(const char* dump, uint32_t size) {
  letters.shown = show_with_table(std::string(dump, size), letters.table);
  return letters.shown.data();
}
EMSCRIPTEN_KEEPALIVE uint32_t kestrix_web_show_size() {
  return static_cast<uint32_t>(letters.shown.size());
}

// kestrix-image --to-po DUMP --image IMAGE (`po`), or --to-csv DUMP: the
// dump's lines for translation tools, with the table's letters when one is
// read, and the title of the image of `image_size` bytes at `image`.
// Returns the exit status; the file is read through kestrix_web_export and
// kestrix_web_export_size, or why not through kestrix_web_export_err.
struct web_export {
  std::string bytes, err;
} exported;
EMSCRIPTEN_KEEPALIVE int kestrix_web_to_translation(const char* dump, uint32_t size, int po,
                                                    const uint8_t* image, uint32_t image_size,
                                                    const char* image_name) {
  exported = web_export{};
  const char_table* table = letters.loaded ? &letters.table : nullptr;
  script_text script;
  report found;
  bool read = read_dump(std::string(dump, size), "dump.txt", &script, &found, table);
  say_to(&exported.err, found);
  if (!read) return 1;
  std::vector<export_line> lines = export_lines(script, table);
  if (po == 0) {
    exported.bytes = csv_export(lines);
    return 0;
  }
  memory_file file{image, image_size, image_size};
  rom_file rom;
  reason_text reason;
  std::string title;
  if (load_rom_image(image_name, &rom, &reason, memory_ops(&file)) == nullptr) {
    title = image_title_of(rom.image());
  }
  exported.bytes = po_template(lines, title);
  return 0;
}
EMSCRIPTEN_KEEPALIVE const char* kestrix_web_export() { return exported.bytes.data(); }
EMSCRIPTEN_KEEPALIVE uint32_t kestrix_web_export_size() {
  return static_cast<uint32_t>(exported.bytes.size());
}
EMSCRIPTEN_KEEPALIVE const char* kestrix_web_export_err() { return exported.err.c_str(); }

// Whether `size` bytes at `text` are a translated PO (1) or CSV (2) file,
// as the put-back tells them, and the script it stands for, a line's text
// a line, in the notation without letters (as the image's dump writes its
// lines), for the list. Without the image's script at hand (it is in the
// Worker), every line up to the last needs an entry; the text is empty when
// the file does not read (the put-back then says why).
std::string translated;
EMSCRIPTEN_KEEPALIVE int kestrix_web_translation_kind(const char* text, uint32_t size) {
  return static_cast<int>(translation_kind_of(std::string(text, size)));
}
EMSCRIPTEN_KEEPALIVE const char* kestrix_web_translated(const char* text, uint32_t size,
                                                        const char* name) {
  translated.clear();
  std::string bytes(text, size);
  const translation_kind kind = translation_kind_of(bytes);
  const char_table* table = letters.loaded ? &letters.table : nullptr;
  script_text script;
  std::string count;
  report found;
  if (kind == translation_kind::none ||
      !read_translation(bytes, name, kind, nullptr, table, false, &script, &count, &found)) {
    return translated.c_str();
  }
  for (size_t i = 0; i < script.size(); i++) {
    translated += notation_of(script.line(i), nullptr) + "\n";
  }
  return translated.c_str();
}

// kestrix-image's options, as JSON (option_table_json in
// putback/option_table.h says what each holds), for the page's controls
// and its reading of plans.
EMSCRIPTEN_KEEPALIVE const char* kestrix_web_options() {
  static const std::string json = option_table_json();
  return json.c_str();
}

// The format's numbers and texts that the page needs, from the core's own
// declarations.
EMSCRIPTEN_KEEPALIVE uint32_t kestrix_web_max_file_size() { return MAX_FILE_SIZE; }
EMSCRIPTEN_KEEPALIVE uint32_t kestrix_web_tree_offset() { return TREE_OFFSET; }
EMSCRIPTEN_KEEPALIVE const char* kestrix_web_banner() { return BANNER; }

// Whether `size` bytes at `text` are a kestrix dump, as kestrix-image tells.
EMSCRIPTEN_KEEPALIVE int kestrix_web_is_dump(const char* text, uint32_t size) {
  return is_kestrix_dump(std::string(text, size)) ? 1 : 0;
}

// The framed lines of `size` bytes of text at `text`, as kestrix-image
// reads them (LF or CR LF line ends, white space after the last "]"): seven numbers a framed line,
// byte indices into the text but for the number, in kestrix_web_frames_at(). Returns how many
// framed lines there are; other lines are left out. The longest framed line's bytes are
// kestrix_web_frames_longest(): the page sizes its list by it, and a loop over 33,000 frames
// in the page's own script, run once, costs it more than the whole scan here.
std::vector<uint32_t> frames;
uint32_t longest_frame = 0;
// A frame's fields are those of a printed line's places (line_printer.h),
// in their order: the frames found here and the places a run kept are one.
constexpr uint32_t LINE_FROM = PLACE_FROM, LINE_TO = PLACE_TO, TEXT_FROM = PLACE_TEXT_FROM,
                   TEXT_TO = PLACE_TEXT_TO;
static_assert(PLACE_FROM == 0 && PLACE_TO == 1 && PLACE_NUMBER_TO == 2 && PLACE_OFFSET_FROM == 3 &&
                  PLACE_TEXT_FROM == 4 && PLACE_TEXT_TO == 5 && PLACE_NUMBER == 6 &&
                  PLACE_FIELDS == 7,
              "the fields in the order kestrix_web_frames writes them");
EMSCRIPTEN_KEEPALIVE uint32_t kestrix_web_frames(const char* text, uint32_t size) {
  frames.clear();
  longest_frame = 0;
  text_lines lines(std::string_view(text, size));
  for (std::string_view line; next_line(&lines, &line);) {
    size_t kept =
        line.find_last_not_of(" \t");  // white space after the "]", as the reader drops it
    if (kept != std::string_view::npos && line[kept] == ']') line = line.substr(0, kept + 1);
    dump_frame f;
    if (parse_frame(line, &f)) {
      auto at = [&](const char* p) { return static_cast<uint32_t>(p - text); };
      frames.insert(
          frames.end(),
          {at(line.data()), at(line.data() + line.size()), at(f.digits.data() + f.digits.size()),
           at(f.offset_digits.data() - 2), at(f.text.data()), at(f.text.data() + f.text.size()),
           f.number > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(f.number)});
      if (line.size() > longest_frame) longest_frame = static_cast<uint32_t>(line.size());
    }
  }
  return static_cast<uint32_t>(frames.size() / PLACE_FIELDS);
}
EMSCRIPTEN_KEEPALIVE const uint32_t* kestrix_web_frames_at() { return frames.data(); }
EMSCRIPTEN_KEEPALIVE uint32_t kestrix_web_frames_longest() { return longest_frame; }

// The frames of the last run's lines, as kestrix_web_frames would find them
// in its output (the run kept them as it printed: the fields are a line's
// places, line_printer.h), into kestrix_web_frames_at() the same way: a 2
// MiB image's 33,000 lines are not read again. Returns how many.
EMSCRIPTEN_KEEPALIVE uint32_t kestrix_web_run_frames() {
  const uint32_t* places = last.out.places;
  frames.assign(places, places + last.out.place_count);
  longest_frame = 0;
  for (size_t i = 0; i < frames.size(); i += PLACE_FIELDS) {
    longest_frame = std::max(longest_frame, frames[i + LINE_TO] - frames[i + LINE_FROM]);
  }
  return static_cast<uint32_t>(frames.size() / PLACE_FIELDS);
}

EMSCRIPTEN_KEEPALIVE const uint8_t* kestrix_web_image() { return inserted.image.data(); }
EMSCRIPTEN_KEEPALIVE uint32_t kestrix_web_image_size() {
  return static_cast<uint32_t>(inserted.image.size());
}
EMSCRIPTEN_KEEPALIVE const uint8_t* kestrix_web_offsets() { return inserted.offsets.data(); }
EMSCRIPTEN_KEEPALIVE uint32_t kestrix_web_offsets_size() {
  return static_cast<uint32_t>(inserted.offsets.size());
}
EMSCRIPTEN_KEEPALIVE const char* kestrix_web_insert_err() { return inserted.err.c_str(); }

// What the last character table read (kestrix_web_table) and the last
// put-back (kestrix_web_insert: its fields', its plan's, its own) found,
// in that order, as kestrix_web_table_err and kestrix_web_insert_err print
// it, as JSON (report_json in builder/base/report.h):
//   [{"kind":"error|warning|note","text":"...","file":"dump.txt"|null,
//     "line":4|null,"column":21|null,"scriptLine":3|null,
//     "subject":{"type":"...",...}|null}]
// "text" is kestrix-image's line without "kestrix-image: " and "warning: ".
// The put-back's summary, when it went in, comes last, one note a line.
// "file", "line" and "column" are a place in a file the person wrote (the
// dump, the plan, the table); "scriptLine" the script line, from 0.
// The subjects, by "type", and their fields (offsets and counts are
// numbers, "byte"s and "fill"s the byte's value):
//   more                   count: the entries of this kind not kept ("and N more")
//   refused                name, message, reason: kestrix's own loader or
//                          checks refused the image ("File too short")
//   option-value           option ("room-to"), value: an option's value is
//                          refused (the page's fields, a plan's lines)
//   not-in-plan            option: a plan's line names no option a plan holds
//   value-missing          option: a plan's line gives its option no value
//   plan-dashes            option: a plan's line writes its option with dashes
//   plans-disagree         option, value, other: two plan lines give an
//                          option of one value two values
//   line-out-of-order      line (the dump's number), due
//   no-code-in-kept-tree   line, code: a character the original's code tree
//                          cannot code, when the tree is kept
//   keep-tree-refused      (none): after the no-code-in-kept-tree entries,
//                          a new tree would code the script
//   shared-code            code, letter, letterUses, ownUses: a table letter
//                          at the code of a character the text uses itself
//   past-script-end        lines (the original's), at, endBy ("free-room",
//                          "image-end", "script-lines"): the dump has more
//                          lines than the original's script
//   empty-lines-in-free-room  lines (the original's), given, at: the dump's
//                          lines past the script are empty, and the free
//                          room reads as such lines; script-lines would tell
//   fewer-script-lines     given, whole, cutOff, at, imageEnd: script-lines
//                          asks for more lines than the original holds
//   script-end-unknown     textStart, lines, imageEnd: no free room and no
//                          image end after a whole line; script-lines would tell
//   room-past-image-end    roomTo, imageEnd
//   room-inside-span       roomTo, spanEnd
//   room-holds-other-byte  roomTo, byte, fill: the room is free, of `byte`
//   room-not-free          roomTo, at, byte, fill: the byte at `at` is not free
//   too-long               end, over, roomEnd, roomGiven, grew: [{line,
//                          bytes}], the lines that grew most, most first
//   free-room              at, bytes, byte, fits, roomTo, fill: the free room
//                          after the script, and the room-to and fill that
//                          take it (fits: they would take the whole script)
//   other-image            line, dumpOffset, imageOffset: the first line
//                          whose offset in the dump is not the image's
//   lines-without-pointer  lines: [line, ...], no table given names them
std::string report_text;
EMSCRIPTEN_KEEPALIVE const char* kestrix_web_report() {
  report_text = report_json({&letters.found, &inserted.found}, inserted.summary);
  return report_text.c_str();
}

// The Worker's first runs are on a small made-up image. A browser runs
// WebAssembly at a quickly compiled tier until a function has run for a
// while, and a call already running stays at that tier: a translator's
// first 2 MiB image would otherwise be dumped, and its first put-back
// coded, at the slow tier from start to end, nearly twice as long as every
// later one.
const built_image* warm_up_image() {
  static built_image built;
  if (!built.file.empty()) return &built;
  static const char* const words[] = {"the",   "tide", "ship",  "north", "Lira:",   "bell",
                                      "rings", "we",   "sail",  "dawn",  "harbour", "gulls",
                                      "and",   "of",   "Oswin", "news"};
  std::vector<std::string> lines;
  uint32_t seed = 12345;
  for (int i = 0; i < 3000; i++) {
    std::string line = i % 7 == 0 ? "\x01" : "";
    for (int n = 3 + i % 9; n > 0; n--) {
      seed = seed * 1103515245u + 12345u;
      line += std::string(words[(seed >> 16) % 16]) + (n > 1 ? " " : ".");
    }
    lines.push_back(line);
  }
  report found;
  return build_image(lines, image_options{}, &built, &found) ? &built : nullptr;
}

// Dumps the made-up image as a chosen one is dumped, its frames found, a
// few times over: each run is one call. Returns 0 when each run held.
EMSCRIPTEN_KEEPALIVE int kestrix_web_warm_up_dump() {
  const built_image* built = warm_up_image();
  if (built == nullptr) return 1;
  const auto size = static_cast<uint32_t>(built->file.size());
  for (int round = 0; round < 4; round++) {
    if (kestrix_web_run(built->file.data(), size, size, "warm-up.smc", "-1") != 0) return 1;
    kestrix_web_run_frames();
  }
  forget_last_run();
  frames.clear();
  return 0;
}

// Puts the made-up image's dump back into it, once. Returns 0 when the
// round trip held.
EMSCRIPTEN_KEEPALIVE int kestrix_web_warm_up_put_back() {
  const built_image* built = warm_up_image();
  if (built == nullptr) return 1;
  const auto size = static_cast<uint32_t>(built->file.size());
  if (kestrix_web_run(built->file.data(), size, size, "warm-up.smc", "-1") != 0) return 1;
  put_back_request request;
  request.dump.assign(last.out.bytes, last.out.size);
  request.original = built->file;
  forget_last_run();
  put_back_result result;
  return put_back(std::move(request), &result) ? 0 : 1;
}

}  // extern "C"

// --- editing in the page ---------------------------------------------------
//
// A line typed in the page is checked as the put-back will read it, and
// measured with the code the script is coded with, so that the page can
// say how much room is left as one types: one line's parse, not a new
// code for the whole script (a 2 MiB image's is a hundred thousand lines).

namespace {

// The code the meter measures with: the tree of an image (the original's,
// or the one the last put-back wrote), each leaf's length as the shortest
// parse reads it; and the same with every character given a length, for a
// line the tree cannot code (a new tree would have to), as an estimate.
struct web_meter {
  leaf_lengths code, any;
  uint32_t text_start = 0;
  shortest_parse parser;
} meter;

// The line last checked: what reading it said, and its codes.
struct web_checked {
  std::string said;  // "error\tMESSAGE\n" and "warning\tMESSAGE\n", in order
  script_text line;
  bool codable = true;
} checked;

// A line's bytes in the stream: from a byte boundary, its codes, its end.
uint32_t line_bytes(std::string_view codes, bool* codable) {
  uint64_t bits = meter.parser.run(codes, meter.code);
  *codable = bits < NO_LEAF;
  if (!*codable) bits = meter.parser.run(codes, meter.any);
  return static_cast<uint32_t>((bits + 7) / 8);
}

}  // namespace

extern "C" {

// Reads the code tree of the file at `bytes` (`size` bytes, copier header
// or not, checked as kestrix checks it) for the meter. Returns the image
// offset its text stream begins at, or 0 when the file is no image.
EMSCRIPTEN_KEEPALIVE uint32_t kestrix_web_meter_code(const uint8_t* bytes, uint32_t size) {
  reason_text reason;
  rom_image view;
  uint32_t text_start = 0;
  if (check_file_length(size, &reason) != nullptr ||
      check_rom_title(bytes, size, &view, &reason) != nullptr ||
      find_text_start(view, &text_start, &reason) != nullptr) {
    return 0;
  }
  meter.code = tree_lengths(view);
  meter.any = meter.code;
  uint64_t longest = 1;
  for (uint64_t n : meter.code.single) longest = n < NO_LEAF && n > longest ? n : longest;
  for (uint64_t& n : meter.any.single) n = n < NO_LEAF ? n : longest + 1;
  if (meter.any.end >= NO_LEAF) meter.any.end = longest + 1;
  meter.text_start = text_start;
  return text_start;
}

// The coded bytes of the lines `from` to `to` (not included) of a dump at
// `text`, whose framed lines kestrix_web_frames found (`framed`, seven
// numbers a line), one 32-bit number a line at `out`, each line's text read
// as the put-back reads it; a line the code cannot code is estimated (as
// kestrix_web_check_bytes says). Returns how many of them the code cannot
// code. In slices, so that no task holds up the page for long: a 2 MiB
// image's hundred thousand lines take 60 ms.
EMSCRIPTEN_KEEPALIVE uint32_t kestrix_web_meter_measure(const char* text, const uint32_t* framed,
                                                        uint32_t from, uint32_t to, uint32_t* out) {
  uint32_t uncodable = 0;
  const char_table* table = letters.loaded ? &letters.table : nullptr;
  report ignored;  // the dump was checked as it was read
  for (uint32_t i = from; i < to; i++) {
    const uint32_t* f = framed + size_t{i} * 7;
    dump_frame frame;
    frame.text = std::string_view(text + f[TEXT_FROM], f[TEXT_TO] - f[TEXT_FROM]);
    script_text line;
    read_frame_text(frame, "", 0, table, &line, &ignored);
    bool codable = true;
    out[i - from] = line_bytes(line.line(0), &codable);
    uncodable += codable ? 0 : 1;
  }
  return uncodable;
}

// Checks a line's text as the put-back reads it from the dump the page
// saves, where script line `number` is framed "[NNNN][0xOFFSET][text]" on
// text line number + 3 of `dump_name` (after the banner and the empty
// line): the same errors and warnings, at the same places. Returns the
// errors; kestrix_web_check_said() has every message, and
// kestrix_web_check_bytes() the line's coded length.
EMSCRIPTEN_KEEPALIVE uint32_t kestrix_web_check_line(uint32_t number, uint32_t offset,
                                                     const char* text, uint32_t size,
                                                     const char* dump_name) {
  checked = web_checked{};
  char frame[32];
  snprintf(frame, sizeof frame, "[%04u][0x%06X][", static_cast<unsigned>(number),
           static_cast<unsigned>(offset));
  const std::string framed = frame + std::string(text, size) + "]";
  dump_frame f;
  report found;
  if (!parse_frame(framed, &f)) return 1;  // a frame made here always parses
  read_frame_text(f, dump_name, size_t{number} + 3, letters.loaded ? &letters.table : nullptr,
                  &checked.line, &found);
  for (const std::string& e : found.error_lines()) checked.said += "error\t" + e + "\n";
  for (const std::string& w : found.warning_lines()) checked.said += "warning\t" + w + "\n";
  return static_cast<uint32_t>(found.error_count());
}
EMSCRIPTEN_KEEPALIVE const char* kestrix_web_check_said() { return checked.said.c_str(); }

// The coded bytes of the line last checked, with the meter's code (the
// line as typed, its escapes made codes). When the code cannot code it
// (kestrix_web_check_codable() is 0), each character it has no leaf for
// counts one bit more than its longest: an estimate until the put-back
// makes a new code.
EMSCRIPTEN_KEEPALIVE uint32_t kestrix_web_check_bytes() {
  if (checked.line.size() != 1) return 0;
  return line_bytes(checked.line.line(0), &checked.codable);
}
EMSCRIPTEN_KEEPALIVE int kestrix_web_check_codable() { return checked.codable ? 1 : 0; }

// The end of the image's script, as the put-back's walk found it, and how
// many lines it has: 0 while the image is not walked, or cannot be.
EMSCRIPTEN_KEEPALIVE uint32_t kestrix_web_script_end() {
  return original.walk.ok ? original.walk.extent.end : 0;
}
EMSCRIPTEN_KEEPALIVE uint32_t kestrix_web_script_lines() {
  return original.walk.ok ? static_cast<uint32_t>(original.walk.extent.starts.size()) : 0;
}

}  // extern "C"
