#include "cli/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>

#include <climits>
#include <cstdlib>
#endif

#include "messages.h"
#include "platform.h"  // wide_path

namespace {

std::string with_system_reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + strerror(errno);
}

// The names of the new files while they are being written, so that a
// signal can take them away: fixed buffers, since the handler may use
// nothing else. A slot's name is set before the file can exist under it.
constexpr int SLOTS = 2;
volatile sig_atomic_t slot_used[SLOTS] = {0, 0};
char slot_name[SLOTS][4096];

// Tells the handler a name; -1 when the name is too long to hold (the
// file is then made unnamed or not at all).
int track(const std::string& name) {
  if (name.size() >= sizeof slot_name[0]) return -1;
  for (int i = 0; i < SLOTS; i++) {
    if (slot_used[i]) continue;
    memcpy(slot_name[i], name.c_str(), name.size() + 1);
    slot_used[i] = 1;
    return i;
  }
  return -1;
}
void untrack(int slot) {
  if (slot >= 0) slot_used[slot] = 0;
}

unsigned long process_id();

// A short name of its own for a new file in `folder`: ".kestrix-" and six
// letters and digits, different on every call.
std::string new_name(const std::string& folder, const char* separator) {
  static unsigned long serial = 0;
  const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned long n = (static_cast<unsigned long>(time(nullptr)) * 2654435761ul) ^
                    (static_cast<unsigned long>(process_id()) << 16) ^ (++serial * 40503ul);
  std::string name = folder + separator + ".kestrix-";
  for (int i = 0; i < 6; i++, n /= 62) name += letters[n % 62];
  return name;
}

// Each of these ends a run by default; the new file must go with it.
const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM,
#ifndef _WIN32
                               SIGHUP
#endif
};

void remove_temporary_on_signal(int signal_number);

// Opens a new file under a name of its own in `folder`, told to the signal
// handler before the file can exist under it. `open_new` opens a path
// only if nothing is there (failing with EEXIST otherwise).
template <typename Open>
int create_named(const std::string& folder, const char* separator, Open open_new, std::string* name,
                 int* slot) {
  for (int attempt = 0; attempt < 100; attempt++) {
    *name = new_name(folder, separator);
    *slot = track(*name);
    int fd = open_new(*name);
    if (fd >= 0) return fd;
    int saved = errno;
    untrack(*slot);
    *slot = -1;
    if (saved != EEXIST) {
      errno = saved;
      return -1;
    }
  }
  return -1;
}

#ifdef _WIN32

std::wstring wide(const std::string& path) { return wide_path(path.c_str()); }

// What a path names, by volume and file index (Windows has no inodes).
struct identity {
  bool exists = false;
  bool regular = false, directory = false;
  DWORD volume = 0, high = 0, low = 0;
  bool same(const identity& o) const {
    return exists && o.exists && volume == o.volume && high == o.high && low == o.low;
  }
};

bool identify(const std::string& path, identity* id, std::string* error) {
  *id = identity{};
  HANDLE h = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return true;
    *error = "cannot look at " + path + ": Windows error " + std::to_string(e);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool got = GetFileInformationByHandle(h, &info) != 0;
  DWORD type = GetFileType(h);
  CloseHandle(h);
  id->exists = true;
  if (got) {
    id->directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    id->regular = type == FILE_TYPE_DISK && !id->directory;
    id->volume = info.dwVolumeSerialNumber;
    id->high = info.nFileIndexHigh;
    id->low = info.nFileIndexLow;
  }
  return true;
}

bool identify_stdin(identity* id) {
  *id = identity{};
  BY_HANDLE_FILE_INFORMATION info;
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) return false;
  id->exists = id->regular = true;
  id->volume = info.dwVolumeSerialNumber;
  id->high = info.nFileIndexHigh;
  id->low = info.nFileIndexLow;
  return true;
}

const char* kind_name(const identity&) { return "not a regular file (a device or a pipe)"; }

// No links to follow here: MoveFileEx replaces what the name names.
bool resolve_links(const std::string& path, std::string* target, std::string*) {
  *target = path;
  return true;
}

FILE* open_for_reading(const std::string& path) { return _wfopen(wide(path).c_str(), L"rb"); }
void binary_stdout() { _setmode(_fileno(stdout), _O_BINARY); }

std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

unsigned long process_id() { return static_cast<unsigned long>(_getpid()); }

