// The page's way into the tool: the front end, loader, scan and decoder
// that kestrix runs, over the bytes of a file the page has read, writing
// into memory instead of standard output and standard error.
#include <emscripten/emscripten.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestrix.h"
#include "line_printer.h"
#include "rom_image.h"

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

}  // extern "C"
