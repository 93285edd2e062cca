// Whole-file reading and writing for the builder, the tests, the fuzz seeds
// and the benchmark. Paths are UTF-8, on Windows too.
#ifndef KESTRIX_FILE_IO_H
#define KESTRIX_FILE_IO_H

#include <cstdint>
#include <string>
#include <vector>

// Reads the whole file ("-": standard input) into *bytes.
bool read_file(const std::string& path, std::string* bytes, std::string* error);

// Writes `bytes` to a new file beside `path` and renames it over `path` only
// once it is complete, so that a full disk leaves no partial file. "-"
// writes standard output. *error gets the system's reason.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

#endif
