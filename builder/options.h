// The image builder's command line: what each option means, how numbers
// are written, and which options go together.
#ifndef KESTRIX_BUILDER_OPTIONS_H
#define KESTRIX_BUILDER_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "image_builder.h"
#include "pointer_table.h"

struct command {
  image_options options;  // the code's choices; the layout of a fresh image
  bool framed = false;    // SCRIPT is a kestrix dump
  bool force = false;     // existing outputs may be replaced
  std::string script, image;

  // Putting a script back into the translator's own image.
  std::string into;        // --into ORIGINAL; empty: a fresh image
  uint8_t fill = 0;        // --fill: what is free in the span
  uint32_t room_to = 0;    // --room-to OFFSET; 0: the old span only
  bool keep_tree = false;  // --keep-tree: code with the original's table
  std::string offsets;     // --offsets FILE; empty: none
  std::vector<pointer_table> pointer_tables;
};

// Reads a number as --help writes them: decimal, with or without digit
// groups ("2,097,152"), or hexadecimal behind 0x ("0x200000"). No sign, no
// space, no other text. False, with what is wrong, otherwise.
bool parse_number(const std::string& text, uint64_t max, uint64_t* value, std::string* error);

// Reads argv into *c. False when the run ends here: *help set for --help
// (print help_text, status 0), otherwise *error says what is wrong with the
// command line (status 2).
bool parse_command(int argc, char** argv, command* c, bool* help, std::string* error);

// The --help text for the program started as `program`.
std::string help_text(const std::string& program);
std::string synopsis(const std::string& program);

#endif
