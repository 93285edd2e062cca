// Preloaded into the builder by tests (LD_PRELOAD) to make its file calls
// fail or wait the way a failing disk or a slow one would, as
// $KESTRIX_FAULT says:
//   slow_fsync   fsync waits ten seconds, or until a signal comes
//   fail_close   closing the builder's new file (".kestrix-*") fails with EIO
//   fail_rename  putting the new file in place fails with EIO
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool fault(const char* name) {
  const char* wanted = getenv("KESTRIX_FAULT");
  return wanted != nullptr && strcmp(wanted, name) == 0;
}

// True when `fd` is the builder's new file, by its name.
bool is_new_file(int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  const char* name = strrchr(path, '/');
  return name != nullptr && strncmp(name + 1, ".kestrix-", 9) == 0;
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
