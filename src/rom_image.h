// ROM image loading: reads a whole Morvane image file into one buffer and
// finds where the image starts (behind a 512-byte copier header or not).
#ifndef KESTRIX_ROM_IMAGE_H
#define KESTRIX_ROM_IMAGE_H

#include <cstdint>
#include <cstdio>

constexpr uint32_t TREE_OFFSET = 0xE8000;  // code tree; also the smallest file
constexpr uint32_t MAX_FILE_SIZE = 0x200000;
constexpr uint32_t TITLE_OFFSET = 0x7FC0;  // title field of the SNES ROM header
constexpr uint32_t COPIER_HEADER_SIZE = 0x200;

// The loaded file. `buffer` holds every byte of the file, copier header
// included; image offset k lives at buffer[start + k] for k < length.
struct rom_image {
  uint8_t* buffer = nullptr;  // malloc'd; freed whole by release_rom_image
  uint32_t start = 0;         // 0, or COPIER_HEADER_SIZE
  uint32_t length = 0;        // file length less start
};

// The one gate to the image's bytes: a pointer to `count` bytes at image
// offset `offset`, or nullptr when any of them lies at or past the image end.
inline const uint8_t* image_bytes(const rom_image& image, uint64_t offset, uint32_t count) {
  if (offset > image.length || image.length - offset < count) return nullptr;
  return image.buffer + image.start + offset;
}

// The platform calls the loader makes, in the order it makes them. Tests
// replace them to reach failures that a real file cannot produce.
struct file_ops {
  FILE* (*open)(const char* path);  // binary read; nullptr also for a directory
  uint64_t (*length)(FILE* file);   // UINT64_MAX when it cannot be told
  void* (*allocate)(size_t size);
  size_t (*read)(void* buffer, size_t size, FILE* file);
  int (*close)(FILE* file);
};
extern const file_ops platform_file_ops;

// Each returns nullptr on success or the message that ends the run.
const char* check_file_length(uint64_t length);
const char* check_rom_title(uint8_t* buffer, uint32_t file_length, rom_image* image);
const char* load_rom_image(const char* path, rom_image* image,
                           const file_ops& ops = platform_file_ops);

void release_rom_image(rom_image* image);

#endif
