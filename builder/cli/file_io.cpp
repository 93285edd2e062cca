#include "cli/file_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cli/file_system.h"
#include "messages.h"

namespace file_system {

std::string with_system_reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + strerror(errno);
}

// The names of the new files while they are being written, so that a
// signal can take them away: fixed buffers, since the handler may use
// nothing else. A slot's name is set before the file can exist under it.
namespace {
constexpr int SLOTS = 2;
volatile sig_atomic_t slot_used[SLOTS] = {0, 0};
char slot_name[SLOTS][4096];
}  // namespace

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

// The name is told to the signal handler before the file can exist under
// it.
int create_named(const std::string& folder, const char* separator,
                 int (*open_new)(const std::string& path), std::string* name, int* slot) {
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

void remove_temporary_on_signal(int signal_number) {
  for (int i = 0; i < SLOTS; i++) {
    if (slot_used[i]) remove_tracked(slot_name[i]);
  }
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace file_system

using namespace file_system;

namespace {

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

bool read_file(const std::string& path, size_t max_bytes, std::string* bytes, report* found) {
  bool std_in = path == "-";
  std::string name = std_in ? "standard input" : path;
  FILE* f = std_in ? stdin : open_for_reading(path);
  if (f == nullptr) {
    found->error(with_system_reason("cannot open", name));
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
      found->error(name + " is longer than " + byte_count(max_bytes).text +
                   ", more than any image could hold as a script");
      ok = false;
      break;
    }
    bytes->append(chunk, n);
  }
  if (ok && ferror(f)) {
    found->error(with_system_reason("cannot read", name));
    ok = false;
  }
  if (!std_in) fclose(f);
  return ok;
}

bool check_output(const std::string& path, const write_rules& rules, report* found) {
  if (path == "-") return true;
  std::string target, why;
  identity now;
  if (check_target(path, rules, &target, &now, &why)) return true;
  found->error(why);
  return false;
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
    written = close_copy(f->fd);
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
  bool placed = place_new(f->fd, f->name, f->folder, f->target, f->replace);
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

bool write_files(const std::vector<output_file>& outputs, report* found) {
  static bool installed = false;
  if (!installed) install_cleanup();
  installed = true;
  std::vector<new_file> files(outputs.size());
  std::string why;
  bool ok = true;
  for (size_t i = 0; ok && i < outputs.size(); i++) {
    ok = outputs[i].path == "-" || write_new(outputs[i], &files[i], &why);
  }
  for (size_t i = 0; ok && i < outputs.size(); i++) {
    ok = outputs[i].path != "-" || write_stdout(*outputs[i].bytes, &why);
  }
  for (size_t i = 0; ok && i < outputs.size(); i++) {
    ok = outputs[i].path == "-" || put_in_place(&files[i], &why);
  }
  if (!ok) found->error(why);
  return ok;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes,
                const write_rules& rules, report* found) {
  return write_files({{path, &bytes, rules}}, found);
}

bool write_scratch_file(const std::string& path, const std::vector<uint8_t>& bytes, report* found) {
  write_rules anything;
  anything.replace = true;
  return write_file(path, bytes, anything, found);
}
