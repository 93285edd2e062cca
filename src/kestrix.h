// The front end: the run from banner to exit status.
#ifndef KESTRIX_KESTRIX_H
#define KESTRIX_KESTRIX_H

#include <cstdint>
#include <cstdio>

#include "line_printer.h"
#include "rom_image.h"

// The `lines` argument read as strtol with base 0 would read it, clamped to
// the signed 32-bit range whatever the width of long, then taken as unsigned
// (so "-1" asks for every line). No text is refused: without digits it is 0.
uint32_t parse_last_line(const char* text);

// What a run reads and writes: the dump or the message go to `out` (or,
// when `memory` is set, into that block instead: the page keeps them so),
// the notes for a person to `err`, and the file is read through `files`.
// `typed_arguments` is how many arguments were typed before wildcards were
// expanded (Windows), or -1, for the note on a wrong count; `wildcard` the
// first typed argument with a wildcard in it, or nullptr.
struct run_context {
  FILE* out;
  FILE* err;
  file_ops files;
  int typed_arguments;
  const char* wildcard;
  memory_text* memory = nullptr;
};

// `kestrix romname lines` in `context`: prints the banner, then either one
// message line or the script lines 0 through `lines`. Returns the exit
// status, 0 or 1. *end, when given, gets how the dump ended; its `lines` is
// 0 when the run stopped before the decoder.
int kestrix_run(int argc, char** argv, const run_context& context, dump_end* end);

// The same on standard output and error and the file system.
int kestrix_main(int argc, char** argv);

#endif
