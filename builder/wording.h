// How the builder's messages write offsets, lines and counts, so that every
// message writes them alike: "0x0E8470", "line 0012", "1 line", "2,048 lines".
#ifndef KESTRIX_WORDING_H
#define KESTRIX_WORDING_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "messages.h"

// An offset or a value in upper-case hexadecimal, at least `digits` digits.
inline std::string hex(uint64_t v, int digits = 6) {
  char text[24];
  snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return text;
}

// A script line as kestrix numbers it.
inline std::string line_name(size_t line) {
  char text[32];
  snprintf(text, sizeof text, "line %04zu", line);
  return text;
}

// A count with its digit groups and the word that goes with it.
inline std::string count_of(uint64_t n, const char* one, const char* many) {
  return std::string(grouped(n).text) + " " + (n == 1 ? one : many);
}

#endif
