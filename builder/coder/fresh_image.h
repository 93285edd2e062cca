// Fresh Morvane-style images: a title, the code tree table and the text
// stream over zeros, for tests, fuzz seeds, benchmarks, the sample and
// anyone who wants to see how large a script codes. Not a playable game.
#ifndef KESTRIX_FRESH_IMAGE_H
#define KESTRIX_FRESH_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "coder/huffman_code.h"
#include "text/script_text.h"

// The code's choices, and the fresh image's layout.
struct image_options : code_options {
  std::string title = "MORV";  // the start of the 21-byte title field
  bool copier_header = false;  // put 512 bytes in front of the image
  uint32_t file_length = 0;    // 0: just long enough; else pad with zeros to this
};

struct built_image {
  std::vector<uint8_t> file;           // the whole file, copier header included
  uint32_t text_start = 0;             // image offsets
  uint32_t text_end = 0;               // one past the last byte of the stream
  std::vector<uint32_t> line_offsets;  // image offset of each line's first byte
};

// What kestrix can load: a title that fits its field, and a file length, if
// one is asked for, inside the window (a copier header adds 512 to its
// lower end, so that the image still holds the code tree).
bool check_options(const image_options& options, report* found);

// A fresh image: the options and lines are checked first; whether the coded
// script fits the file is known, and checked, only once it is coded.
bool build_image(const script_text& script, const image_options& options, built_image* out,
                 report* found);
bool build_image(const std::vector<std::string>& lines, const image_options& options,
                 built_image* out, report* found);

// A zero-filled image with `title` at 0x7FC0, behind a copier header or not.
// Any length, for tests that need files kestrix refuses.
std::vector<uint8_t> blank_image(uint32_t image_length, bool copier_header,
                                 const std::string& title);

#endif
