#include "rom_image.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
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
FILE* platform_open(void*, const char* path);
file_kind platform_kind(void*, FILE* file, uint64_t* length);
void* platform_allocate(void*, size_t size) { return malloc(size); }
void platform_release(void*, void* block) { free(block); }
size_t platform_read(void*, void* buffer, size_t size, FILE* file) {
  size_t got = fread(buffer, 1, size, file);
  if (got != size && !ferror(file)) errno = 0;  // the file ended early
  return got;
}
int platform_close(void*, FILE* file) { return fclose(file); }

#ifdef _WIN32

// The path comes as UTF-8 (the entry point takes the wide command line), so
// names outside the ANSI code page open through the wide calls.
FILE* platform_open(void*, const char* path) {
  std::wstring wide = wide_path(path);
  if (wide.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  return _wfopen(wide.c_str(), L"rb");
}

file_kind platform_kind(void*, FILE* file, uint64_t* length) {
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
FILE* platform_open(void*, const char* path) {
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

file_kind platform_kind(void*, FILE* file, uint64_t* length) {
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

// "1 byte", "950,272 bytes".
number_text bytes(uint64_t n) {
  number_text t = grouped(n);
  strcat(t.text, n == 1 ? " byte" : " bytes");  // 26 characters at most before it
  return t;
}

void append(reason_text* reason, const char* format, va_list args) {
  size_t used = strlen(reason->text);
  vsnprintf(reason->text + used, sizeof reason->text - used, format, args);
}

// The loader's reasons replace whatever the text held.
void say(reason_text* reason, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say(reason_text* reason, const char* format, ...) {
  reason->text[0] = '\0';
  va_list args;
  va_start(args, format);
  append(reason, format, args);
  va_end(args);
}

}  // namespace

void add_reason(reason_text* reason, const char* format, ...) {
  va_list args;
  va_start(args, format);
  append(reason, format, args);
  va_end(args);
}

bool title_accepted(const uint8_t* title) {
  return memcmp(title, "MORV", TITLE_TESTED) == 0 || memcmp(title, "Morv", TITLE_TESTED) == 0;
}

const file_ops platform_file_ops = {nullptr,           platform_open,    platform_kind,
                                    platform_allocate, platform_release, platform_read,
                                    platform_close};

rom_file& rom_file::operator=(rom_file&& other) noexcept {
  if (this != &other) {
    if (block_ != nullptr) ops_->release(ops_->context, block_);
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
  if (block_ != nullptr) ops_->release(ops_->context, block_);
}

#ifdef _WIN32
std::wstring wide_path(const char* path) {
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (size <= 1) return std::wstring();
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, &wide[0], size);
  wide.resize(static_cast<size_t>(size) - 1);  // the terminating NUL
  return wide;
}
#endif

number_text grouped(uint64_t n) {
  char digits[24];
  int count = snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(n));
  number_text t;
  char* p = t.text;
  for (int i = 0; i < count; i++) {
    if (i > 0 && (count - i) % 3 == 0) *p++ = ',';
    *p++ = digits[i];
  }
  *p = '\0';
  return t;
}

const char* check_file_length(uint64_t length, reason_text* reason) {
  if (length == UINT64_MAX) {
    say(reason, "its length cannot be told");
    return "File too big";
  }
  if (length > MAX_FILE_SIZE) {
    say(reason, "%s, more than the %s that an image may have", bytes(length).text,
        grouped(MAX_FILE_SIZE).text);
    return "File too big";
  }
  if (length < TREE_OFFSET) {
    say(reason, "%s, fewer than the %s that an image must have", bytes(length).text,
        grouped(TREE_OFFSET).text);
    return "File too short";
  }
  return nullptr;
}

// The title field of the SNES header must begin "MORV" or "Morv", either in a
// bare image or 512 bytes further on, behind a copier header. The bare image
// is tried first. Both places lie inside any file that passed the length test.
const char* check_rom_title(const uint8_t* buffer, uint32_t file_length, rom_image* image,
                            reason_text* reason) {
  uint32_t start;
  if (title_accepted(buffer + TITLE_OFFSET)) {
    start = 0;
  } else if (title_accepted(buffer + COPIER_HEADER_SIZE + TITLE_OFFSET)) {
    start = COPIER_HEADER_SIZE;
  } else {
    say(reason, "no \"MORV\" or \"Morv\" title at 0x7FC0, bare or behind a copier header");
    return "Bad ROM";
  }
  image->buffer = buffer;
  image->start = start;
  image->length = file_length - start;
  return nullptr;
}

// Open, measure, read whole, close; only then look at the bytes. What is held
// on a failure path goes with the scope: only the message goes back.
const char* load_rom_image(const char* path, rom_file* file, reason_text* reason,
                           const file_ops& ops) {
  open_stream stream(ops, ops.open(ops.context, path));
  if (stream.file == nullptr) {
    say(reason, "%s", strerror(errno));
    return "File open error";
  }
  uint64_t length = UINT64_MAX;
  switch (ops.kind(ops.context, stream.file, &length)) {
    case file_kind::directory:
      say(reason, "%s", strerror(EISDIR));
      return "File open error";
    case file_kind::other:
      say(reason,
          "not a regular file, so its length cannot be told; give the path of the image file");
      return "File too big";
    case file_kind::regular:
      break;
  }
  const char* message = check_file_length(length, reason);
  if (message != nullptr) return message;

  const auto size = static_cast<size_t>(length);  // at most MAX_FILE_SIZE now
  rom_file loaded;
  loaded.ops_ = &ops;
  loaded.block_ = static_cast<uint8_t*>(ops.allocate(ops.context, size));
  if (loaded.block_ == nullptr) {
    say(reason, "no memory for a buffer of %s", bytes(length).text);
    return "Memory error";
  }
  errno = 0;
  size_t got = ops.read(ops.context, loaded.block_, size, stream.file);
  if (got != size) {
    if (errno != 0) {
      say(reason, "read %s of its %s: %s", grouped(got).text, bytes(length).text, strerror(errno));
    } else {
      say(reason, "read %s of its %s, then it ended", grouped(got).text, bytes(length).text);
    }
    return "File read error";
  }
  if (stream.close() != 0) {
    say(reason, "closing it failed: %s", strerror(errno));
    return "File close error";
  }
  message = check_rom_title(loaded.block_, static_cast<uint32_t>(length), &loaded.image_, reason);
  if (message != nullptr) return message;
  *file = std::move(loaded);
  return nullptr;
}
