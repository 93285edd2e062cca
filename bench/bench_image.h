// The benchmark image: 2,097,152 bytes, a Huffman tree (breadth-first, with
// pair leaves) over several hundred distinct lines of English-like script,
// and coded lines that fill the image to its last byte. Deterministic.
#ifndef KESTRIX_BENCH_IMAGE_H
#define KESTRIX_BENCH_IMAGE_H

#include <string>

#include "image_builder.h"

bool make_bench_image(built_image* out, std::string* error);

#endif
