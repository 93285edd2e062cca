// The loaded ROM image: a read-only view of a file's bytes, the one bound
// check through which every read of them goes, and the loader that reads a
// Morvane image file whole and finds where the image starts (behind a
// 512-byte copier header or not).
#ifndef KESTRIX_ROM_IMAGE_H
#define KESTRIX_ROM_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "image_format.h"
#include "messages.h"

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

// The platform calls the loader makes, each handed `context`: the real ones
// are platform_file_ops (platform.h); tests and the web page put calls of
// their own in their place, with their state behind `context`. A call that
// fails leaves errno saying why.
struct file_ops {
  void* context;
  FILE* (*open)(void* context, const char* path);  // binary read, never blocking
  // Tells the kind, and for a regular file its length (UINT64_MAX when it
  // cannot be told); the length is left alone for the other kinds.
  file_kind (*measure)(void* context, FILE* file, uint64_t* length);
  void* (*allocate)(void* context, size_t size);
  void (*release)(void* context, void* block);
  size_t (*read)(void* context, void* buffer, size_t size, FILE* file);  // 0 in errno: ended early
  int (*close)(void* context, FILE* file);
};

// The owner of a loaded file's bytes: gives them back, through the release
// call of the file_ops that allocated them, when it goes out of scope. It
// keeps its own copy of those calls, so the caller's file_ops may go; what
// `context` points to must outlive the owner. Made only by load_rom_image.
class rom_file {
 public:
  rom_file() = default;
  rom_file(rom_file&& other) noexcept { *this = std::move(other); }
  rom_file& operator=(rom_file&& other) noexcept;
  rom_file(const rom_file&) = delete;
  rom_file& operator=(const rom_file&) = delete;
  ~rom_file();

  // An empty view (buffer nullptr) until a load has succeeded.
  const rom_image& image() const { return image_; }

 private:
  friend failure_message load_rom_image(const char*, rom_file*, reason_text*, file_ops);
  file_ops ops_{};
  uint8_t* block_ = nullptr;
  rom_image image_;
};

// True when the four bytes at `title`, the start of the SNES title field,
// are one of the game's two forms, "MORV" or "Morv".
bool title_accepted(const uint8_t* title);

// The length window: nullptr for 950,272 to 2,097,152 bytes, otherwise the
// message, with the reason in *reason. UINT64_MAX is a length not told.
failure_message check_file_length(uint64_t length, reason_text* reason);

// The title test, on a file that passed the length test: `buffer` holds its
// `file_length` bytes, and at least COPIER_HEADER_SIZE + TITLE_OFFSET +
// TITLE_TESTED (33,220) of them, which any length in the window has. On
// success *image views the buffer, its start 0 or 512.
failure_message check_rom_title(const uint8_t* buffer, uint32_t file_length, rom_image* image,
                                reason_text* reason);

// Opens, measures, reads whole and closes `path` through `ops`, and only
// then tests the title. On success *file owns the bytes (a block it held
// before is given back). On failure it returns the message, with the reason
// in *reason, and leaves *file as it was; whatever the load held is given
// back first.
failure_message load_rom_image(const char* path, rom_file* file, reason_text* reason, file_ops ops);

#endif
