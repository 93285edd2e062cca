// ROM image loading: reads a whole Morvane image file into one buffer and
// finds where the image starts (behind a 512-byte copier header or not).
#ifndef KESTRIX_ROM_IMAGE_H
#define KESTRIX_ROM_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "image_format.h"

// A read-only view of a loaded file: `buffer` is the file's first byte, copier
// header included, and image offset k lives at buffer[start + k] for
// k < length. The scan and the decoder take this; tests make it over bytes of
// their own.
struct rom_image {
  const uint8_t* buffer = nullptr;
  uint32_t start = 0;   // 0, or COPIER_HEADER_SIZE
  uint32_t length = 0;  // file length less start
};

// The one gate to the image's bytes: a pointer to `count` bytes at image
// offset `offset`, or nullptr when any of them lies at or past the image end.
inline const uint8_t* image_bytes(const rom_image& image, uint64_t offset, uint32_t count) {
  if (offset > image.length || image.length - offset < count) return nullptr;
  return image.buffer + image.start + offset;
}

// What the loader finds a path opens to.
enum class file_kind { regular, directory, other };

// The platform calls the loader makes, in the order it makes them, each
// handed `context`: tests put a fake with its own state in their place to
// reach failures that a real file cannot produce. A call that fails leaves
// errno saying why.
struct file_ops {
  void* context;
  FILE* (*open)(void* context, const char* path);  // binary read, never blocking
  // The length is only told for a regular file: UINT64_MAX when unknown.
  file_kind (*kind)(void* context, FILE* file, uint64_t* length);
  void* (*allocate)(void* context, size_t size);
  void (*release)(void* context, void* block);
  size_t (*read)(void* context, void* buffer, size_t size, FILE* file);  // 0 in errno: ended early
  int (*close)(void* context, FILE* file);
};
extern const file_ops platform_file_ops;

// What a person needs to know besides a message, in plain words. Short, so
// it lives in a fixed buffer: the tool needs no C++ runtime of its own.
struct reason_text {
  char text[256] = "";
};

// The owner of a loaded file's bytes: frees them, through the calls that
// allocated them, when it goes out of scope. Made only by load_rom_image.
class rom_file {
 public:
  rom_file() = default;
  rom_file(rom_file&& other) noexcept { *this = std::move(other); }
  rom_file& operator=(rom_file&& other) noexcept;
  rom_file(const rom_file&) = delete;
  rom_file& operator=(const rom_file&) = delete;
  ~rom_file();

  const rom_image& image() const { return image_; }

 private:
  friend const char* load_rom_image(const char*, rom_file*, reason_text*, const file_ops&);
  const file_ops* ops_ = nullptr;
  uint8_t* block_ = nullptr;
  rom_image image_;
};

// Appends to *reason, as far as it has room.
void add_reason(reason_text* reason, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when the four bytes at `title`, the start of the SNES title field,
// are one of the game's two forms, "MORV" or "Morv".
bool title_accepted(const uint8_t* title);

// Each returns nullptr on success or the message that ends the run, with
// the reason in *reason.
const char* check_file_length(uint64_t length, reason_text* reason);
const char* check_rom_title(const uint8_t* buffer, uint32_t file_length, rom_image* image,
                            reason_text* reason);
const char* load_rom_image(const char* path, rom_file* file, reason_text* reason,
                           const file_ops& ops = platform_file_ops);

#ifdef _WIN32
#include <string>
// A UTF-8 path (what the entry points hand on) as the wide calls take it;
// empty when it is not UTF-8.
std::wstring wide_path(const char* path);
#endif

// 2097152 as "2,097,152", for messages.
struct number_text {
  char text[40];  // room for any 64-bit count with its commas and a word
};
number_text grouped(uint64_t n);

#endif
