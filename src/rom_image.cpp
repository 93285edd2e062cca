#include "rom_image.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// The open file while the loader works: closed quietly on a failure path,
// or by close(), whose result the loader reports.
struct open_stream {
  const file_ops& ops;
  FILE* file;
  open_stream(const file_ops& o, FILE* f) : ops(o), file(f) {}
  open_stream(const open_stream&) = delete;
  open_stream& operator=(const open_stream&) = delete;
  ~open_stream() {
    if (file != nullptr) ops.close(ops.context, file);
  }
  int close() {
    FILE* f = file;
    file = nullptr;
    return ops.close(ops.context, f);
  }
};

}  // namespace

bool title_accepted(const uint8_t* title) {
  return memcmp(title, "MORV", TITLE_TESTED) == 0 || memcmp(title, "Morv", TITLE_TESTED) == 0;
}

rom_file& rom_file::operator=(rom_file&& other) noexcept {
  if (this != &other) {
    if (block_ != nullptr) ops_.release(ops_.context, block_);
    ops_ = other.ops_;
    block_ = other.block_;
    image_ = other.image_;
    other.block_ = nullptr;
    other.image_ = rom_image{};
  }
  return *this;
}

// The block is released from its first byte, whatever the image start.
rom_file::~rom_file() {
  if (block_ != nullptr) ops_.release(ops_.context, block_);
}

failure_message check_file_length(uint64_t length, reason_text* reason) {
  if (length == UINT64_MAX) {
    set_reason(reason, "its length cannot be told");
    return "File too big";
  }
  if (length > MAX_FILE_SIZE) {
    set_reason(reason, "%s, more than the %s that an image may have", byte_count(length).text,
               grouped(MAX_FILE_SIZE).text);
    return "File too big";
  }
  if (length < TREE_OFFSET) {
    set_reason(reason, "%s, fewer than the %s that an image must have", byte_count(length).text,
               grouped(TREE_OFFSET).text);
    return "File too short";
  }
  return nullptr;
}

// The title field of the SNES header must begin "MORV" or "Morv", either in a
// bare image or 512 bytes further on, behind a copier header. The bare image
// is tried first. Both places lie inside any file that passed the length test.
failure_message check_rom_title(const uint8_t* buffer, uint32_t file_length, rom_image* image,
                                reason_text* reason) {
  uint32_t start;
  if (title_accepted(buffer + TITLE_OFFSET)) {
    start = 0;
  } else if (title_accepted(buffer + COPIER_HEADER_SIZE + TITLE_OFFSET)) {
    start = COPIER_HEADER_SIZE;
  } else {
    set_reason(reason, "no \"MORV\" or \"Morv\" title at 0x7FC0, bare or behind a copier header");
    return "Bad ROM";
  }
  image->buffer = buffer;
  image->start = start;
  image->length = file_length - start;
  return nullptr;
}

// Open, measure, read whole, close; only then look at the bytes. What is held
// on a failure path goes with the scope: only the message goes back.
failure_message load_rom_image(const char* path, rom_file* file, reason_text* reason,
                               file_ops ops) {
  open_stream stream(ops, ops.open(ops.context, path));
  if (stream.file == nullptr) {
    set_reason(reason, "%s", strerror(errno));
    return "File open error";
  }
  uint64_t length = UINT64_MAX;
  switch (ops.measure(ops.context, stream.file, &length)) {
    case file_kind::directory:
      set_reason(reason, "%s", strerror(EISDIR));
      return "File open error";
    case file_kind::other:
      set_reason(reason,
                 "not a regular file, so its length cannot be told; give the path of the image "
                 "file");
      return "File too big";
    case file_kind::regular:
      break;
  }
  failure_message message = check_file_length(length, reason);
  if (message != nullptr) return message;

  const auto size = static_cast<size_t>(length);  // at most MAX_FILE_SIZE now
  rom_file loaded;
  loaded.ops_ = ops;
  loaded.block_ = static_cast<uint8_t*>(ops.allocate(ops.context, size));
  if (loaded.block_ == nullptr) {
    set_reason(reason, "no memory for a buffer of %s", byte_count(length).text);
    return "Memory error";
  }
  errno = 0;
  size_t got = ops.read(ops.context, loaded.block_, size, stream.file);
  if (got != size) {
    if (errno != 0) {
      set_reason(reason, "read %s of its %s: %s", grouped(got).text, byte_count(length).text,
                 strerror(errno));
    } else {
      set_reason(reason, "read %s of its %s, then it ended", grouped(got).text,
                 byte_count(length).text);
    }
    return "File read error";
  }
  if (stream.close() != 0) {
    set_reason(reason, "closing it failed: %s", strerror(errno));
    return "File close error";
  }
  message = check_rom_title(loaded.block_, static_cast<uint32_t>(length), &loaded.image_, reason);
  if (message != nullptr) return message;
  *file = std::move(loaded);
  return nullptr;
}
