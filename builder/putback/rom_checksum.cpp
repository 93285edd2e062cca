#include "putback/rom_checksum.h"

#include "base/wording.h"
#include "image_format.h"  // word_at

namespace {

constexpr uint32_t MAP_BYTE = 0x15, COMPLEMENT = 0x1C, CHECKSUM = 0x1E;
// A matching checksum and complement add this to the sum, whatever they are.
constexpr uint32_t PAIR_SUM = 2 * 0xFF;

// Map bytes are 0x20-0x3F: bit 4 fast ROM, the low bits the layout.
bool is_map_byte(uint8_t b, std::initializer_list<unsigned> layouts) {
  if ((b & 0xE0) != 0x20) return false;
  for (unsigned layout : layouts) {
    if ((b & 0x0F) == layout) return true;
  }
  return false;
}
bool lorom_map(uint8_t b) { return is_map_byte(b, {0x0, 0x2, 0x3}); }  // plain, S-DD1, SA-1
bool hirom_map(uint8_t b) { return is_map_byte(b, {0x1, 0x5}); }       // HiROM, ExHiROM

uint32_t plain_sum(const uint8_t* p, uint32_t n) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; i++) sum += p[i];
  return sum;
}

// The sum of n > 0 bytes counted out to a power of two, as the header's
// checksum counts them, and the power of two they fill. Sums wrap: only
// their low 16 bits matter.
uint32_t filled_sum(const uint8_t* p, uint32_t n, uint32_t* filled) {
  uint32_t power = 1;
  while (power <= n / 2) power *= 2;
  *filled = power;
  uint32_t sum = plain_sum(p, power);
  if (power == n) return sum;
  uint32_t rest_filled = 0;
  uint32_t rest = filled_sum(p + power, n - power, &rest_filled);
  for (; rest_filled < power; rest_filled *= 2) rest *= 2;
  *filled = 2 * power;
  return sum + rest;
}

}  // namespace

rom_checksum read_rom_checksum(const rom_image& image) {
  rom_checksum c;
  const uint8_t* low = image_bytes(image, LOROM_HEADER + MAP_BYTE, 1);
  const uint8_t* high = image_bytes(image, HIROM_HEADER + MAP_BYTE, 1);
  if (low != nullptr && high != nullptr && !lorom_map(*low) && hirom_map(*high)) {
    c.header = HIROM_HEADER;
  }
  const uint8_t* pair = image_bytes(image, c.header + COMPLEMENT, 4);
  const uint8_t* all = image_bytes(image, 0, image.length);
  if (pair == nullptr || all == nullptr) return c;
  c.complement = word_at(pair);
  c.checksum = word_at(pair + 2);
  // The pair as it is, counted once (the header lies in the first power of
  // two of any image of 0x10000 bytes or more), gives way to a matching one.
  uint32_t filled = 0;
  uint32_t sum = filled_sum(all, image.length, &filled) - plain_sum(pair, 4) + PAIR_SUM;
  c.sum = static_cast<uint16_t>(sum);
  return c;
}

std::string settle_rom_checksum(const rom_checksum& was, bool keep, bool dry_run,
                                const std::string& original_name, std::vector<uint8_t>* file,
                                uint32_t image_start) {
  const rom_image image{file->data(), image_start,
                        static_cast<uint32_t>(file->size() - image_start)};
  if (image_bytes(image, was.header + COMPLEMENT, 4) == nullptr) return "";
  const rom_checksum now = read_rom_checksum(image);
  const std::string what = "the ROM header's checksum, at " + hex(was.header + COMPLEMENT, 4) +
                           "-" + hex(was.header + CHECKSUM + 1, 4) + ", ";
  const std::string held = hex(was.checksum, 4) + " (complement " + hex(was.complement, 4) + ")";
  if (keep) {
    return what + "left as it was (--keep-checksum): " + held +
           (now.right() ? ", which the new image still sums to"
                        : ", where the new image sums to " + hex(now.sum, 4));
  }
  if (!was.right()) {
    return what + "was wrong in " + original_name + " already: " + held + ", where it sums to " +
           hex(was.sum, 4) + "; left as it was";
  }
  const uint16_t complement = static_cast<uint16_t>(now.sum ^ 0xFFFF);
  uint8_t* pair = file->data() + image_start + was.header + COMPLEMENT;
  pair[0] = static_cast<uint8_t>(complement);
  pair[1] = static_cast<uint8_t>(complement >> 8);
  pair[2] = static_cast<uint8_t>(now.sum);
  pair[3] = static_cast<uint8_t>(now.sum >> 8);
  return what + "was right in " + original_name + (dry_run ? " and would be" : " and is") +
         " written for the new image: " + hex(now.sum, 4) + " (complement " + hex(complement, 4) +
         ")";
}
