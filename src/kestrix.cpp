#include "kestrix.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "code_tree.h"
#include "line_printer.h"
#include "messages.h"
#include "platform.h"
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

// Standard output as the run writes it, with the first write error kept as
// it happens (errno at that moment), to be reported when the run ends.
struct output {
  FILE* out;
  memory_text* memory;  // in place of `out`, when set
  int error = 0;
  void note(bool failed) {
    if (failed && error == 0) error = errno != 0 ? errno : EIO;
  }
};

// A message line (the banner, a failure), as puts writes it.
void print_message_line(output* o, const char* text) {
  if (o->memory != nullptr) {
    append_text(o->memory, text, strlen(text));
    append_text(o->memory, "\n", 1);
    if (o->memory->failed && o->error == 0) o->error = ENOMEM;
    return;
  }
  o->note(fputs(text, o->out) == EOF || fputc('\n', o->out) == EOF);
}

// Standard output carries the dump and the one message line; what the
// person at the terminal needs besides (often with standard output in a
// file) goes to standard error as one line, naming the file when there is
// one. The name is escaped: it must not drive the terminal.
void print_note(const run_context& c, const char* path, const char* what) {
  fputs("kestrix: ", c.err);
  if (path != nullptr) {
    print_escaped(c.err, path);
    fputs(": ", c.err);
  }
  fprintf(c.err, "%s\n", what);
}

// Every run ends here. Output errors are looked at once, at the end: a
// script piped to a full disk must not be reported as a complete dump.
int end_run(const run_context& c, output* o, int status) {
  if (o->memory == nullptr) {
    o->note(fflush(o->out) != 0);
    if (o->error == 0 && ferror(o->out)) o->error = EIO;  // failed where no one looked
  }
  if (o->error == 0) return status;
  fprintf(c.err, "kestrix: Output write error: %s\n", strerror(o->error));
  return 1;
}

int fail(const run_context& c, output* o, const char* message, const char* path,
         const char* reason) {
  print_message_line(o, message);
  print_note(c, path, reason);
  return end_run(c, o, 1);
}

// "expected 2 arguments, romname and lines; got 1", and on Windows what a
// wildcard did to the count.
void note_argument_count(const run_context& c, int got) {
  reason_text what;
  set_reason(&what, "expected 2 arguments, romname and lines; got %d", got);
  if (c.typed_arguments >= 0 && c.typed_arguments < got && c.wildcard != nullptr) {
    append_reason(&what, ": the wildcard in \"%s\" matched %d files", c.wildcard,
                  got - c.typed_arguments + 1);
  }
  print_note(c, nullptr, what.text);
}

// A dump that stops short of what was asked, or inside a line, still ends
// with status 0 (it is what the image holds), but must not pass unnoticed.
// -1 asks for every line the image holds, so it is never short.
void note_dump_end(const run_context& c, const char* path, const rom_image& image,
                   uint32_t last_line, const dump_end& end) {
  bool short_of = last_line != UINT32_MAX && end.lines <= last_line;
  if (!end.cut && !short_of) return;
  number_text asked = grouped(uint64_t{last_line} + 1);
  const char* plural = end.lines == 1 ? "line" : "lines";
  reason_text what;
  if (end.cut) {
    set_reason(&what,
               "the image ends at 0x%06X, inside line %04u (from 0x%06X): that line is cut off",
               static_cast<unsigned>(image.length), static_cast<unsigned>(end.lines - 1),
               static_cast<unsigned>(end.last_offset));
    if (short_of)
      append_reason(&what, ", and the dump holds %s %s, not the %s", grouped(end.lines).text,
                    plural, asked.text);
  } else if (end.lines == 0) {
    set_reason(&what, "the image ends where its text stream begins: it holds no lines, not the %s",
               asked.text);
  } else {
    set_reason(&what, "the image ends after line %04u: it holds %s %s, not the %s",
               static_cast<unsigned>(end.lines - 1), grouped(end.lines).text, plural, asked.text);
  }
  if (short_of) append_reason(&what, " asked for");
  print_note(c, path, what.text);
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

int kestrix_run(int argc, char** argv, const run_context& context, dump_end* end) {
  output o{context.out, context.memory};
  if (end != nullptr) *end = dump_end{};
  print_message_line(&o, BANNER);
  print_message_line(&o, "");
  if (argc != 3) {
    print_message_line(&o, USAGE);
    note_argument_count(context, argc - 1);
    return end_run(context, &o, 1);
  }
  const char* path = argv[1];

  rom_file file;
  reason_text reason;
  failure_message message = load_rom_image(path, &file, &reason, context.files);
  if (message != nullptr) return fail(context, &o, message, path, reason.text);
  const rom_image& image = file.image();

  // Read only now: a run that cannot load its image never looks at `lines`.
  uint32_t last_line = parse_last_line(argv[2]);

  uint32_t text_start = 0;
  message = find_text_start(image, &text_start, &reason);
  if (message != nullptr) return fail(context, &o, message, path, reason.text);

  dump_end printed =
      context.memory != nullptr
          ? print_lines_to_memory(image, TREE_OFFSET, text_start, last_line, context.memory)
          : print_lines(image, TREE_OFFSET, text_start, last_line, context.out);
  if (end != nullptr) *end = printed;
  if (o.error == 0) o.error = printed.write_error;
  note_dump_end(context, path, image, last_line, printed);
  return end_run(context, &o, 0);
}

int kestrix_main(int argc, char** argv) {
  run_context context{stdout, stderr, platform_file_ops, -1, nullptr};
  context.typed_arguments = typed_argument_count(&context.wildcard);
  return kestrix_run(argc, argv, context, nullptr);
}
