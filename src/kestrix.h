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

// `kestrix romname lines`: prints the banner, then either one message line or
// the script lines 0 through `lines`. Returns the exit status, 0 or 1.
int kestrix_main(int argc, char** argv);

// Where a run writes: the dump or the message, and the notes for a person.
struct streams {
  FILE* out;
  FILE* err;
};

// The same run over other streams and another file system, for callers
// that hold the image in memory (the web page). *printed, when given, gets
// how the dump ended; it is left alone when no line was decoded.
int kestrix_run(int argc, char** argv, const streams& io, const file_ops& ops,
                print_result* printed);

#ifdef _WIN32
// Runs `run` on the wide command line turned into UTF-8: the cores take
// char**, and a path outside the ANSI code page (a folder named in Japanese
// or Greek) must arrive whole. For wmain.
int utf8_main(int argc, wchar_t** argv, int (*run)(int, char**));
#endif

#endif
