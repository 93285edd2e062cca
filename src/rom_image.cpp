#include "rom_image.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The file system as it is. The length comes from the open file, never from
// reading it, and stays a 64-bit count so that a file of 4 GiB and more
// cannot wrap into the window. Only a regular file has a length that can be
// told that way: a pipe, a FIFO or a device reports 0 or nothing useful.
class platform_ops final : public file_ops {
 public:
  FILE* open(const char* path) override;
  file_kind kind(FILE* file, uint64_t* length) override;
  void* allocate(size_t size) override { return malloc(size); }
  void release(void* block) override { free(block); }
  size_t read(void* buffer, size_t size, FILE* file) override {
    size_t got = fread(buffer, 1, size, file);
    if (got != size && !ferror(file)) errno = 0;  // the file ended early
    return got;
  }
  int close(FILE* file) override { return fclose(file); }
};

#ifdef _WIN32

// The path comes as UTF-8 (the entry point takes the wide command line), so
// names outside the ANSI code page open through the wide calls.
FILE* platform_ops::open(const char* path) {
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (size <= 0) {
    errno = ENOENT;
    return nullptr;
  }
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, &wide[0], size);
  return _wfopen(wide.c_str(), L"rb");
}

file_kind platform_ops::kind(FILE* file, uint64_t* length) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (GetFileType(handle) != FILE_TYPE_DISK) return file_kind::other;
  struct _stat64 st;
  if (_fstat64(_fileno(file), &st) == 0 && (st.st_mode & _S_IFDIR) != 0) {
    return file_kind::directory;
  }
  long long n = _filelengthi64(_fileno(file));
  *length = n < 0 ? UINT64_MAX : static_cast<uint64_t>(n);
  return file_kind::regular;
}

#else

// O_NONBLOCK: opening a FIFO that no process writes would otherwise wait
// for a writer forever. Nothing is read before the kind is known.
FILE* platform_ops::open(const char* path) {
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

file_kind platform_ops::kind(FILE* file, uint64_t* length) {
  int fd = fileno(file);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *length = UINT64_MAX;
    return file_kind::regular;  // told as "cannot be told" by the length test
  }
  if (S_ISDIR(st.st_mode)) return file_kind::directory;
  if (!S_ISREG(st.st_mode)) return file_kind::other;
  *length = st.st_size < 0 ? UINT64_MAX : static_cast<uint64_t>(st.st_size);
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);  // plain reads from here on
  return file_kind::regular;
}

#endif

// The open file while the loader works: closed quietly on a failure path,
// or by close(), whose result the loader reports.
struct open_stream {
  file_ops& ops;
  FILE* file;
  open_stream(file_ops& o, FILE* f) : ops(o), file(f) {}
  open_stream(const open_stream&) = delete;
  open_stream& operator=(const open_stream&) = delete;
  ~open_stream() {
    if (file != nullptr) ops.close(file);
  }
  int close() {
    FILE* f = file;
    file = nullptr;
    return ops.close(f);
  }
};

bool title_at(const uint8_t* buffer, uint32_t index) {
  return memcmp(buffer + index, "MORV", TITLE_TESTED) == 0 ||
         memcmp(buffer + index, "Morv", TITLE_TESTED) == 0;
}

std::string bytes(uint64_t n) { return grouped(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

file_ops& platform_file_ops() {
  static platform_ops ops;
  return ops;
}

rom_file& rom_file::operator=(rom_file&& other) noexcept {
  if (this != &other) {
    if (block_ != nullptr) ops_->release(block_);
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
  if (block_ != nullptr) ops_->release(block_);
}

std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

const char* check_file_length(uint64_t length, std::string* reason) {
  if (length == UINT64_MAX) {
    *reason = "its length cannot be told";
    return "File too big";
  }
  if (length > MAX_FILE_SIZE) {
    *reason =
        bytes(length) + ", more than the " + grouped(MAX_FILE_SIZE) + " that an image may have";
    return "File too big";
  }
  if (length < TREE_OFFSET) {
    *reason =
        bytes(length) + ", fewer than the " + grouped(TREE_OFFSET) + " that an image must have";
    return "File too short";
  }
  return nullptr;
}

// The title field of the SNES header must begin "MORV" or "Morv", either in a
// bare image or 512 bytes further on, behind a copier header. The bare image
// is tried first. Both places lie inside any file that passed the length test.
const char* check_rom_title(const uint8_t* buffer, uint32_t file_length, rom_image* image,
                            std::string* reason) {
  uint32_t start;
  if (title_at(buffer, TITLE_OFFSET)) {
    start = 0;
  } else if (title_at(buffer, COPIER_HEADER_SIZE + TITLE_OFFSET)) {
    start = COPIER_HEADER_SIZE;
  } else {
    *reason = "no \"MORV\" or \"Morv\" title at 0x7FC0, bare or behind a copier header";
    return "Bad ROM";
  }
  image->buffer = buffer;
  image->start = start;
  image->length = file_length - start;
  return nullptr;
}

// Open, measure, read whole, close; only then look at the bytes. What is held
// on a failure path goes with the scope: only the message goes back.
const char* load_rom_image(const char* path, rom_file* file, std::string* reason, file_ops& ops) {
  open_stream stream(ops, ops.open(path));
  if (stream.file == nullptr) {
    *reason = strerror(errno);
    return "File open error";
  }
  uint64_t length = UINT64_MAX;
  switch (ops.kind(stream.file, &length)) {
    case file_kind::directory:
      *reason = strerror(EISDIR);
      return "File open error";
    case file_kind::other:
      *reason = "not a regular file, so its length cannot be told; give the path of the image file";
      return "File too big";
    case file_kind::regular:
      break;
  }
  const char* message = check_file_length(length, reason);
  if (message != nullptr) return message;

  const auto size = static_cast<size_t>(length);  // at most MAX_FILE_SIZE now
  rom_file loaded;
  loaded.ops_ = &ops;
  loaded.block_ = static_cast<uint8_t*>(ops.allocate(size));
  if (loaded.block_ == nullptr) {
    *reason = "no memory for a buffer of " + bytes(length);
    return "Memory error";
  }
  errno = 0;
  size_t got = ops.read(loaded.block_, size, stream.file);
  if (got != size) {
    *reason = "read " + grouped(got) + " of its " + bytes(length) +
              (errno != 0 ? std::string(": ") + strerror(errno) : ", then it ended");
    return "File read error";
  }
  if (stream.close() != 0) {
    *reason = std::string("closing it failed: ") + strerror(errno);
    return "File close error";
  }
  message = check_rom_title(loaded.block_, static_cast<uint32_t>(length), &loaded.image_, reason);
  if (message != nullptr) return message;
  *file = std::move(loaded);
  return nullptr;
}
