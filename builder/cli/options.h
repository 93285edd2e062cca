// The image builder's command line: its words, which options go together,
// and --help. What each option is and sets is putback/option_table.h.
#ifndef KESTRIX_BUILDER_OPTIONS_H
#define KESTRIX_BUILDER_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "putback/option_table.h"

struct command : option_settings {
  std::string script_path, image_path;  // SCRIPT ("-": standard input), IMAGE ("-": output)
  std::vector<std::string> given;       // the options the command line gave, as given
};

// Reads argv into *c. False when the run ends here: *help set for --help
// (print help_text, status 0), otherwise *found says what is wrong with the
// command line (status 2).
bool parse_command(int argc, char** argv, command* c, bool* help, report* found);

// The --help text for the program started as `program`.
std::string help_text(const std::string& program);
std::string synopsis(const std::string& program);

#endif
