// The file calls on Windows: wide paths, volume and file index for a
// file's identity, and MoveFileEx to put a new file in place.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "cli/file_system.h"
#include "platform.h"  // wide_path

namespace file_system {

namespace {
std::wstring wide(const std::string& path) { return wide_path(path.c_str()); }
}  // namespace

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
    id->device = info.dwVolumeSerialNumber;
    id->index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  }
  return true;
}

bool identify_stdin(identity* id) {
  *id = identity{};
  BY_HANDLE_FILE_INFORMATION info;
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) return false;
  id->exists = id->regular = true;
  id->device = info.dwVolumeSerialNumber;
  id->index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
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
bool close_copy(int fd) { return close_file(_dup(fd)); }

namespace {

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

}  // namespace

// No unnamed files here: the new file always has its name.
bool place_new(int, const std::string& name, const std::string&, const std::string& to,
               bool replace) {
  return place(name, to, replace);
}

void remove_file(const std::string& path) { _wremove(wide(path).c_str()); }
void remove_tracked(const char* name) { remove(name); }

// Each of these ends a run by default; the new file must go with it.
void install_cleanup() {
  for (int s : {SIGINT, SIGTERM}) signal(s, remove_temporary_on_signal);
}

}  // namespace file_system
