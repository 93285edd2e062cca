#include "cli/options.h"

#include <algorithm>

#include "base/numbers.h"
#include "base/wording.h"
#include "image_format.h"
#include "messages.h"

namespace {

const char* const OPTIONS[] = {
    "  --framed           SCRIPT is a kestrix dump, to feed an edited dump back",
    "  --force, -f        replace IMAGE (or the --offsets file) if it exists",
    "",
    "A fresh image over zeros:",
    "  --header           put a 512-byte copier header in front of the image",
    "  --length BYTES     pad the file, header included, with zeros to BYTES",
    "                     (950,272 to 2,097,152; 950,784 up with --header)",
    "  --title TEXT       the title field, up to 21 printable ASCII characters",
    "                     (default MORV; kestrix loads only titles that begin",
    "                     MORV or Morv)",
    "",
    "Putting the script back into an image of the game:",
    "  --into ORIGINAL    IMAGE is ORIGINAL with SCRIPT's lines in place of its",
    "                     first ones; every byte outside their span is kept",
    "  --fill BYTE        what fills the span the new script leaves (default 0)",
    "  --room-to OFFSET   the new script may run on past the span up to image",
    "                     offset OFFSET, over bytes that all hold the fill byte",
    "  --keep-tree        code the script with ORIGINAL's own code tree (by",
    "                     default the smaller of that and a new one is used)",
    "  --new-tree         code the script with a new code tree",
    "  --script-lines N   ORIGINAL's script is lines 0 to N-1 (default: where",
    "                     free room or the image end follows a line)",
    "  --offsets FILE     write each line's old and new start to FILE (CSV)",
    "  --pointer-table AT,COUNT,BYTES,MAP[,BASE][,stride=S][,unused=V]...",
    "                     rewrite the game's line pointers: COUNT entries of",
    "                     BYTES (2-4) bytes from image offset AT, one every S",
    "                     bytes (default BYTES), each holding MAP(line start) -",
    "                     BASE, MAP offset, lorom or hirom, or an unused value V",
    "                     (an empty slot, left as it is); may be given again",
    "  --pointer-split LO,HI[,BANK],COUNT,MAP[,BASE][,unused=V]...",
    "                     the same for pointers kept as arrays of their low,",
    "                     high and bank bytes (without BANK, the bank implied)",
    "  --dry-run, -n      do the whole put-back and say so, but write nothing",
    "  --plan FILE        take put-back options from FILE, one a line without",
    "                     the dashes, as --survey writes them (the command",
    "                     line's win)",
    "  --survey IMAGE     print what IMAGE holds as such a plan: its script's",
    "                     lines and end, the free room after it, its pointer",
    "                     tables",
    "",
    "Letters outside 7-bit ASCII:",
    "  --table FILE       a character table of HEX=TEXT lines (7E=é): SCRIPT is",
    "                     read with each letter as the code it stands at",
    "  --show DUMP        with --table, print DUMP with those codes shown as",
    "                     the table's letters",
    "",
    "The code:",
    "  --depth-first      store the code tree depth-first (default breadth-first)",
    "  --no-pairs         no two-character leaves",
    "  --end-second CODE  second character of the line-end leaf, 0-127 (unused)",
    "  --pad-bits BYTE    bits after each line's last code, 0-255 (unused)",
    "  --leaf-bit7        set the unused bit 7 of every leaf word",
    "  --help             print this help and exit",
    "",
    "SCRIPT holds one script line per text line, control codes as {NNN}; \"-\"",
    "reads standard input. IMAGE \"-\" writes standard output. Numbers are",
    "decimal, with or without digit groups (2,097,152), or hexadecimal behind",
    "0x (0x200000).",
};

bool printable_ascii(const std::string& text) {
  for (char c : text) {
    if (c < 32 || c > 126) return false;
  }
  return true;
}

struct seen_options {
  bool layout = false;  // --header, --length or --title: a fresh image's
  std::string layout_flag;
  std::string into_only_flag;  // the first option that needs --into
  std::string tree_flag;       // the first option that shapes a new tree
  bool length_given = false;
  uint64_t length = 0;
};

bool take_value(const std::string& flag, const std::string& value, command* c, seen_options* seen,
                std::string* error) {
  uint64_t n = 0;
  if (flag == "--title") {
    if (!printable_ascii(value)) {
      *error = "--title: " + quoted(value) + " holds a character that is not printable ASCII";
      return false;
    }
    c->options.title = value;
  } else if (flag == "--length") {
    if (!read_number(flag, value, TREE_OFFSET, MAX_FILE_SIZE, &n, error)) return false;
    seen->length_given = true;
    seen->length = n;
  } else if (flag == "--end-second") {
    if (!read_number(flag, value, 0, CHAR_MASK, &n, error)) return false;
    c->options.end_second = static_cast<uint8_t>(n);
  } else if (flag == "--pad-bits") {
    if (!read_number(flag, value, 0, 255, &n, error)) return false;
    c->options.pad_bits = static_cast<uint8_t>(n);
  } else if (flag == "--fill") {
    if (!read_number(flag, value, 0, 255, &n, error)) return false;
    c->put.fill = static_cast<uint8_t>(n);
  } else if (flag == "--room-to") {
    if (!read_number(flag, value, TREE_OFFSET + 1, MAX_FILE_SIZE, &n, error)) return false;
    c->put.room_to = static_cast<uint32_t>(n);
  } else if (flag == "--script-lines") {
    if (!read_number(flag, value, 1, MAX_FILE_SIZE, &n, error)) return false;
    c->put.script_lines = static_cast<uint32_t>(n);
  } else if (flag == "--into") {
    c->into = value;
  } else if (flag == "--offsets") {
    c->offsets = value;
  } else if (flag == "--plan") {
    c->plan = value;
  } else if (flag == "--survey") {
    c->survey = value;
  } else if (flag == "--table") {
    c->table = value;
  } else if (flag == "--show") {
    c->show = value;
  } else if (flag == "--pointer-table" || flag == "--pointer-split") {
    pointer_table table;
    std::string wrong;
    bool read = flag == "--pointer-table" ? parse_pointer_table(value, &table, &wrong)
                                          : parse_pointer_split(value, &table, &wrong);
    if (!read) {
      *error = flag + ": " + quoted(value) + ": " + wrong;
      return false;
    }
    c->put.pointer_tables.push_back(table);
  }
  return true;
}

bool takes_value(const std::string& flag) {
  for (const char* f : {"--title", "--length", "--end-second", "--pad-bits", "--into", "--fill",
                        "--room-to", "--offsets", "--pointer-table", "--pointer-split",
                        "--script-lines", "--plan", "--survey", "--table", "--show"}) {
    if (flag == f) return true;
  }
  return false;
}

// Notes which group an option belongs to, for the checks of what goes
// together once every option is read.
void note_group(const std::string& flag, seen_options* seen) {
  if (flag == "--header" || flag == "--length" || flag == "--title") {
    if (!seen->layout) seen->layout_flag = flag;
    seen->layout = true;
  }
  if (seen->into_only_flag.empty() &&
      (flag == "--fill" || flag == "--room-to" || flag == "--keep-tree" || flag == "--new-tree" ||
       flag == "--offsets" || flag == "--pointer-table" || flag == "--pointer-split" ||
       flag == "--script-lines" || flag == "--dry-run" || flag == "-n" || flag == "--plan")) {
    seen->into_only_flag = flag;
  }
  if (seen->tree_flag.empty() && (flag == "--depth-first" || flag == "--no-pairs" ||
                                  flag == "--end-second" || flag == "--leaf-bit7")) {
    seen->tree_flag = flag;
  }
}

bool check_together(command* c, const seen_options& seen, std::string* error) {
  if (!c->into.empty() && seen.layout) {
    *error = seen.layout_flag + " shapes a fresh image; with --into the original keeps its own";
    return false;
  }
  if (c->into.empty() && !seen.into_only_flag.empty()) {
    *error = seen.into_only_flag + " goes with --into ORIGINAL";
    return false;
  }
  if (c->put.keep_tree && c->put.new_tree) {
    *error = "--keep-tree and --new-tree: give one of them";
    return false;
  }
  if (c->put.keep_tree && !seen.tree_flag.empty()) {
    *error = seen.tree_flag + " shapes a new code tree; --keep-tree keeps the original's";
    return false;
  }
  if (seen.length_given) c->options.file_length = static_cast<uint32_t>(seen.length);
  c->put.tree = c->options;
  return check_options(c->options, error);
}

}  // namespace

