/*
 * Turns the program's arguments into a filled-in command, or into a message saying why they cannot
 * be used, and writes the usage text from the same option table. parse_command walks the arguments
 * once: take_option stores each option, note_group remembers the first of certain groups, and
 * plain arguments are collected apart. Which options go together is judged after that walk, so
 * those checks do not depend on the order they were typed in. Exports are judged first, then the
 * kind of SCRIPT, then --survey and --show, and an ordinary build with its two paths last.
 */
#include "cli/options.h"

#include <algorithm>

#include "base/wording.h"
#include "messages.h"

namespace {

// What --help says after the options.
const char* const AFTER_OPTIONS =
    "SCRIPT holds one script line per text line, control codes as {NNN}; \"-\"\n"
    "reads standard input. IMAGE \"-\" writes standard output. Numbers are\n"
    "decimal, with or without digit groups (2,097,152), or hexadecimal behind\n"
    "0x (0x200000).\n";

// The heading of each part of --help but the first.
const char* heading(help_section s) {
  switch (s) {
    case help_section::first:
      return nullptr;
    case help_section::fresh_image:
      return "A fresh image over zeros:";
    case help_section::put_back:
      return "Putting the script back into an image of the game:";
    case help_section::letters:
      return "Letters outside 7-bit ASCII:";
    case help_section::translation:
      return "Translation tools:";
    case help_section::code:
      return "The code:";
  }
  return nullptr;
}

// "  --fill BYTE        what fills ...": the option and its value's name,
// then its lines from column 22, or under it where the name is too long.
std::string help_lines(const option_spec& o) {
  constexpr size_t COLUMN = 21;
  std::string name = "  --" + std::string(o.name);
  if (o.alias != nullptr && o.alias_listed) name += ", " + std::string(o.alias);
  if (o.value_name != nullptr) name += " " + std::string(o.value_name);
  std::string text, help = o.help;
  // A name of 20 characters is padded with one space. One of 21 would touch its help text, so it
  // already gets a line of its own.
  if (name.size() < COLUMN) {
    text = name + std::string(COLUMN - name.size(), ' ');
  } else {
    text = name + "\n" + std::string(COLUMN, ' ');
  }
  for (char c : help) text += c == '\n' ? "\n" + std::string(COLUMN, ' ') : std::string(1, c);
  return text + "\n";
}

// The first option of each group the command line gave, as given, for the
// checks of what goes together once every option is read.
struct seen_options {
  std::string layout_flag;     // shapes a fresh image
  std::string into_only_flag;  // needs --into
  std::string tree_flag;       // shapes a new tree
};

// Keeps the flag as typed, so that a later message quotes what the user wrote. A second option of
// the same group changes nothing, and an option of any other group has no slot here and is passed
// over.
void note_group(const option_spec& o, const std::string& flag, seen_options* seen) {
  std::string* first = o.group == option_group::fresh_layout ? &seen->layout_flag
                       : o.group == option_group::needs_into ? &seen->into_only_flag
                       : o.group == option_group::new_tree   ? &seen->tree_flag
                                                             : nullptr;
  if (first != nullptr && first->empty()) *first = flag;
}

bool check_together(command* c, const seen_options& seen, report* found) {
  if (!c->into.empty() && !seen.layout_flag.empty()) {
    found->error(seen.layout_flag +
                 " shapes a fresh image; with --into the original keeps its own");
    return false;
  }
  if (c->into.empty() && !seen.into_only_flag.empty()) {
    found->error(seen.into_only_flag + " goes with --into ORIGINAL");
    return false;
  }
  if (c->put.keep_tree && c->put.new_tree) {
    found->error("--keep-tree and --new-tree: give one of them");
    return false;
  }
  if (c->put.keep_tree && !seen.tree_flag.empty()) {
    found->error(seen.tree_flag + " shapes a new code tree; --keep-tree keeps the original's");
    return false;
  }
  // The copy is made after the last take_option, so the put-back settings get the final values
  // wherever those options stood on the command line.
  c->put.tree = c->options;
  return check_options(c->options, found);
}

// --to-po DUMP and --to-csv DUMP print and stop: they take --table and
// --image, and nothing else.
bool check_export(const command& c, const std::vector<std::string>& positional, report* found) {
  if (!c.to_po.empty() && !c.to_csv.empty()) {
    found->error("--to-po and --to-csv: give one of them");
    return false;
  }
  std::string what = c.to_po.empty() ? "--to-csv DUMP" : "--to-po DUMP";
  // The 1 is the export option itself, and --table and --image come off if set; anything left over
  // is refused. --to-po D --table T gives 2 - 1 - 1 = 0 and passes. A second --table, or a bare
  // "--", which given records too, leaves 1.
  size_t others = c.given.size() - 1 - (c.table.empty() ? 0 : 1) - (c.title_image.empty() ? 0 : 1);
  if (positional.empty() && others == 0) return true;
  found->error(what + " takes no other option or argument but --table FILE and --image IMAGE");
  return false;
}

// Compares with the spelling on the command line, dashes included, so an alias is not found under
// its long name.
bool given(const command& c, const char* flag) {
  return std::find(c.given.begin(), c.given.end(), flag) != c.given.end();
}

// One kind of SCRIPT: a dump, a PO file or a CSV file.
bool check_script_kind(const command& c, report* found) {
  // Adds up the three as 0 or 1 each. --po and --csv are looked up in given because translated
  // holds a single kind and could not show that both were there.
  if (int{c.framed} + int{given(c, "--po")} + int{given(c, "--csv")} > 1) {
    found->error("--framed, --po and --csv each say what SCRIPT is: give one of them");
    return false;
  }
  if (c.use_fuzzy && c.translated != translation_kind::po) {
    found->error("--use-fuzzy goes with --po, whose entries can be fuzzy");
    return false;
  }
  return true;
}

}  // namespace

