#include "rom_image.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#endif

namespace {

FILE* platform_open(const char* path) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return nullptr;
  // POSIX lets a directory be opened for reading; it is no file to read.
  struct stat st;
  if (fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
    fclose(file);
    return nullptr;
  }
  return file;
}

// The length comes from the open file, never from reading it, and stays a
// 64-bit count so that a file of 4 GiB and more cannot wrap into the window.
uint64_t platform_length(FILE* file) {
#ifdef _WIN32
  long long n = _filelengthi64(_fileno(file));
  return n < 0 ? UINT64_MAX : static_cast<uint64_t>(n);
#else
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || st.st_size < 0) return UINT64_MAX;
  return static_cast<uint64_t>(st.st_size);
#endif
}

size_t platform_read(void* buffer, size_t size, FILE* file) { return fread(buffer, 1, size, file); }

bool title_at(const uint8_t* buffer, uint32_t index) {
  return memcmp(buffer + index, "MORV", 4) == 0 || memcmp(buffer + index, "Morv", 4) == 0;
}

}  // namespace

const file_ops platform_file_ops = {platform_open, platform_length, malloc, platform_read, fclose};

const char* check_file_length(uint64_t length) {
  if (length > MAX_FILE_SIZE) return "File too big";
  if (length < TREE_OFFSET) return "File too short";
  return nullptr;
}

// The title field of the SNES header must begin "MORV" or "Morv", either in a
// bare image or 512 bytes further on, behind a copier header. The bare image
// is tried first. Both places lie inside any file that passed the length test.
const char* check_rom_title(uint8_t* buffer, uint32_t file_length, rom_image* image) {
  uint32_t start;
  if (title_at(buffer, TITLE_OFFSET)) {
    start = 0;
  } else if (title_at(buffer, COPIER_HEADER_SIZE + TITLE_OFFSET)) {
    start = COPIER_HEADER_SIZE;
  } else {
    return "Bad ROM";
  }
  image->buffer = buffer;
  image->start = start;
  image->length = file_length - start;
  return nullptr;
}

// Open, measure, read whole, close; only then look at the bytes. On a
// failure what is held is released quietly and only the message goes back.
const char* load_rom_image(const char* path, rom_image* image, const file_ops& ops) {
  FILE* file = ops.open(path);
  if (file == nullptr) return "File open error";
  uint64_t length = ops.length(file);
  const char* message = check_file_length(length);
  if (message != nullptr) {
    ops.close(file);
    return message;
  }
  auto* buffer = static_cast<uint8_t*>(ops.allocate(length));
  if (buffer == nullptr) {
    ops.close(file);
    return "Memory error";
  }
  if (ops.read(buffer, length, file) != length) {
    ops.close(file);
    free(buffer);
    return "File read error";
  }
  if (ops.close(file) != 0) {
    free(buffer);
    return "File close error";
  }
  message = check_rom_title(buffer, static_cast<uint32_t>(length), image);
  if (message != nullptr) free(buffer);
  return message;
}

void release_rom_image(rom_image* image) {
  free(image->buffer);  // the first byte of the block, whatever the start
  *image = rom_image{};
}
