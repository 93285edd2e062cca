#include "kestrix.h"

#include <cstdio>

#include "code_tree.h"
#include "line_printer.h"
#include "rom_image.h"

namespace {

// The value of a digit in bases up to 16; 99 for any other character.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Every run ends here. Output errors are looked at once, at the end: a
// script piped to a full disk must not be reported as a complete dump.
int finish(int status) {
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fputs("Output write error\n", stderr);
    return 1;
  }
  return status;
}

int fail(const char* message) {
  puts(message);
  return finish(1);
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

int kestrix_main(int argc, char** argv) {
  puts("KESTRIX - Morvane SNES text extractor");
  puts("");
  if (argc != 3) return fail("Syntax: kestrix romname lines");

  rom_image image;
  const char* message = load_rom_image(argv[1], &image);
  if (message != nullptr) return fail(message);

  // Read only now: a run that cannot load its image never looks at `lines`.
  uint32_t last_line = parse_last_line(argv[2]);

  uint32_t text_start = 0;
  message = find_text_start(image, &text_start);
  if (message != nullptr) {
    release_rom_image(&image);
    return fail(message);
  }
  print_lines(image, TREE_OFFSET, text_start, last_line, stdout);
  release_rom_image(&image);
  return finish(0);
}