std::string synopsis(const std::string& program) { return program + " [options] SCRIPT IMAGE"; }

std::string help_text(const std::string& program) {
  std::string text = "usage: " + synopsis(program) + "\n";
  for (const char* line : OPTIONS) text += std::string(line) + "\n";
  return text;
}

bool parse_command(int argc, char** argv, command* c, bool* help, std::string* error) {
  *help = false;
  std::vector<std::string> positional;
  seen_options seen;
  bool options_end = false;
  for (int i = 1; i < argc; i++) {
    std::string flag = argv[i];
    if (options_end || flag == "-" || flag.empty() || flag[0] != '-') {
      positional.push_back(flag);
      continue;
    }
    note_group(flag, &seen);
    c->given.push_back(flag);
    if (flag == "--") {
      options_end = true;
    } else if (flag == "--help" || flag == "-h") {
      *help = true;
      return false;
    } else if (flag == "--framed") {
      c->framed = true;
    } else if (flag == "--force" || flag == "-f") {
      c->force = true;
    } else if (flag == "--header") {
      c->options.copier_header = true;
    } else if (flag == "--depth-first") {
      c->options.order = tree_order::depth_first;
    } else if (flag == "--no-pairs") {
      c->options.pairs = false;
    } else if (flag == "--leaf-bit7") {
      c->options.leaf_bit7 = true;
    } else if (flag == "--keep-tree") {
      c->put.keep_tree = true;
    } else if (flag == "--new-tree") {
      c->put.new_tree = true;
    } else if (flag == "--dry-run" || flag == "-n") {
      c->dry_run = true;
    } else if (takes_value(flag)) {
      if (i + 1 == argc) {
        *error = flag + " needs a value";
        return false;
      }
      if (!take_value(flag, argv[++i], c, &seen, error)) return false;
    } else {
      *error = "unknown option " + quoted(flag);
      return false;
    }
  }
  if (!c->survey.empty() || !c->show.empty()) {
    std::string what = c->survey.empty() ? "--show DUMP" : "--survey IMAGE";
    if (!c->show.empty() && c->table.empty()) {
      *error = "--show DUMP goes with --table FILE, whose letters it shows";
      return false;
    }
    size_t others = c->given.size() - 1 - (c->table.empty() ? 0 : 1);
    if (positional.empty() && others == 0) return true;
    *error = what + " takes no other option or argument but --table FILE";
    return false;
  }
  if (positional.size() != 2) {
    *error = "expected SCRIPT and IMAGE, got " + std::to_string(positional.size()) +
             (positional.size() == 1 ? " argument" : " arguments");
    if (positional.size() > 2) *error += " (" + quoted(positional[2]) + " is one too many)";
    return false;
  }
  c->script_path = positional[0];
  c->image_path = positional[1];
  return check_together(c, seen, error);
}

bool apply_plan(const std::vector<std::string>& words, command* c, std::string* error) {
  seen_options seen;
  for (size_t i = 0; i + 1 < words.size(); i += 2) {
    const std::string& flag = words[i];
    bool many = flag == "--pointer-table" || flag == "--pointer-split";
    bool given = std::find(c->given.begin(), c->given.end(), flag) != c->given.end();
    if (given && !many) continue;
    if (!take_value(flag, words[i + 1], c, &seen, error)) return false;
  }
  return true;
}
