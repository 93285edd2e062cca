// Preloaded into the builder by tests (LD_PRELOAD) to make its file calls
// fail or wait the way a failing disk or a slow one would, as
// $KESTRIX_FAULT says (a comma-separated list):
//   slow_fsync   fsync waits ten seconds, or until a signal comes
//   pause_fsync  fsync waits one second, whatever comes
//   appear       a file appears at the name just before the new file is
//                put there (another program's, written meanwhile)
//   fail_fsync   fsync fails with EIO
//   fail_close   closing the builder's new file fails with EIO
//   fail_rename  putting the new file in place fails with EIO
//   no_tmpfile   the file system makes no unnamed files (O_TMPFILE), so the
//                builder's new file has a name (".kestrix-*") throughout
//   full_stdout  standard output's disk has room for $KESTRIX_FAULT_ROOM
//                bytes, then is full (ENOSPC)
// Both open and open64 are replaced below, so neither may be the other.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool fault(const char* name) {
  const char* wanted = getenv("KESTRIX_FAULT");
  if (wanted == nullptr) return false;
  size_t n = strlen(name);
  for (const char* p = strstr(wanted, name); p != nullptr; p = strstr(p + 1, name)) {
    if ((p == wanted || p[-1] == ',') && (p[n] == '\0' || p[n] == ',')) return true;
  }
  return false;
}

// True when `fd` is the builder's new file, by its name: ".kestrix-*", or
// an unnamed file, which /proc shows as "#123 (deleted)".
bool is_new_file(int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  const char* name = strrchr(path, '/');
  return name != nullptr &&
         (strncmp(name + 1, ".kestrix-", 9) == 0 || (name[1] == '#' && strstr(name, "(deleted)")));
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  if (fault("slow_fsync")) {
    sleep(10);
    return 0;
  }
  if (fault("pause_fsync")) {
    for (unsigned left = 1; left > 0;) left = sleep(left);
  }
  if (fault("fail_fsync")) {
    errno = EIO;
    return -1;
  }
  return real<int (*)(int)>("fsync")(fd);
}

extern "C" int close(int fd) {
  bool fail = fault("fail_close") && is_new_file(fd);
  int result = real<int (*)(int)>("close")(fd);
  if (!fail) return result;
  errno = EIO;
  return -1;
}

extern "C" int rename(const char* from, const char* to) {
  if (fault("fail_rename")) {
    errno = EIO;
    return -1;
  }
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}

// Both names: the builder is built with 64-bit file offsets.
int open_with(const char* name, const char* path, int flags, va_list args) {
  mode_t mode = (flags & (O_CREAT | __O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
  if (fault("no_tmpfile") && (flags & __O_TMPFILE) == __O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return real<int (*)(const char*, int, mode_t)>(name)(path, flags, mode);
}

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int fd = open_with("open", path, flags, args);
  va_end(args);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int fd = open_with("open64", path, flags, args);
  va_end(args);
  return fd;
}

// The name taken, as another program would take it, just before the
// builder puts its new file there.
void appear(const char* to) {
  if (!fault("appear")) return;
  FILE* f = fopen(to, "wbx");
  if (f == nullptr) return;
  fputs("another program's", f);
  fclose(f);
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  appear(to);
  return real<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir,
                                                                          to, flags);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned flags) {
  appear(to);
  return real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
      from_dir, from, to_dir, to, flags);
}

// The C library writes a stream's buffer with calls of its own, which no
// preloaded write() sees: for full_stdout, standard output becomes a
// stream of this library's over descriptor 1 (buffered as the C library
// buffers any stream), whose writes stop where the room ends.
namespace {

size_t stdout_room = 0;

ssize_t write_into_room(void*, const char* bytes, size_t size) {
  size_t n = size < stdout_room ? size : stdout_room;
  for (size_t done = 0; done < n;) {
    ssize_t w = write(1, bytes + done, n - done);
    if (w <= 0) return -1;
    done += static_cast<size_t>(w);
  }
  stdout_room -= n;
  if (n == size) return static_cast<ssize_t>(size);
  errno = ENOSPC;
  return -1;
}

__attribute__((constructor)) void fill_stdout() {
  if (!fault("full_stdout")) return;
  const char* room = getenv("KESTRIX_FAULT_ROOM");
  stdout_room = room != nullptr ? strtoull(room, nullptr, 10) : 0;
  cookie_io_functions_t io{};
  io.write = write_into_room;
  FILE* full = fopencookie(nullptr, "w", io);
  if (full != nullptr) stdout = full;
}

}  // namespace
