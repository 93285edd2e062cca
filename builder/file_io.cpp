#include "file_io.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "platform.h"  // wide_path

namespace {

std::string reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + strerror(errno);
}

#ifdef _WIN32
std::wstring wide(const std::string& path) { return wide_path(path.c_str()); }
FILE* open_for_reading(const std::string& path) { return _wfopen(wide(path).c_str(), L"rb"); }
FILE* create_new(const std::string& path) {
  int fd =
      _wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  return fd < 0 ? nullptr : _fdopen(fd, "wb");
}
bool replace(const std::string& from, const std::string& to) {
  if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  errno = EACCES;
  return false;
}
void remove_file(const std::string& path) { _wremove(wide(path).c_str()); }
int process_id() { return _getpid(); }
void binary_stdout() { _setmode(_fileno(stdout), _O_BINARY); }
#else
FILE* open_for_reading(const std::string& path) { return fopen(path.c_str(), "rb"); }
FILE* create_new(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return fd < 0 ? nullptr : fdopen(fd, "wb");
}
bool replace(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}
void remove_file(const std::string& path) { remove(path.c_str()); }
int process_id() { return static_cast<int>(getpid()); }
void binary_stdout() {}
#endif

bool write_stream(FILE* f, const std::vector<uint8_t>& bytes) {
  bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fflush(f) == 0 && ok && !ferror(f);
}

}  // namespace

bool read_file(const std::string& path, std::string* bytes, std::string* error) {
  bool std_in = path == "-";
  FILE* f = std_in ? stdin : open_for_reading(path);
  if (f == nullptr) {
    *error = reason("cannot open", path);
    return false;
  }
  bytes->clear();
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes->append(chunk, n);
  bool ok = !ferror(f);
  if (!ok) *error = reason("cannot read", path);
  if (!std_in) fclose(f);
  return ok;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  if (path == "-") {
    binary_stdout();
    if (write_stream(stdout, bytes)) return true;
    *error = reason("cannot write", "standard output");
    return false;
  }
  static std::atomic<unsigned> serial{0};
  std::string temporary =
      path + ".tmp-" + std::to_string(process_id()) + "-" + std::to_string(serial++);
  FILE* f = create_new(temporary);
  if (f == nullptr) {
    *error = reason("cannot create", temporary);
    return false;
  }
  bool written = write_stream(f, bytes);
  int saved = errno;
  bool closed = fclose(f) == 0;
  if (!written) errno = saved;
  if (written && closed && replace(temporary, path)) return true;
  *error = reason("cannot write", path);
  remove_file(temporary);
  return false;
}
