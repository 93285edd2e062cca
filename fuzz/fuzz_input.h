// How decode_fuzz maps a short fuzz input onto a ROM file of 950,272 bytes
// and more, so that the fuzzer spends its time in the tree and the stream
// and not in megabytes of zeros:
//
//   byte 0     length mode (below)
//   byte 1     bit 0: copier header; bits 1-2: title (MORV, Morv, a near
//              miss, or both places)
//   bytes 2-5  last_line, little-endian
//   the rest   the bytes at image offset TREE_OFFSET and after: the code tree
//              and the text stream, over a zero-filled image
//
// Length modes pick the file length: the image ends right after the data,
// a few bytes inside it, or at one of the edges of the length window. At the
// upper edge nothing is decoded: a megabyte of zeros behind the data adds
// time and nothing else.
#ifndef KESTRIX_FUZZ_INPUT_H
#define KESTRIX_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t FUZZ_HEADER = 6;

struct fuzz_file {
  uint8_t* bytes = nullptr;  // the file's `length` bytes, or nullptr
  uint64_t length = 0;
  uint32_t last_line = 0;
  bool decode = true;
  struct span {
    uint8_t* at = nullptr;
    size_t size = 0;
  } written[3];  // what map_fuzz_input wrote over the zeros
};

// The file lies at the very end of one reused zero-filled block, so that a
// read past its last byte lands in the allocator's red zone, as it would
// past a block of exactly the file's length; release_fuzz_file clears what
// map_fuzz_input wrote.
fuzz_file map_fuzz_input(const uint8_t* data, size_t size);
void release_fuzz_file(const fuzz_file& file);

// The inverse, for seeds: a control header and the data from TREE_OFFSET on.
std::vector<uint8_t> fuzz_seed(uint8_t length_mode, uint8_t flags, uint32_t last_line,
                               const std::vector<uint8_t>& tree_and_stream);

#endif