std::string synopsis(const std::string& program) { return program + " [options] SCRIPT IMAGE"; }

std::string help_text(const std::string& program) {
  std::string text = "usage: " + synopsis(program) + "\n";
  const help_section* last = nullptr;
  for (const option_spec& o : option_table()) {
    // A heading is due where the section changes, so the options of one section must be neighbours
    // in the table, or its heading comes twice. Those of help_section::first have to lead the
    // table: heading returns nullptr for them, and no std::string can be made from that.
    if (last != nullptr && *last != o.section)
      text += "\n" + std::string(heading(o.section)) + "\n";
    last = &o.section;
    text += help_lines(o);
  }
  return text + "\n" + AFTER_OPTIONS;
}

bool parse_command(int argc, char** argv, command* c, bool* help, report* found) {
  *help = false;
  std::vector<std::string> positional;
  seen_options seen;
  bool options_end = false;
  for (int i = 1; i < argc; i++) {
    std::string flag = argv[i];
    // A lone "-" stands for standard input or output and an empty argument has no dash to look at,
    // so both are positional. After "--" everything is, even a file named --old.txt.
    if (options_end || flag == "-" || flag.empty() || flag[0] != '-') {
      positional.push_back(flag);
      continue;
    }
    c->given.push_back(flag);
    if (flag == "--") {
      options_end = true;
      continue;
    }
    // find_option gets the name without its two dashes, find_alias the argument as typed.
    const option_spec* o =
        flag.compare(0, 2, "--") == 0 ? find_option(flag.substr(2)) : find_alias(flag);
    if (o == nullptr) {
      found->error("unknown option " + quoted(flag));
      return false;
    }
    note_group(*o, flag, &seen);
    std::string value;
    if (o->form != value_form::none) {
      if (i + 1 == argc) {
        found->error(flag + " needs a value");
        return false;
      }
      // The next argument is the value whatever it looks like: --fill --po hands "--po" to
      // take_option as the value of --fill.
      value = argv[++i];
    }
    if (!take_option(*o, flag, value, c, found)) return false;
    // Help ends the walk at once: with --help --bogus the second word is not looked at, while
    // --bogus --help reports the unknown option.
    if (c->help) {
      *help = true;
      return false;
    }
  }
  // Exports have to return before the next test, which refuses --image for every other run.
  if (!c->to_po.empty() || !c->to_csv.empty()) return check_export(*c, positional, found);
  if (!c->title_image.empty()) {
    found->error("--image IMAGE goes with --to-po DUMP or --to-csv DUMP");
    return false;
  }
  if (!check_script_kind(*c, found)) return false;
  if (!c->survey.empty() || !c->show.empty()) {
    std::string what = c->survey.empty() ? "--show DUMP" : "--survey IMAGE";
    if (!c->show.empty() && c->table.empty()) {
      found->error("--show DUMP goes with --table FILE, whose letters it shows");
      return false;
    }
    // Giving both --survey and --show is caught here too: --survey I --show D --table T counts 3 -
    // 1 - 1 = 1 and is refused.
    size_t others = c->given.size() - 1 - (c->table.empty() ? 0 : 1);
    if (positional.empty() && others == 0) return true;
    found->error(what + " takes no other option or argument but --table FILE");
    return false;
  }
  if (positional.size() != 2) {
    std::string what = "expected SCRIPT and IMAGE, got " + std::to_string(positional.size()) +
                       (positional.size() == 1 ? " argument" : " arguments");
    if (positional.size() > 2) what += " (" + quoted(positional[2]) + " is one too many)";
    found->error(what);
    return false;
  }
  c->script_path = positional[0];
  c->image_path = positional[1];
  return check_together(c, seen, found);
}
