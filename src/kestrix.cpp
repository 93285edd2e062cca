#include "kestrix.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <vector>
#endif

#include "code_tree.h"
#include "line_printer.h"
#include "rom_image.h"

namespace {

// The value of a digit in bases up to 16; 99, more than any base, for any
// other character.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Standard output carries the dump and the one message line; what the person
// at the terminal needs besides (often with standard output in a file) goes
// to standard error as one line that names the file. It leaves errno as it
// found it: finish() looks there for why a write to standard output failed.
void tell(const streams& io, const char* path, const char* what) {
  int error = errno;
  fprintf(io.err, "kestrix: %s: %s\n", path, what);
  errno = error;
}

// Every run ends here. Output errors are looked at once, at the end: a
// script piped to a full disk must not be reported as a complete dump. A
// stream that is unbuffered or line-buffered has already met the error, so
// its flag counts as much as the flush.
int finish(const streams& io, int status) {
  int error = errno;
  bool flushed = fflush(io.out) == 0;
  if (!flushed) error = errno;
  if (!flushed || ferror(io.out)) {
    if (error != 0) {
      fprintf(io.err, "kestrix: Output write error: %s\n", strerror(error));
    } else {
      fputs("kestrix: Output write error\n", io.err);
    }
    return 1;
  }
  return status;
}

// A message line, as puts would write it.
void print_line(const streams& io, const char* text) {
  fputs(text, io.out);
  fputc('\n', io.out);
}

int fail(const streams& io, const char* message) {
  print_line(io, message);
  return finish(io, 1);
}

int fail(const streams& io, const char* message, const char* path, const char* reason) {
  errno = 0;  // the stage's own reason is in `reason`
  print_line(io, message);
  tell(io, path, reason);
  return finish(io, 1);
}

// A dump that stops short of what was asked, or inside a line, still ends
// with status 0 (it is what the image holds), but must not pass unnoticed.
// -1 asks for every line the image holds, so it is never short.
void report_end(const streams& io, const char* path, const rom_image& image, uint32_t last_line,
                const print_result& r) {
  bool short_of = last_line != UINT32_MAX && r.lines <= last_line;
  if (!r.cut && !short_of) return;
  number_text asked = grouped(uint64_t{last_line} + 1);
  const char* plural = r.lines == 1 ? "line" : "lines";
  reason_text what;
  if (r.cut) {
    add_reason(&what,
               "the image ends at 0x%06X, inside line %04u (from 0x%06X): that line is cut off",
               static_cast<unsigned>(image.length), static_cast<unsigned>(r.lines - 1),
               static_cast<unsigned>(r.last_start));
    if (short_of)
      add_reason(&what, ", and the dump holds %s %s, not the %s", grouped(r.lines).text, plural,
                 asked.text);
  } else if (r.lines == 0) {
    add_reason(&what, "the image ends where its text stream begins: it holds no lines, not the %s",
               asked.text);
  } else {
    add_reason(&what, "the image ends after line %04u: it holds %s %s, not the %s",
               static_cast<unsigned>(r.lines - 1), grouped(r.lines).text, plural, asked.text);
  }
  if (short_of) add_reason(&what, " asked for");
  tell(io, path, what.text);
}

}  // namespace

uint32_t parse_last_line(const char* text) {
  const char* p = text;
  while (is_space(*p)) p++;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  // Accumulate the magnitude, stopping once it is past any 32-bit value.
  const int64_t limit = int64_t{1} << 31;
  int64_t value = 0;
  for (; digit_value(*p) < base; p++) {
    if (value <= limit) value = value * base + digit_value(*p);
  }
  if (negative) value = -value;
  if (value < -limit) value = -limit;
  if (value > limit - 1) value = limit - 1;
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

int kestrix_run(int argc, char** argv, const streams& io, const file_ops& ops,
                print_result* printed) {
  errno = 0;  // from here on, only a failed write to standard output sets it
  print_line(io, "KESTRIX - Morvane SNES text extractor");
  print_line(io, "");
  if (argc != 3) return fail(io, "Syntax: kestrix romname lines");
  const char* path = argv[1];

  rom_file file;
  reason_text reason;
  const char* message = load_rom_image(path, &file, &reason, ops);
  if (message != nullptr) return fail(io, message, path, reason.text);
  errno = 0;  // what the loader's calls left there
  const rom_image& image = file.image();

  // Read only now: a run that cannot load its image never looks at `lines`.
  uint32_t last_line = parse_last_line(argv[2]);

  uint32_t text_start = 0;
  message = find_text_start(image, &text_start);
  if (message != nullptr) {
    reason_text past_end;
    add_reason(
        &past_end,
        "the image ends at 0x%06X, before the end of the code tree table that begins at 0x%06X",
        static_cast<unsigned>(image.length), static_cast<unsigned>(TREE_OFFSET));
    return fail(io, message, path, past_end.text);
  }
  print_result result = print_lines(image, TREE_OFFSET, text_start, last_line, io.out);
  if (printed != nullptr) *printed = result;
  report_end(io, path, image, last_line, result);
  return finish(io, 0);
}

int kestrix_main(int argc, char** argv) {
  return kestrix_run(argc, argv, streams{stdout, stderr}, platform_file_ops, nullptr);
}

#ifdef _WIN32
int utf8_main(int argc, wchar_t** argv, int (*run)(int, char**)) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; i++) {
    int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(size > 0 ? static_cast<size_t>(size) : 1, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, &arg[0], size, nullptr, nullptr);
    arg.resize(arg.size() - 1);  // the terminating NUL
    args.push_back(arg);
  }
  std::vector<char*> utf8;
  for (std::string& arg : args) utf8.push_back(&arg[0]);
  utf8.push_back(nullptr);
  return run(argc, utf8.data());
}
#endif
