// The fixed texts both programs write, the outcome convention of the
// tool's stages, and the plain-words reasons that go to standard error.
// Everything here is made in fixed buffers, so that on Linux the tool
// needs no C++ runtime library (on Windows the wide command line and paths
// take std::wstring, linked into the .exe).
#ifndef KESTRIX_MESSAGES_H
#define KESTRIX_MESSAGES_H

#include <cstdint>
#include <cstdio>

// The first line of every run, and the line a wrong argument count prints.
// A dump begins with the banner and one empty line; the builder reads it.
constexpr const char* BANNER = "KESTRIX - Morvane SNES text extractor";
constexpr const char* USAGE = "Syntax: kestrix romname lines";

// What a stage of the tool hands back: nullptr when it succeeded, otherwise
// the message line that the front end prints ("File too short", ...).
using failure_message = const char*;

// What a person needs to know besides a message, in plain words: "950,271
// bytes, fewer than ...". Cut short, never overrun, past its room.
struct reason_text {
  char text[256] = "";
};
// set_reason replaces what *reason holds; append_reason adds to it.
void set_reason(reason_text* reason, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_reason(reason_text* reason, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// 2097152 as "2,097,152"; byte_count adds " byte" or " bytes".
struct number_text {
  char text[40];  // room for any 64-bit count with its commas and a word
};
number_text grouped(uint64_t n);
number_text byte_count(uint64_t n);

// Writes `text` (a file name, say) so that it cannot drive a terminal:
// control characters as C writes them, "\t", "\n", "\r", others as three
// octal digits ("\033" for ESC). Every other byte goes out as it is.
void print_escaped(FILE* out, const char* text);

#endif
