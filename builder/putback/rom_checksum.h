// The checksum in the game's SNES ROM header. Emulators and flash carts
// check it, and warn about or refuse an image whose bytes no longer sum to
// it, as they do not after a put-back. So the put-back writes it anew, but
// only where the original's was right: one that was wrong already is a
// choice of whoever made the image, and is left as it was.
//
// The header is 32 bytes at image offset 0x7FC0 (LoROM) or 0xFFC0 (HiROM);
// its map byte is at +0x15, the complement at +0x1C and the checksum at
// +0x1E, each 16 bits little-endian, the complement the checksum XOR
// 0xFFFF. Which of the two places holds the header follows the image's own
// map bytes: 0xFFC0 when the map byte at 0x7FD5 is no LoROM one and the one
// at 0xFFD5 is a HiROM one; 0x7FC0, where kestrix reads the title, otherwise.
//
// The checksum is the sum of the image's bytes (after any copier header),
// modulo 0x10000, with a checksum and complement that match in their place
// (any such pair adds 0x1FE). An image whose length is not a power of two
// is summed as if it were: the part past the largest power of two below its
// length is counted over and over until it fills that power of two again,
// and that part, if its own length is no power of two, first likewise.
#ifndef KESTRIX_ROM_CHECKSUM_H
#define KESTRIX_ROM_CHECKSUM_H

#include <cstdint>
#include <string>
#include <vector>

#include "rom_image.h"

constexpr uint32_t LOROM_HEADER = 0x7FC0, HIROM_HEADER = 0xFFC0;

struct rom_checksum {
  uint32_t header = LOROM_HEADER;         // where the header is
  uint16_t checksum = 0, complement = 0;  // as the image holds them
  uint16_t sum = 0;                       // what the image sums to
  bool right() const { return checksum == sum && complement == (sum ^ 0xFFFF); }
};

// The header's place, its checksum and the image's sum. `image` holds at
// least 0x10000 bytes, as every image kestrix loads does.
rom_checksum read_rom_checksum(const rom_image& image);

// What the put-back does with the checksum of the image it made, *file
// (copier header included; the image starts at `image_start`): writes it
// anew where the original's (`was`) was right and `keep` is false, and
// leaves it otherwise. Returns the summary's sentence about it ("would be"
// for a dry run).
std::string settle_rom_checksum(const rom_checksum& was, bool keep, bool dry_run,
                                const std::string& original_name, std::vector<uint8_t>* file,
                                uint32_t image_start);

#endif
