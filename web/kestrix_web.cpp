// The page's way into the two programs: the front end, loader, scan and
// decoder that kestrix runs, and the reader and inserter that
// kestrix-image --framed --into runs, over the bytes of files the page has
// read, writing into memory instead of files, standard output and standard
// error.
#include <emscripten/emscripten.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image_format.h"
#include "inserter.h"
#include "kestrix.h"
#include "line_printer.h"
#include "messages.h"
#include "options.h"
#include "rom_image.h"
#include "script_notation.h"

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
  std::string out, err;
  dump_end printed;
} last;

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
} inserted;

void say(const std::string& line) { inserted.err += "kestrix-image: " + line + "\n"; }

int insert(const uint8_t* bytes, uint32_t held, const char* image_name, const std::string& text,
           const char* dump_name, const insert_options& options, const char* out_name) {
  script_text script;
  read_report report;
  bool read = is_kestrix_dump(text) ? read_dump(text, dump_name, &script, &report)
                                    : read_script(text, dump_name, &script, &report);
  for (const std::string& w : report.warnings) say("warning: " + w);
  if (!read) {
    for (const std::string& e : report.error_lines()) say(e);
    return 1;
  }
  memory_file file{bytes, held, held};
  rom_file original;
  reason_text reason;
  failure_message message = load_rom_image(image_name, &original, &reason, memory_ops(&file));
  if (message != nullptr) {
    say(std::string(image_name) + ": " + message + " (" + reason.text + ")");
    return 1;
  }
  insertion done;
  std::vector<std::string> errors;
  if (!insert_script(script, original.image(), options, &done, &errors)) {
    for (const std::string& e : errors) say(e);
    return 1;
  }
  inserted.image = std::move(done.file);
  inserted.offsets = offsets_csv(done);
  say(describe_insertion(script.size(), out_name, image_name, options, done));
  return 0;
}

}  // namespace

extern "C" {

// Runs `kestrix NAME LINES` on a file of `length` bytes (a double: the page
// cannot hand over 64-bit integers), the first `held` of which are at
// `bytes`, as the tool would on a file of that name. Returns the exit status.
EMSCRIPTEN_KEEPALIVE int kestrix_web_run(const uint8_t* bytes, uint32_t held, double length,
                                         const char* name, const char* lines) {
  memory_file file{bytes, held, static_cast<uint64_t>(length)};
  memory_stream out, err;  // each closed and freed whatever happens
  if (out.file == nullptr || err.file == nullptr) return -1;
  std::string program = "kestrix", path = name, count = lines;
  char* argv[] = {&program[0], &path[0], &count[0], nullptr};
  last = web_run{};
  run_context context{out.file, err.file, memory_ops(&file), -1, nullptr};
  int status = kestrix_run(3, argv, context, &last.printed);
  last.out = out.take();
  last.err = err.take();
  return status;
}

EMSCRIPTEN_KEEPALIVE const char* kestrix_web_out() { return last.out.data(); }
EMSCRIPTEN_KEEPALIVE uint32_t kestrix_web_out_size() {
  return static_cast<uint32_t>(last.out.size());
}
EMSCRIPTEN_KEEPALIVE const char* kestrix_web_err() { return last.err.c_str(); }
// The number of the line cut off by the end of the image, or -1.
EMSCRIPTEN_KEEPALIVE int32_t kestrix_web_cut_line() {
  if (!last.printed.cut) return -1;
  return static_cast<int32_t>(last.printed.lines - 1);
}

// kestrix-image --framed --into IMAGE DUMP OUT (with --keep-tree when
// `keep_tree`, and --room-to ROOM_TO when that is not empty) on the image's
// `held` bytes and the dump's; a plain script is read as one. Returns the
// exit status; the image, the offsets file and standard error are read
// through the getters below.
//
// `starts`, when `known` is not 0, are where the image's first known - 1
// lines begin and the last of them ends, from the page's own dump of the
// image, so that the image need not be walked again.
EMSCRIPTEN_KEEPALIVE int kestrix_web_insert(const uint8_t* image, uint32_t held,
                                            const char* image_name, const char* dump,
                                            uint32_t dump_size, const char* dump_name,
                                            int keep_tree, const char* room_to,
                                            const char* out_name, const uint32_t* starts,
                                            uint32_t known) {
  inserted = web_insert{};
  insert_options options;
  options.keep_tree = keep_tree != 0;
  options.known_starts.assign(starts, starts + known);
  if (*room_to != '\0') {
    uint64_t n = 0;
    std::string wrong;
    if (!parse_number(room_to, MAX_FILE_SIZE, &n, &wrong) || n <= TREE_OFFSET) {
      if (wrong.empty()) {
        wrong = "is out of range: " + std::string(grouped(TREE_OFFSET + 1).text) + " to " +
                grouped(MAX_FILE_SIZE).text;
      }
      say("--room-to: \"" + std::string(room_to) + "\" " + wrong);
      return 2;
    }
    options.room_to = static_cast<uint32_t>(n);
  }
  return insert(image, held, image_name, std::string(dump, dump_size), dump_name, options,
                out_name);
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

}  // extern "C"
