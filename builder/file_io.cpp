/*
 * Reads whole files within a size limit, and writes whole files so that the old content stays in
 * place until the new is complete. A write to a named path is checked by check_target first, then
 * goes to a new file in the target's own folder, is flushed to disk, closed and renamed over the
 * target. Every failure on that way returns through temporary_file's destructor, which takes the
 * unfinished file away. The name is also kept in a global buffer, where the signal handler finds
 * it. The platform half, Windows or POSIX, supplies the same set of helpers to the shared code
 * below it.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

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

// Reads errno, so it must run before any other call that could change it.
std::string reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + strerror(errno);
}

// The new file while it is being written, so that a signal can take it
// away: a fixed buffer, since the handler may use nothing else.
volatile sig_atomic_t temporary_pending = 0;
// Valid only while temporary_pending is nonzero: track fills it before raising the flag, so the
// handler never meets half a name.
char temporary_name[4096];

// Each of these ends a run by default; the new file must go with it.
const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM,
#ifndef _WIN32
                               SIGHUP
#endif
};

void remove_temporary_on_signal(int signal_number);

#ifdef _WIN32

std::wstring wide(const std::string& path) { return wide_path(path.c_str()); }

// What a path names, by volume and file index (Windows has no inodes).
struct identity {
  bool exists = false;
  bool regular = false, directory = false;
  DWORD volume = 0, high = 0, low = 0;
  // Two paths that name nothing are never the same file, although their zeroed fields are equal.
  bool same(const identity& o) const {
    return exists && o.exists && volume == o.volume && high == o.high && low == o.low;
  }
};

bool identify(const std::string& path, identity* id, std::string* error) {
  *id = identity{};
  // Asks for the attributes alone and shares everything, so that a file in use elsewhere can still
  // be looked at. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory.
  HANDLE h = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    // A missing file is an answer, not a failure: true is returned with exists still false, and
    // check_target then lets a new file be made.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return true;
    *error = "cannot look at " + path + ": Windows error " + std::to_string(e);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool got = GetFileInformationByHandle(h, &info) != 0;
  DWORD type = GetFileType(h);
  CloseHandle(h);
  id->exists = true;
  // If the query fails, exists is true but regular and directory stay false, so check_target still
  // refuses the path.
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
  // A console or a pipe has no volume and index to compare, so only redirected disk files count as
  // a known input.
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
  // A slash at position 0 is kept, since cutting it would leave an empty folder: "/a" gives "/",
  // "x/a" gives "x", and a bare "a" gives ".".
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// A new file with a short name of its own in `folder`.
int create_temporary(const std::string& folder, const identity&, std::string* name) {
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; attempt++) {
    char leaf[32];
    snprintf(leaf, sizeof leaf, "\\~kx%08lx.tmp",
             static_cast<unsigned long>(GetTickCount() ^ (static_cast<unsigned>(_getpid()) << 12) ^
                                        (serial++ * 2654435761u)));
    *name = folder + leaf;
    int fd = _wopen(wide(*name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                    _S_IREAD | _S_IWRITE);
    // Only a name already taken is worth another attempt. Any other failure returns -1 at once,
    // with errno left for the caller's message.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool write_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // _write returns an int, so a piece is at most 1 GiB to keep the count positive: 2.5 GiB goes
    // out as 1, 1 and 0.5.
    size_t chunk = bytes.size() - done < 0x40000000 ? bytes.size() - done : 0x40000000;
    int n = _write(fd, bytes.data() + done, static_cast<unsigned>(chunk));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return _commit(fd) == 0;
}

bool close_file(int fd) { return _close(fd) == 0; }

bool replace(const std::string& from, const std::string& to) {
  if (MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  // MoveFileExW reports through GetLastError and not errno, which reason() reads; without this
  // line the message would give a stale cause.
  errno = EACCES;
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
  // Inode numbers are unique only within one file system, so the device must match too. Hard links
  // to one file compare as the same.
  bool same(const identity& o) const {
    return exists && o.exists && device == o.device && inode == o.inode;
  }
};

void fill(const struct stat& st, identity* id) {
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
    // Nothing there counts as success with exists false; any other failure of stat stops the
    // write.
    if (errno == ENOENT) return true;
    *error = reason("cannot look at", path);
    return false;
  }
  fill(st, id);
  return true;
}

bool identify_stdin(identity* id) {
  *id = identity{};
  struct stat st;
  if (fstat(0, &st) != 0) return false;
  fill(st, id);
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
  // A path that lstat cannot look at is handed on unchanged: if it is merely missing it will be
  // created, and other errors come up again in identify. A link whose target is missing does not
  // pass here, since realpath fails on it.
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    *target = path;
    return true;
  }
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) == nullptr) {
    *error = reason("cannot follow the symbolic link", path);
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

// A new file with a short name of its own in `folder`, with the mode of
// the file it replaces (and, as root, its owner), or the mode a new file
// gets.
int create_temporary(const std::string& folder, const identity& old, std::string* name) {
  std::string pattern = folder + "/.kestrix-XXXXXX";
  // mkstemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back('\0');
  int fd = mkstemp(text.data());
  if (fd < 0) return -1;
  *name = text.data();
  mode_t mode;
  if (old.exists) {
    mode = old.mode & 07777;
    if (geteuid() == 0 && fchown(fd, old.owner, old.group) != 0) {
      // Keeping the owner is a courtesy; the mode below still holds.
    }
  } else {
    // The mask can only be read by setting it, hence the second call to put it back. A mask of 022
    // gives 0666 & ~022 = 0644.
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  // mkstemp makes the file with mode 0600, so the wanted mode has to be set. It comes after fchown
  // because a change of owner can clear the set-user-ID and set-group-ID bits.
  fchmod(fd, mode);
  return fd;
}

bool write_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // A signal that arrives before any byte is written is no error; the same piece is tried again.
    // A short write moves `done` on and the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return fsync(fd) == 0 || errno == EINVAL;  // EINVAL: a file system that cannot sync
}

bool close_file(int fd) { return close(fd) == 0; }

bool replace(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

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
  if (temporary_pending) {
#ifdef _WIN32
    remove(temporary_name);
#else
    unlink(temporary_name);
#endif
  }
  // With the default action restored, the raised signal ends the process as if it had never been
  // caught, so the parent sees the true cause. On POSIX the signal is blocked inside its own
  // handler and takes effect when that returns.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// The new file from its creation to its rename: removed when the write
// fails, however it fails, an exception included.
struct temporary_file {
  std::string name;
  int fd = -1;
  bool renamed = false;
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;
  temporary_file() = default;
  // Called once the file exists and has its name. A name too long for the buffer is left
  // untracked: the destructor still removes that file, but the signal handler does not.
  void track() {
    if (name.size() >= sizeof temporary_name) return;
    memcpy(temporary_name, name.c_str(), name.size() + 1);
    temporary_pending = 1;
  }
  // Closes before removing, as Windows does not delete a file that is open this way. The flag
  // drops last, so a signal during the removal still finds the name.
  ~temporary_file() {
    if (fd >= 0) close_file(fd);
    if (!renamed && !name.empty()) remove_file(name);
    temporary_pending = 0;
  }
};

// Compares what the paths name and not their spelling, so "a", "./a" and a link to it are all
// recognised. An input that cannot be looked at is passed over. `purposes` runs parallel to
// `inputs` and supplies the words for the message.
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
  // Tested before rules.replace, so permission to replace does not extend to a file that is being
  // read.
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

bool read_file(const std::string& path, size_t limit, std::string* bytes, std::string* error) {
  bool std_in = path == "-";
  std::string name = std_in ? "standard input" : path;
  FILE* f = std_in ? stdin : open_for_reading(path);
  if (f == nullptr) {
    *error = reason("cannot open", name);
    return false;
  }
  bytes->clear();
  // A file's length is known ahead: one block of it, not a string that
  // doubles (and copies itself) as it grows.
  struct stat st;
  // The reservation only saves copying. The loop below reads to the end whatever the size said, so
  // a file that grows meanwhile is still held to the limit.
  if (!std_in && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) <= limit) {
    bytes->reserve(static_cast<size_t>(st.st_size));
  }
  char chunk[65536];
  size_t n;
  bool ok = true;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
    // Checked before the append, so *bytes never exceeds the limit, and a file of exactly `limit`
    // bytes passes. With a limit of 100,000 and a longer file, the first 65,536 bytes are kept; a
    // second full chunk would make 131,072, and the read fails.
    if (bytes->size() + n > limit) {
      *error = name + " is longer than " + byte_count(limit).text +
               ", more than any image could hold as a script";
      ok = false;
      break;
    }
    bytes->append(chunk, n);
  }
  if (ok && ferror(f)) {
    *error = reason("cannot read", name);
    ok = false;
  }
  if (!std_in) fclose(f);
  return ok;
}

// Runs the same checks as write_file without creating anything, so a caller can refuse a bad
// output path before doing the work. write_file checks again, since the path may have changed in
// between.
bool check_output(const std::string& path, const write_rules& rules, std::string* error) {
  if (path == "-") return true;
  std::string target;
  identity now;
  return check_target(path, rules, &target, &now, error);
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes,
                const write_rules& rules, std::string* error) {
  if (path == "-") {
    binary_stdout();
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    // The flush comes first in the condition so that it happens even after a short fwrite;
    // buffered bytes may fail only at this point.
    if (fflush(stdout) == 0 && ok && !ferror(stdout)) return true;
    *error = reason("cannot write", "standard output");
    return false;
  }
  std::string target;
  identity now;
  if (!check_target(path, rules, &target, &now, error)) return false;
  static bool installed = false;
  if (!installed) install_cleanup();
  installed = true;

  temporary_file temporary;
  // Taken from the resolved target and not from `path`, so the new file lies beside the real one:
  // rename cannot cross file systems.
  std::string folder = folder_of(target);
  temporary.fd = create_temporary(folder, now, &temporary.name);
  if (temporary.fd < 0) {
    *error = reason("cannot create a new file in", folder);
    return false;
  }
  temporary.track();
  bool written = write_all(temporary.fd, bytes);
  // Closing may overwrite errno, so the write's own cause is saved and put back for the message.
  int saved = errno;
  bool closed = close_file(temporary.fd);
  // Cleared whether or not the close succeeded, so the destructor does not close a descriptor
  // number that may since have been given out again.
  temporary.fd = -1;
  if (!written) errno = saved;
  if (!written || !closed) {
    *error = reason("cannot write", path);
    return false;
  }
  if (!replace(temporary.name, target)) {
    *error = reason("cannot put the new file in place of", path);
    return false;
  }
  // The temporary name no longer belongs to this write, so the destructor must not remove it.
  temporary.renamed = true;
  return true;
}

// Sets replace, so an existing file needs no --force; check_target still refuses directories and
// devices.
bool write_scratch_file(const std::string& path, const std::vector<uint8_t>& bytes,
                        std::string* error) {
  write_rules anything;
  anything.replace = true;
  return write_file(path, bytes, anything, error);
}
