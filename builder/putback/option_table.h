// kestrix-image's options, in one table: each option's name, its value's
// form, whether a plan may hold it and whether it may be given again, the
// group that says what it goes with, its --help lines, and where its value
// lands. The command line, the plan reader below and the page all read
// this table; a new option is one row of it.
//
// A plan (kestrix-image --survey writes one, --plan reads it) is a list of
// the put-back's long options, one a line without the dashes, with "#"
// comments.
#ifndef KESTRIX_OPTION_TABLE_H
#define KESTRIX_OPTION_TABLE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/report.h"
#include "coder/fresh_image.h"
#include "putback/inserter.h"
#include "putback/pointer_table.h"
#include "text/translation_file.h"

// Everything an option sets.
struct option_settings {
  image_options options;           // the code's choices; the layout of a fresh image
  insert_options put;              // how a script goes back into the --into original
  bool framed = false;             // SCRIPT is a kestrix dump
  bool force = false;              // existing outputs may be replaced
  bool dry_run = false;            // do everything but write
  bool help = false;               // print the help and stop
  std::string into;                // --into ORIGINAL; empty: a fresh image
  std::string offsets;             // --offsets FILE; empty: none
  std::vector<std::string> plans;  // --plan FILE, each: put-back options read from a file
  std::string survey;              // --survey IMAGE: print a plan of IMAGE and stop
  std::string table;               // --table FILE: a character table for the text read and shown
  std::string show;                // --show DUMP: print DUMP with the table's letters and stop
  // --po or --csv: SCRIPT is a translated file, whose fuzzy entries
  // count with --use-fuzzy; --to-po or --to-csv DUMP: print DUMP for
  // translation tools and stop, --image IMAGE naming its title.
  translation_kind translated = translation_kind::none;
  bool use_fuzzy = false;
  std::string to_po, to_csv, title_image;
};

enum class value_form {
  none,    // a switch
  number,  // decimal, digit groups or 0x hex (base/numbers.h), in [min, max]
  offset,  // an image offset, written as a number, in [min, max]
  path,    // a file's name, as given
  text,    // printable ASCII
  table,   // a pointer table: AT,COUNT,BYTES,MAP[,BASE][,stride=S][,unused=V]...
  split,   // a split pointer table: LO,HI[,BANK],COUNT,MAP[,BASE][,unused=V]...
};

// What an option goes with, checked once every option is read.
enum class option_group {
  any,
  fresh_layout,  // shapes a fresh image: not with --into
  needs_into,    // a put-back's: only with --into
  new_tree,      // shapes a new code tree: not with --keep-tree
};

// The part of --help an option is listed in.
enum class help_section { first, fresh_image, put_back, letters, translation, code };

// An option's value, read as its form says.
struct option_value {
  std::string text;     // as given
  uint64_t number = 0;  // number, offset
  pointer_table table;  // table, split
};

struct option_spec {
  const char* name;   // "room-to": --room-to, and room-to in a plan
  const char* alias;  // "-n", or nullptr
  bool alias_listed;  // --help shows the alias
  value_form form;
  const char* value_name;  // as --help names the value ("OFFSET"); nullptr for none
  uint64_t min, max;       // a number's or an offset's range
  unsigned plan;           // 0: a plan may not hold it; else its place in the
                           // list of those a plan may hold, as messages give it
  bool many;               // may be given again, each value kept; else the last counts
  option_group group;
  help_section section;
  const char* help;  // --help's lines beside and under the name, "\n" between
  void (*set)(const option_value& value, option_settings* s);
};

// Every option, in the order --help lists them.
const std::vector<option_spec>& option_table();

// The option named `name` ("room-to") or with the alias `name` ("-n");
// nullptr for none.
const option_spec* find_option(const std::string& name);
const option_spec* find_alias(const std::string& alias);

// The option as messages name it: "--into ORIGINAL".
std::string option_usage(const option_spec& option);

// Reads `text` as the option's value into *s. `as_given` is the option as
// given ("--fill", "-n"), which messages name: `--fill: "256" is out of
// range: 0 to 255`. False, with why in *found, at `where` (a plan's line).
bool take_option(const option_spec& option, const std::string& as_given, const std::string& text,
                 option_settings* s, report* found, const report_place& where = {});

// One option line of a plan.
struct plan_entry {
  const option_spec* option;
  std::string value;
  std::string file;             // the plan's name
  size_t line = 0, column = 0;  // the value's place in the plan, from 1
};

// Reads a plan into its entries, in order, after any already there (one
// plan after another). Blank lines and "#" comments are skipped, a BOM and
// CR LF line ends are read as editors write them. False, with the plan's
// line, for a line that names no option a plan may hold or gives it no
// value; a line written with the option's dashes is told to drop them.
bool read_plan(const std::string& text, const std::string& name, std::vector<plan_entry>* entries,
               report* found);

// Takes the entries of one plan or more into *s under the options in
// `given` (each as given, "--room-to"): an option that takes one value
// keeps the value given, and two entries that give it different values
// are refused, by plan and line; tables add up, one named twice counting
// once. A path is read from the plan's own folder. Each value's fault is
// named by its place, "rom.plan:7:9", and so is a table's in the put-back.
bool apply_plan(const std::vector<plan_entry>& entries, const std::vector<std::string>& given,
                option_settings* s, report* found);

// The table for the page, as JSON: an array of
//   {"name":"room-to","alias":null,"value":"offset","valueName":"OFFSET",
//    "min":950273,"max":2097152,"plan":true,"many":false,
//    "group":"needs-into","section":"put-back","help":"the new script ..."}
// where "value" is none, number, offset, path, text, table or split;
// "group" fresh-image, needs-into, new-tree or null; "section" first,
// fresh-image, put-back, letters, translation or code; "min" and "max" null but for
// numbers and offsets; "help" the --help lines without the option's
// name, "\n" between.
std::string option_table_json();

#endif
