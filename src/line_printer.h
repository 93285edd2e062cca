// Decodes the coded text stream and prints one framed line per script line.
#ifndef KESTRIX_LINE_PRINTER_H
#define KESTRIX_LINE_PRINTER_H

#include <cstdint>
#include <cstdio>

#include "rom_image.h"

// How a dump ended, for the notes on standard error.
struct dump_end {
  uint32_t lines = 0;        // lines printed, a cut one included
  uint32_t last_offset = 0;  // image offset of the last of them (when lines > 0)
  bool cut = false;          // the image ended inside the last of them
  int write_error = 0;       // errno of a failed write to `out`, 0 when none failed
};

// Prints script lines 0 through last_line to `out`, walking the code tree at
// image offset `tree` with the bits of the stream that starts at
// `text_start`. Each line reads "[%04d][0x%06X][" (line number, image offset
// of its first byte), its characters with codes 0-31 as "{%03d}", then "]".
//
// It stops early at the end of the image: no line is begun once the stream
// is used up, and a line that runs into the end is closed with "]" where it
// stands.
dump_end print_lines(const rom_image& image, uint32_t tree, uint32_t text_start, uint32_t last_line,
                     FILE* out);

#endif