// Opens the new file under a name told to the handler first.
int create_new(const std::string& folder, const identity&, std::string* name, int* slot) {
  return create_named(
      folder, "\\",
      [](const std::string& path) {
        return _wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                      _S_IREAD | _S_IWRITE);
      },
      name, slot);
}
bool write_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    size_t chunk = bytes.size() - done < 0x40000000 ? bytes.size() - done : 0x40000000;
    int n = _write(fd, bytes.data() + done, static_cast<unsigned>(chunk));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return _commit(fd) == 0;
}

bool close_file(int fd) { return _close(fd) == 0; }

// Windows' reason as the errno that says the same, for strerror.
int errno_of(DWORD e) {
  switch (e) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return EIO;
  }
}

// Puts the new file in place; without `replace`, only where no file is.
bool place(const std::string& from, const std::string& to, bool replace) {
  DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), flags)) return true;
  errno = errno_of(GetLastError());
  return false;
}

void remove_file(const std::string& path) { _wremove(wide(path).c_str()); }

void install_cleanup() {
  for (int s : CLEANUP_SIGNALS) signal(s, remove_temporary_on_signal);
}

#else

struct identity {
  bool exists = false;
  bool regular = false, directory = false;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  bool same(const identity& o) const {
    return exists && o.exists && device == o.device && inode == o.inode;
  }
};

void copy_stat(const struct stat& st, identity* id) {
  id->exists = true;
  id->regular = S_ISREG(st.st_mode);
  id->directory = S_ISDIR(st.st_mode);
  id->device = st.st_dev;
  id->inode = st.st_ino;
  id->mode = st.st_mode;
  id->owner = st.st_uid;
  id->group = st.st_gid;
}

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
  if (S_ISCHR(id.mode)) return "a character device";
  if (S_ISBLK(id.mode)) return "a block device";
  if (S_ISFIFO(id.mode)) return "a FIFO";
  if (S_ISSOCK(id.mode)) return "a socket";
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

// The mode a new file gets: the replaced file's (and, as root, its owner),
// or what the umask leaves of 0666.
void set_mode(int fd, const identity& old) {
  if (old.exists) {
    if (geteuid() == 0 && fchown(fd, old.owner, old.group) != 0) {
      // Keeping the owner is a courtesy; the mode below still holds.
    }
    fchmod(fd, old.mode & 07777);
    return;
  }
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
}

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

void remove_file(const std::string& path) { unlink(path.c_str()); }

// Signals that the caller ignores (nohup) stay ignored.
void install_cleanup() {
  for (int s : CLEANUP_SIGNALS) {
    struct sigaction old;
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction act;
    memset(&act, 0, sizeof act);
    act.sa_handler = remove_temporary_on_signal;
    sigemptyset(&act.sa_mask);
    sigaction(s, &act, nullptr);
  }
}

#endif

void remove_temporary_on_signal(int signal_number) {
  for (int i = 0; i < SLOTS; i++) {
    if (!slot_used[i]) continue;
#ifdef _WIN32
    remove(slot_name[i]);
#else
    unlink(slot_name[i]);
#endif
  }
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// One output from its creation to its place: removed, and its name given
// back, when the write fails, however it fails, an exception included.
struct new_file {
  std::string path, target, folder;
  identity now;
  bool replace = false;
  std::string name;  // empty while the file has none (O_TMPFILE)
  int fd = -1, slot = -1;
  bool placed = false;
  new_file() = default;
  new_file(const new_file&) = delete;
  new_file& operator=(const new_file&) = delete;
  ~new_file() {
    if (fd >= 0) close_file(fd);
    if (!placed && !name.empty()) remove_file(name);
    untrack(slot);
  }
};
bool is_input(const identity& output, const write_rules& rules, std::string* what) {
  for (size_t i = 0; i < rules.inputs.size(); i++) {
    identity input;
    std::string ignored;
    bool known = rules.inputs[i] == "-" ? identify_stdin(&input)
                                        : identify(rules.inputs[i], &input, &ignored);
    if (known && output.same(input)) {
      *what = i < rules.purposes.size() ? rules.purposes[i] : "a file being read";
      return true;
    }
  }
  return false;
}

// check_output's work, handing back what the write needs: the file to
// replace (links followed) and what is there now.
bool check_target(const std::string& path, const write_rules& rules, std::string* target,
                  identity* now, std::string* error) {
  if (!resolve_links(path, target, error) || !identify(*target, now, error)) return false;
  if (!now->exists) return true;
  if (now->directory) {
    *error = path + " is a directory; give the path of the file to write";
    return false;
  }
  std::string what;
  if (is_input(*now, rules, &what)) {
    *error = path + " is " + what + " (the same file): it is never written over; give another name";
    return false;
  }
  if (!now->regular) {
    *error = path + " is " + kind_name(*now) +
             ", not a file to write an image into: refused (\"-\" writes standard output)";
    return false;
  }
  if (!rules.replace) {
    *error = path + " exists; add --force (-f) to replace it";
    return false;
  }
  return true;
}

}  // namespace

