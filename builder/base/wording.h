// How the builder's messages write offsets, lines, counts, places and
// quoted text, so that every message writes them alike: "0x0E8470", "line
// 0012", "1 line", "2,048 lines", "dump.txt:4:21", "\"MORV\\x7F\"".
#ifndef KESTRIX_WORDING_H
#define KESTRIX_WORDING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An offset or a value in upper-case hexadecimal, at least `digits` digits.
std::string hex(uint64_t v, int digits = 6);

// A script line as kestrix numbers it, and the number alone: "0012".
std::string line_name(size_t line);
std::string four_digits(uint64_t n);

// Lines by number, ascending, as a short list: runs joined, the first
// LISTED_RUNS runs shown and the lines past them counted: "0043,
// 0045-0049, 0100 and 196 more".
constexpr size_t LISTED_RUNS = 8;
std::string line_list(const std::vector<uint32_t>& lines);

// A count with its digit groups and the word that goes with it.
std::string count_of(uint64_t n, const char* one, const char* many);

// A place in a text file as editors and compilers write it.
std::string at(const std::string& name, size_t line);
std::string at(const std::string& name, size_t line, size_t column);

// Text as typed, in double quotes, cut short past `most` bytes; control
// characters are written as C writes them ("\t", "\033"), as every name
// on standard error is, so that the same text reads the same everywhere.
std::string quoted(std::string_view text, size_t most = 40);

#endif
