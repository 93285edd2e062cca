// The image builder's command line: what each option means, how numbers
// are written, and which options go together.
#ifndef KESTRIX_BUILDER_OPTIONS_H
#define KESTRIX_BUILDER_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "coder/fresh_image.h"
#include "putback/inserter.h"

struct command {
  image_options options;                // the code's choices; the layout of a fresh image
  bool framed = false;                  // SCRIPT is a kestrix dump
  bool force = false;                   // existing outputs may be replaced
  bool dry_run = false;                 // do everything but write
  std::string script_path, image_path;  // SCRIPT ("-": standard input), IMAGE ("-": output)

  // Putting a script back into the translator's own image: --into
  // ORIGINAL (empty: a fresh image), and how (--fill, --room-to,
  // --keep-tree, --script-lines, the pointer tables; the tree's choices
  // are `options`).
  std::string into;
  insert_options put;
  std::string offsets;  // --offsets FILE; empty: none
  std::string plan;     // --plan FILE: put-back options read from a file

  std::string survey;  // --survey IMAGE: print a plan of IMAGE and stop
  std::string table;   // --table FILE: a character table for the text read and shown
  std::string show;    // --show DUMP: print DUMP with the table's letters and stop

  std::vector<std::string> given;  // the options the command line gave
};

// Takes the options of a plan (as read_plan gives them) into *c; those
// that take one value and that the command line gave keep its value.
bool apply_plan(const std::vector<std::string>& words, command* c, std::string* error);

// Reads argv into *c. False when the run ends here: *help set for --help
// (print help_text, status 0), otherwise *error says what is wrong with the
// command line (status 2).
bool parse_command(int argc, char** argv, command* c, bool* help, std::string* error);

// The --help text for the program started as `program`.
std::string help_text(const std::string& program);
std::string synopsis(const std::string& program);

#endif
