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

// Where a line printed into memory stands in the text, as byte indices:
// its "[", the byte after its last (its line end), the "]" after its
// number, the "0x" of its offset, its text's first byte and the "]" that
// closes it; then its number. PLACE_FIELDS numbers a line.
enum line_place {
  PLACE_FROM,
  PLACE_TO,
  PLACE_NUMBER_TO,
  PLACE_OFFSET_FROM,
  PLACE_TEXT_FROM,
  PLACE_TEXT_TO,
  PLACE_NUMBER,
  PLACE_FIELDS
};

// Standard output's bytes kept in memory, for a front end that has no
// stream to write (the page): a block that grows as the text is written, and
// how much of it is written. `failed` once a block could not be had: what
// was written before stays, and nothing after it. With `keep_places`, the
// lines printed also leave their places (line_place) in `places`, a block
// of its own: the page shows them without reading the text again.
struct memory_text {
  char* bytes = nullptr;
  size_t size = 0, capacity = 0;
  bool failed = false;
  bool keep_places = false;
  uint32_t* places = nullptr;
  size_t place_count = 0, place_capacity = 0;  // numbers, PLACE_FIELDS a line
};

// print_lines into memory, after what `text` holds; a failure to grow is a
// write error (ENOMEM). Places are byte indices into text->bytes: a text
// that would pass 4 GiB with keep_places is such a failure too.
dump_end print_lines_to_memory(const rom_image& image, uint32_t tree, uint32_t text_start,
                               uint32_t last_line, memory_text* text);
void append_text(memory_text* text, const char* bytes, size_t size);
void release_text(memory_text* text);  // frees both blocks, and empties the record

// The same walk without printing, for the builder, which puts a new script
// in place of lines 0 to count-1: starts[i] gets where line i begins, for
// each whole line, and *end the byte after the last whole line's last code.
// Returns how many whole lines there were: fewer than count when the image
// ends first (in a line, or where a line would begin).
uint32_t find_line_starts(const rom_image& image, uint32_t tree, uint32_t text_start,
                          uint32_t count, uint32_t* starts, uint32_t* end);

// The characters of the line that begins at image offset `start`, as codes
// (control codes as themselves, not escaped), the first `room` of them into
// `codes`; *end gets the byte after the line's last code. Returns how many
// characters the line has, or UINT32_MAX when the image ends inside it. A
// line of n bytes has at most 16 * n characters (each bit can end a code of
// two).
uint32_t line_codes(const rom_image& image, uint32_t tree, uint32_t start, char* codes,
                    uint32_t room, uint32_t* end);

#endif
