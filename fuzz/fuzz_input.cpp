/*
 * Turns a few fuzz bytes into a large, mostly zero ROM file, and packs seeds in the same form. Six
 * control bytes settle the length, title and last_line; the rest is copied in as tree and stream.
 * Every mapped file shares one static block, so each must be released before the next is mapped,
 * or its bytes would show up there.
 */
#include "fuzz_input.h"

#include <cstring>

#include "rom_image.h"

namespace {

// One byte over the limit, so that a file just too long can be mapped.
const size_t POOL_SIZE = MAX_FILE_SIZE + 1;

uint8_t* pool() {
  static std::vector<uint8_t> block(POOL_SIZE, 0);
  return block.data();
}

void write(fuzz_file::span* slot, uint8_t* at, const void* from, size_t size) {
  memcpy(at, from, size);
  *slot = {at, size};
}

// The low three bits of mode pick the case, the upper five an amount from 0 to 31: 43 is case 3
// with amount 5, so five bytes are cut if the data has that many.
uint64_t file_length(uint8_t mode, uint32_t start, size_t size, fuzz_file* f) {
  uint64_t exact = uint64_t{start} + TREE_OFFSET + size;
  switch (mode % 8) {
    case 3:
      return exact - (mode >> 3) % (size + 1);  // the image ends inside the data
    case 4:
      return TREE_OFFSET - 1 + (mode >> 3) % 8;  // the lower edge
    case 5:
      return TREE_OFFSET + COPIER_HEADER_SIZE - 2 + (mode >> 3) % 8;
    case 6:
      f->decode = false;
      return MAX_FILE_SIZE - 1 + (mode >> 3) % 3;  // the upper edge
    case 7:
      return exact + (mode >> 3);  // zeros after the data
    default:
      return exact;  // the image ends right after the data
  }
}

}  // namespace

fuzz_file map_fuzz_input(const uint8_t* data, size_t size) {
  fuzz_file f;
  if (size < FUZZ_HEADER) return f;
  uint8_t mode = data[0];
  uint8_t flags = data[1];
  f.last_line = static_cast<uint32_t>(data[2] | data[3] << 8 | data[4] << 16 | data[5] << 24);
  data += FUZZ_HEADER;
  size -= FUZZ_HEADER;
  if (size > MAX_FILE_SIZE - TREE_OFFSET) size = MAX_FILE_SIZE - TREE_OFFSET;
  uint32_t start = (flags & 1) ? COPIER_HEADER_SIZE : 0;
  f.length = file_length(mode, start, size, &f);
  // Full-size data behind a copier header comes to MAX_FILE_SIZE + 0x200, more than the block
  // holds.
  if (f.length > POOL_SIZE) f.length = POOL_SIZE;
  f.bytes = pool() + POOL_SIZE - f.length;

  const char* titles[] = {"MORV", "Morv", "MoRV", "Morv"};
  unsigned title = (flags >> 1) & 3;
  write(&f.written[0], f.bytes + (title == 3 ? 0 : start) + TITLE_OFFSET, titles[title], 4);
  // Title 3 fills both places whatever flags bit 0 says; that bit still moves the data.
  if (title == 3) write(&f.written[1], f.bytes + COPIER_HEADER_SIZE + TITLE_OFFSET, "MORV", 4);
  uint64_t from = uint64_t{start} + TREE_OFFSET;
  // Near the lower edge the file can end before the data begins; the test keeps the subtraction
  // from wrapping.
  size_t fits = from >= f.length ? 0 : static_cast<size_t>(f.length - from);
  write(&f.written[2], f.bytes + from, data, size < fits ? size : fits);
  return f;
}

void release_fuzz_file(const fuzz_file& file) {
  for (const fuzz_file::span& w : file.written) {
    // A span stays null when unused, as written[1] does unless the title is 3.
    if (w.at != nullptr) memset(w.at, 0, w.size);
  }
}

std::vector<uint8_t> fuzz_seed(uint8_t length_mode, uint8_t flags, uint32_t last_line,
                               const std::vector<uint8_t>& tree_and_stream) {
  // Least significant byte first, as map_fuzz_input reads it: 258 becomes 2, 1, 0, 0.
  std::vector<uint8_t> seed = {length_mode,
                               flags,
                               static_cast<uint8_t>(last_line),
                               static_cast<uint8_t>(last_line >> 8),
                               static_cast<uint8_t>(last_line >> 16),
                               static_cast<uint8_t>(last_line >> 24)};
  seed.insert(seed.end(), tree_and_stream.begin(), tree_and_stream.end());
  return seed;
}
