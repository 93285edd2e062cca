// Whole-file reading and writing for the builder, the tests, the fuzz seeds
// and the benchmark. Paths are UTF-8, on Windows too.
//
// The builder writes files people care about (their ROM, their edited
// dump), so a write never destroys one: an existing file is replaced only
// with --force, never by one of the files being read, never through a
// device or a FIFO, and only once the new bytes are all on disk; a file
// that appears at the name while the new one is written is kept.
#ifndef KESTRIX_FILE_IO_H
#define KESTRIX_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/report.h"

// Reads the whole file ("-": standard input) into *bytes. A file longer than
// `max_bytes` is refused as soon as the read passes it.
bool read_file(const std::string& path, size_t max_bytes, std::string* bytes, report* found);

// What a write may do besides creating a new file.
struct write_rules {
  bool replace = false;               // an existing file may be replaced (--force)
  std::vector<std::string> inputs;    // files being read, which it may never be
  std::vector<std::string> purposes;  // what each input is, for the message
};

// Whether `path` may be written under `rules`: nothing is written. "-" is
// standard output, always allowed. The builder checks every output first,
// so that a refusal writes nothing at all.
bool check_output(const std::string& path, const write_rules& rules, report* found);

// Writes `bytes` to `path` ("-": standard output), after check_output. The
// bytes go to a new file in the target's folder (on Linux an unnamed one,
// elsewhere ".kestrix-XXXXXX"), are flushed to disk, and only then put in
// place of the target, which keeps its mode; through a symbolic link the
// link's target is replaced and the link stays. The new file is removed on
// any failure, and on SIGINT, SIGTERM and SIGHUP. *found gets the system's
// reason.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes,
                const write_rules& rules, report* found);

// Several outputs that are one result (an image and its offsets file):
// every new file is written and flushed before any is put in place, so a
// failed write leaves every target as it was. Standard output, which
// cannot be taken back, is written after the files and before they are
// put in place.
struct output_file {
  std::string path;
  const std::vector<uint8_t>* bytes;
  write_rules rules;
};
bool write_files(const std::vector<output_file>& outputs, report* found);

// For the project's own scratch files (tests, seeds, the benchmark image):
// any regular file at `path` may be replaced.
bool write_scratch_file(const std::string& path, const std::vector<uint8_t>& bytes, report* found);

#endif