bool read_file(const std::string& path, size_t max_bytes, std::string* bytes, std::string* error) {
  bool std_in = path == "-";
  std::string name = std_in ? "standard input" : path;
  FILE* f = std_in ? stdin : open_for_reading(path);
  if (f == nullptr) {
    *error = with_system_reason("cannot open", name);
    return false;
  }
  bytes->clear();
  // A file's length is known ahead: one block of it, not a string that
  // doubles (and copies itself) as it grows.
  struct stat st;
  if (!std_in && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) <= max_bytes) {
    bytes->reserve(static_cast<size_t>(st.st_size));
  }
  char chunk[65536];
  size_t n;
  bool ok = true;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
    if (bytes->size() + n > max_bytes) {
      *error = name + " is longer than " + byte_count(max_bytes).text +
               ", more than any image could hold as a script";
      ok = false;
      break;
    }
    bytes->append(chunk, n);
  }
  if (ok && ferror(f)) {
    *error = with_system_reason("cannot read", name);
    ok = false;
  }
  if (!std_in) fclose(f);
  return ok;
}

bool check_output(const std::string& path, const write_rules& rules, std::string* error) {
  if (path == "-") return true;
  std::string target;
  identity now;
  return check_target(path, rules, &target, &now, error);
}

namespace {

bool write_stdout(const std::vector<uint8_t>& bytes, std::string* error) {
  binary_stdout();
  bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  if (fflush(stdout) == 0 && ok && !ferror(stdout)) return true;
  *error = with_system_reason("cannot write", "standard output");
  return false;
}

// Creates, writes and flushes one output's new file; it is not in place yet.
bool write_new(const output_file& o, new_file* f, std::string* error) {
  f->path = o.path;
  f->replace = o.rules.replace;
  if (!check_target(o.path, o.rules, &f->target, &f->now, error)) return false;
  f->folder = folder_of(f->target);
  f->fd = create_new(f->folder, f->now, &f->name, &f->slot);
  if (f->fd < 0) {
    *error = with_system_reason("cannot create a new file in", f->folder);
    return false;
  }
  bool written = write_all(f->fd, *o.bytes);
  if (written && f->name.empty()) {
    // The unnamed file stays open to be given its name; a close of a copy
    // of its descriptor reports what a close would (a network file system
    // says a failed write only then).
    written = close_file(dup(f->fd));
  } else if (written) {
    written = close_file(f->fd);
    f->fd = -1;
  }
  if (!written) {
    *error = with_system_reason("cannot write", o.path);
    return false;
  }
  return true;
}

bool put_in_place(new_file* f, std::string* error) {
  bool placed;
#ifdef O_TMPFILE
  if (f->name.empty()) {
    placed = place_unnamed(f->fd, f->folder, f->target, f->replace);
  } else
#endif
  {
    placed = place(f->name, f->target, f->replace);
  }
  if (!placed) {
    *error = errno == EEXIST ? f->path + " appeared while the new file was written: it is kept; " +
                                   "add --force (-f) to replace it"
                             : with_system_reason("cannot put the new file in place of", f->path);
    return false;
  }
  f->placed = true;
  return true;
}

}  // namespace

bool write_files(const std::vector<output_file>& outputs, std::string* error) {
  static bool installed = false;
  if (!installed) install_cleanup();
  installed = true;
  std::vector<new_file> files(outputs.size());
  for (size_t i = 0; i < outputs.size(); i++) {
    if (outputs[i].path != "-" && !write_new(outputs[i], &files[i], error)) return false;
  }
  for (size_t i = 0; i < outputs.size(); i++) {
    if (outputs[i].path == "-" && !write_stdout(*outputs[i].bytes, error)) return false;
  }
  for (size_t i = 0; i < outputs.size(); i++) {
    if (outputs[i].path != "-" && !put_in_place(&files[i], error)) return false;
  }
  return true;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes,
                const write_rules& rules, std::string* error) {
  return write_files({{path, &bytes, rules}}, error);
}

bool write_scratch_file(const std::string& path, const std::vector<uint8_t>& bytes,
                        std::string* error) {
  write_rules anything;
  anything.replace = true;
  return write_file(path, bytes, anything, error);
}
