// Numbers as the builder's options take them, and as --help writes them:
// decimal, with or without digit groups ("2097152", "2,097,152"), or
// hexadecimal behind 0x ("0x200000"). No sign, no space, no other text.
#ifndef KESTRIX_BUILDER_NUMBERS_H
#define KESTRIX_BUILDER_NUMBERS_H

#include <cstdint>
#include <string>

enum class number_read { ok, not_a_number, out_of_range };

// Reads `text` into *value; out_of_range when it is a number above `max`.
number_read parse_number(const std::string& text, uint64_t max, uint64_t* value);

// A number between `min` and `max`, for the option or field `name`, into
// *value: "" then, else a message that names it and says why: `--fill:
// "256" is out of range: 0 to 255`.
std::string number_fault(const std::string& name, const std::string& text, uint64_t min,
                         uint64_t max, uint64_t* value);

#endif
