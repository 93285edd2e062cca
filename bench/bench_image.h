// The benchmark images: 2,097,152 bytes, a code tree (breadth-first, with
// pair leaves) over a script of English-like lines, and coded lines that
// fill the image to its last byte. Deterministic. The first repeats several
// hundred distinct lines; the second, like a game's script, has nearly
// every line its own (`distinct_lines`).
#ifndef KESTRIX_BENCH_IMAGE_H
#define KESTRIX_BENCH_IMAGE_H

#include <string>

#include "coder/fresh_image.h"

bool make_bench_image(bool distinct_lines, built_image* out, std::string* error);

// The third is built as games are: the second's kind of script, ending
// 64 KiB before the image does, 32 KiB of free room (zeros) after it, and
// bytes like code and graphics (noise) before the code tree and after the
// room, with the game's table of 3-byte LoROM pointers to every line in
// the noise at 0x80000.
bool make_code_image(built_image* out, std::string* error);

#endif
