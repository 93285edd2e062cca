// The file calls on POSIX systems (Linux, the BSDs, macOS).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/file_system.h"

namespace file_system {

namespace {

void copy_stat(const struct stat& st, identity* id) {
  id->exists = true;
  id->regular = S_ISREG(st.st_mode);
  id->directory = S_ISDIR(st.st_mode);
  id->device = static_cast<uint64_t>(st.st_dev);
  id->index = static_cast<uint64_t>(st.st_ino);
  id->mode = static_cast<uint32_t>(st.st_mode);
  id->owner = static_cast<uint32_t>(st.st_uid);
  id->group = static_cast<uint32_t>(st.st_gid);
}

}  // namespace

// What `path` names, through links; `exists` false when nothing is there.
bool identify(const std::string& path, identity* id, std::string* error) {
  *id = identity{};
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *error = with_system_reason("cannot look at", path);
    return false;
  }
  copy_stat(st, id);
  return true;
}

bool identify_stdin(identity* id) {
  *id = identity{};
  struct stat st;
  if (fstat(0, &st) != 0) return false;
  copy_stat(st, id);
  return true;
}

const char* kind_name(const identity& id) {
  const auto mode = static_cast<mode_t>(id.mode);
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// The file that `path` names once its symbolic links are followed, so that
// the link's target is replaced and the link stays a link.
bool resolve_links(const std::string& path, std::string* target, std::string* error) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    *target = path;
    return true;
  }
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) == nullptr) {
    *error = with_system_reason("cannot follow the symbolic link", path);
    return false;
  }
  *target = real;
  return true;
}

FILE* open_for_reading(const std::string& path) { return fopen(path.c_str(), "rb"); }
void binary_stdout() {}

std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

namespace {

// The mode a new file gets: the replaced file's (and, as root, its owner),
// or what the umask leaves of 0666.
void set_mode(int fd, const identity& old) {
  if (old.exists) {
    if (geteuid() == 0 &&
        fchown(fd, static_cast<uid_t>(old.owner), static_cast<gid_t>(old.group)) != 0) {
      // Keeping the owner is a courtesy; the mode below still holds.
    }
    fchmod(fd, static_cast<mode_t>(old.mode & 07777));
    return;
  }
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
}

}  // namespace

// Opens the new file. On Linux it has no name at all until it is complete
// (O_TMPFILE), so that nothing, not even SIGKILL, can leave part of it
// behind; elsewhere, or on a file system without that, it gets a name that
// the handler is told before the file can exist under it. *name is empty
// for an unnamed file.
int create_new(const std::string& folder, const identity& old, std::string* name, int* slot) {
  name->clear();
  int fd = -1;
#ifdef O_TMPFILE
  fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    set_mode(fd, old);
    return fd;
  }
#endif
  fd = create_named(
      folder, "/",
      [](const std::string& path) {
        return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      },
      name, slot);
  if (fd >= 0) set_mode(fd, old);
  return fd;
}
bool write_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return fsync(fd) == 0 || errno == EINVAL;  // EINVAL: a file system that cannot sync
}

bool close_file(int fd) { return close(fd) == 0; }
bool close_copy(int fd) { return close_file(dup(fd)); }

namespace {

// Puts the named new file in place; without `replace`, only where no file
// is: a file that appeared since the check is kept, and the put fails with
// EEXIST.
bool place(const std::string& from, const std::string& to, bool replace) {
  if (replace) return rename(from.c_str(), to.c_str()) == 0;
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

#ifdef O_TMPFILE
// Gives the unnamed new file `fd` the name `to`: at once where no file may
// be replaced (linkat refuses an existing name), or under a tracked name of
// its own that is then renamed over the old file.
bool place_unnamed(int fd, const std::string& folder, const std::string& to, bool replace) {
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (!replace) return linkat(AT_FDCWD, self, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
  for (int attempt = 0; attempt < 100; attempt++) {
    std::string name = new_name(folder, "/");
    int slot = track(name);
    if (linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      bool renamed = rename(name.c_str(), to.c_str()) == 0;
      int saved = errno;
      if (!renamed) unlink(name.c_str());
      untrack(slot);
      errno = saved;
      return renamed;
    }
    int saved = errno;
    untrack(slot);
    if (saved != EEXIST) {
      errno = saved;
      return false;
    }
  }
  return false;
}
#endif

}  // namespace

bool place_new(int fd, const std::string& name, const std::string& folder, const std::string& to,
               bool replace) {
#ifdef O_TMPFILE
  if (name.empty()) return place_unnamed(fd, folder, to, replace);
#else
  (void)fd;
  (void)folder;
#endif
  return place(name, to, replace);
}

void remove_file(const std::string& path) { unlink(path.c_str()); }
void remove_tracked(const char* name) { unlink(name); }  // unlink, as a signal handler may

// Each of these ends a run by default, and the new file must go with it;
// one that the caller ignores (nohup) stays ignored.
void install_cleanup() {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction act;
    memset(&act, 0, sizeof act);
    act.sa_handler = remove_temporary_on_signal;
    sigemptyset(&act.sa_mask);
    sigaction(s, &act, nullptr);
  }
}

}  // namespace file_system
