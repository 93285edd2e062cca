// The file calls behind file_io, inside the builder's command line only:
// what differs between POSIX (file_system_posix.cpp) and Windows
// (file_system_windows.cpp), one of which CMake builds, and the few
// helpers of file_io.cpp that both use.
#ifndef KESTRIX_FILE_SYSTEM_H
#define KESTRIX_FILE_SYSTEM_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace file_system {

// What a path names: a file is the same as another by its device and its
// number there (POSIX's inode; Windows' volume and file index).
struct identity {
  bool exists = false;
  bool regular = false, directory = false;
  uint64_t device = 0, index = 0;
  uint32_t mode = 0, owner = 0, group = 0;  // POSIX: what a replacement keeps
  bool same(const identity& o) const {
    return exists && o.exists && device == o.device && index == o.index;
  }
};

// From each platform's file.
bool identify(const std::string& path, identity* id, std::string* error);  // through links
bool identify_stdin(identity* id);
const char* kind_name(const identity& id);  // "a FIFO": what a non-regular file is
// The file a path names once symbolic links are followed (the link stays).
bool resolve_links(const std::string& path, std::string* target, std::string* error);
FILE* open_for_reading(const std::string& path);
void binary_stdout();
std::string folder_of(const std::string& path);
unsigned long process_id();
// A new file in `folder`, with the mode the old file `old` had, if any:
// unnamed where the platform can (*name empty), else under a tracked name.
int create_new(const std::string& folder, const identity& old, std::string* name, int* slot);
bool write_all(int fd, const std::vector<uint8_t>& bytes);  // and flushed to disk
bool close_file(int fd);
bool close_copy(int fd);  // closes a copy of fd: the close's report, fd kept open
// Puts the new file (`fd`, named `name` or unnamed) at `to`; without
// `replace`, only where no file is (EEXIST otherwise).
bool place_new(int fd, const std::string& name, const std::string& folder, const std::string& to,
               bool replace);
void remove_file(const std::string& path);
void remove_tracked(const char* name);  // from the signal handler
void install_cleanup();                 // remove_temporary_on_signal on the ending signals

// From file_io.cpp.
std::string with_system_reason(const std::string& what, const std::string& path);
// The names of new files as they are written, for the signal handler.
int track(const std::string& name);  // a slot, or -1
void untrack(int slot);
void remove_temporary_on_signal(int signal_number);
// ".kestrix-" and six letters and digits in `folder`, new on every call.
std::string new_name(const std::string& folder, const char* separator);
// Opens a new file under a tracked name of its own; `open_new` opens a
// path only if nothing is there (EEXIST otherwise).
int create_named(const std::string& folder, const char* separator,
                 int (*open_new)(const std::string& path), std::string* name, int* slot);

}  // namespace file_system

#endif
