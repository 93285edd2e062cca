#include "platform.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
// shellapi.h needs windows.h before it.
#include <shellapi.h>

#include <vector>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The length comes from the open file, never from reading it, and stays a
// 64-bit count so that a file of 4 GiB and more cannot wrap into the window.
// Only a regular file has a length that can be told that way: a pipe, a FIFO
// or a device reports 0 or nothing useful.
FILE* platform_open(void*, const char* path);
file_kind platform_measure(void*, FILE* file, uint64_t* length);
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
// names outside the ANSI code page open through the wide calls. Windows
// refuses to open a directory with "Permission denied"; say what it is.
FILE* platform_open(void*, const char* path) {
  std::wstring wide = wide_path(path);
  if (wide.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  FILE* file = _wfopen(wide.c_str(), L"rb");
  if (file == nullptr && errno == EACCES) {
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      errno = EISDIR;
  }
  return file;
}

file_kind platform_measure(void*, FILE* file, uint64_t* length) {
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

file_kind platform_measure(void*, FILE* file, uint64_t* length) {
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

}  // namespace

const file_ops platform_file_ops = {nullptr,           platform_open,    platform_measure,
                                    platform_allocate, platform_release, platform_read,
                                    platform_close};

#ifdef _WIN32

void ignore_file_size_signal() {}

std::wstring wide_path(const char* path) {
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (size <= 1) return std::wstring();
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, &wide[0], size);
  wide.resize(static_cast<size_t>(size) - 1);  // the terminating NUL
  return wide;
}

namespace {

std::string utf8_of(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? static_cast<size_t>(size) : 1, '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

// The command line as typed, split by the rules the C runtime uses.
int typed_argument_count(const char** wildcard) {
  static std::string first_wildcard;
  *wildcard = nullptr;
  int count = 0;
  wchar_t** typed = CommandLineToArgvW(GetCommandLineW(), &count);
  if (typed == nullptr) return -1;
  for (int i = 1; i < count && *wildcard == nullptr; i++) {
    if (wcspbrk(typed[i], L"*?") != nullptr) {
      first_wildcard = utf8_of(typed[i]);
      *wildcard = first_wildcard.c_str();
    }
  }
  LocalFree(typed);
  return count - 1;
}

int utf8_main(int argc, wchar_t** argv, int (*run)(int, char**)) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; i++) args.push_back(utf8_of(argv[i]));
  std::vector<char*> utf8;
  for (std::string& arg : args) utf8.push_back(&arg[0]);
  utf8.push_back(nullptr);
  return run(argc, utf8.data());
}

#else

void ignore_file_size_signal() { signal(SIGXFSZ, SIG_IGN); }

int typed_argument_count(const char** wildcard) {
  *wildcard = nullptr;
  return -1;
}

#endif
