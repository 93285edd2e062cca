// Puts an edited script back into the translator's own image: the new
// script's N lines take the place of the original's lines 0 to N-1, and
// every other byte of the file stays as it was.
//
// The old span runs from the code tree table at TREE_OFFSET to the first
// byte after the last code of the original's line N-1. A new code tree and
// stream are written from TREE_OFFSET (or, keeping the tree, the stream
// alone where it began), what they leave of the span is filled, and the
// game's line pointers, where described, are rewritten to the new starts.
#ifndef KESTRIX_INSERTER_H
#define KESTRIX_INSERTER_H

#include <cstdint>
#include <string>
#include <vector>

#include "image_builder.h"
#include "pointer_table.h"
#include "rom_image.h"

struct insert_options {
  image_options code;      // the new code tree's choices (order, pairs, pad bits...)
  uint8_t fill = 0;        // what the span holds where the new script leaves it
  uint32_t room_to = 0;    // the script may run on to this image offset, over
                           // bytes that all hold `fill`; 0: the span only
  bool keep_tree = false;  // code with the original's own table
  std::vector<pointer_table> pointer_tables;
  // Where the original's lines 0 to N-1 begin and line N-1 ends (N + 1
  // offsets; the last UINT32_MAX for the image end), when a caller has them
  // from kestrix's own decoder already (the page, which has just dumped the
  // image); empty: the inserter walks the image for them.
  std::vector<uint32_t> known_starts;
};

struct insertion {
  std::vector<uint8_t> file;         // the whole new file, copier header included
  std::vector<uint32_t> old_starts;  // image offset of each line, before
  std::vector<uint32_t> new_starts;  // and after
  uint32_t old_text_start = 0;       // where the original's stream began
  uint32_t span_end = 0;             // the old span is TREE_OFFSET to here
  uint32_t limit = 0;                // what the new script could fill to
  uint32_t text_start = 0;           // the new stream
  uint32_t text_end = 0;
  uint32_t moved = 0;     // lines whose start changed
  uint32_t pointers = 0;  // pointer-table entries rewritten
};

// `original` is the loaded image (as kestrix loads it) in its file buffer.
// False, with every reason in *errors, when the script cannot go in: it
// does not fit, the room is not free, a line of the original is cut off, a
// character has no code in a kept tree, or a pointer entry does not check
// out. Nothing is made then.
//
// `original_file`, when given, is the buffer `original` views: it is made
// into the new file and moved into out->file, instead of a copy being made
// (a 2 MiB image need not be held twice). After a failure it may hold part
// of the new script.
bool insert_script(const script_text& script, const rom_image& original,
                   const insert_options& options, insertion* out, std::vector<std::string>* errors,
                   std::vector<uint8_t>* original_file = nullptr);

// The summary line after a script went in ("34 lines put into IMAGE from
// ORIGINAL: code tree ..., text stream ...; ... left free; N lines moved"),
// as kestrix-image and the page write it.
std::string describe_insertion(size_t lines, const std::string& image, const std::string& original,
                               const insert_options& options, const insertion& done);

// Each line's old and new start, as CSV: "line,old_offset,new_offset",
// then one row a line, offsets in hexadecimal (--offsets).
std::vector<uint8_t> offsets_csv(const insertion& done);

#endif
