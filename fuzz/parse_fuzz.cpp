// parse_last_line against the C library: strtol with base 0, clamped to the
// signed 32-bit range (long may be wider), taken as unsigned.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kestrix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // stops at a NUL for both
  long value = strtol(text.c_str(), nullptr, 0);
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  uint32_t expected = static_cast<uint32_t>(static_cast<int32_t>(value));
  if (parse_last_line(text.c_str()) != expected) __builtin_trap();
  return 0;
}
