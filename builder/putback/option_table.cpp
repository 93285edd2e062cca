/*
 * Holds the options as one constant array of rows and does the work driven by it: finding a row by
 * name or alias, reading a value by the row's form, reading plans, and listing the rows as JSON. A
 * command-line value goes through take_option to read_value and then to the row's set function. A
 * plan takes two steps: read_plan splits lines into entries that point at rows, and apply_plan
 * reads their values and calls the same set functions. Those pointers, and the comparison of rows
 * by address, rest on option_table() returning one vector that is never changed. A row's group is
 * not enforced here, only passed on in the JSON.
 */
#include "putback/option_table.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/json.h"
#include "base/numbers.h"
#include "base/wording.h"
#include "image_format.h"
#include "text/text_file.h"

namespace {

using form = value_form;
using group = option_group;
using section = help_section;
using value = const option_value&;
using settings = option_settings*;

// Fills the range columns of rows whose form has no range. Only the number and offset forms have
// min and max looked at, both in read_value and in option_table_json, which writes null for the
// other forms.
constexpr uint64_t NO_MIN = 0, NO_MAX = 0;

// Each row: name, alias, whether --help lists the alias, the value's form
// and its name in --help, a number's range, its place among the plan's
// options (0: none), whether it may be given again, its group, its part of
// --help and its lines there, and where its value lands. A plain array,
// made with the program, and copied into option_table()'s vector on first
// use, in the program's run: a table built on the heap before main could
// not say "out of memory" when memory is short, only abort.
const option_spec OPTIONS[] = {
    {"framed", nullptr, false, form::none, nullptr, NO_MIN, NO_MAX, 0, false, group::any,
     section::first, "SCRIPT is a kestrix dump, to feed an edited dump back",
     [](value, settings s) { s->framed = true; }},
    {"po", nullptr, false, form::none, nullptr, NO_MIN, NO_MAX, 0, false, group::any,
     section::first,
     "SCRIPT is a translated PO file, as --to-po writes it:\n"
     "untranslated and fuzzy lines keep the original's text",
     [](value, settings s) { s->translated = translation_kind::po; }},
    {"csv", nullptr, false, form::none, nullptr, NO_MIN, NO_MAX, 0, false, group::any,
     section::first, "SCRIPT is a translated CSV file, as --to-csv writes it",
     [](value, settings s) { s->translated = translation_kind::csv; }},
    {"use-fuzzy", nullptr, false, form::none, nullptr, NO_MIN, NO_MAX, 0, false, group::any,
     section::first, "with --po, take the translations marked fuzzy too",
     [](value, settings s) { s->use_fuzzy = true; }},
    {"force", "-f", true, form::none, nullptr, NO_MIN, NO_MAX, 0, false, group::any, section::first,
     "replace IMAGE (or the --offsets file) if it exists",
     [](value, settings s) { s->force = true; }},

    {"header", nullptr, false, form::none, nullptr, NO_MIN, NO_MAX, 0, false, group::fresh_layout,
     section::fresh_image, "put a 512-byte copier header in front of the image",
     [](value, settings s) { s->options.copier_header = true; }},
    {"length", nullptr, false, form::number, "BYTES", TREE_OFFSET, MAX_FILE_SIZE, 0, false,
     group::fresh_layout, section::fresh_image,
     "pad the file, header included, with zeros to BYTES\n"
     "(950,272 to 2,097,152; 950,784 up with --header)",
     [](value v, settings s) { s->options.file_length = static_cast<uint32_t>(v.number); }},
    {"title", nullptr, false, form::text, "TEXT", NO_MIN, NO_MAX, 0, false, group::fresh_layout,
     section::fresh_image,
     "the title field, up to 21 printable ASCII characters\n"
     "(default MORV; kestrix loads only titles that begin\n"
     "MORV or Morv)",
     [](value v, settings s) { s->options.title = v.text; }},

    {"into", nullptr, false, form::path, "ORIGINAL", NO_MIN, NO_MAX, 0, false, group::any,
     section::put_back,
     "IMAGE is ORIGINAL with SCRIPT's lines in place of its\n"
     "first ones; every byte outside their span is kept",
     [](value v, settings s) { s->into = v.text; }},
    {"fill", nullptr, false, form::number, "BYTE", 0, 255, 3, false, group::needs_into,
     section::put_back, "what fills the span the new script leaves (default 0)",
     [](value v, settings s) { s->put.fill = static_cast<uint8_t>(v.number); }},
    {"room-to", nullptr, false, form::offset, "OFFSET", TREE_OFFSET + 1, MAX_FILE_SIZE, 2, false,
     group::needs_into, section::put_back,
     "the new script may run on past the span up to image\n"
     "offset OFFSET, over bytes that all hold the fill byte",
     [](value v, settings s) { s->put.room_to = static_cast<uint32_t>(v.number); }},
    {"keep-tree", nullptr, false, form::none, nullptr, NO_MIN, NO_MAX, 0, false, group::needs_into,
     section::put_back,
     "code the script with ORIGINAL's own code tree (by\n"
     "default the smaller of that and a new one is used)",
     [](value, settings s) { s->put.keep_tree = true; }},
    {"new-tree", nullptr, false, form::none, nullptr, NO_MIN, NO_MAX, 0, false, group::needs_into,
     section::put_back, "code the script with a new code tree",
     [](value, settings s) { s->put.new_tree = true; }},
    {"script-lines", nullptr, false, form::number, "N", 1, MAX_FILE_SIZE, 1, false,
     group::needs_into, section::put_back,
     "ORIGINAL's script is lines 0 to N-1 (default: where\n"
     "free room or the image end follows a line)",
     [](value v, settings s) { s->put.script_lines = static_cast<uint32_t>(v.number); }},
    {"keep-checksum", nullptr, false, form::none, nullptr, NO_MIN, NO_MAX, 0, false,
     group::needs_into, section::put_back,
     "leave the ROM header's checksum as it is (by default\n"
     "it is written anew where ORIGINAL's was right)",
     [](value, settings s) { s->put.keep_checksum = true; }},
    {"offsets", nullptr, false, form::path, "FILE", NO_MIN, NO_MAX, 0, false, group::needs_into,
     section::put_back, "write each line's old and new start to FILE (CSV)",
     [](value v, settings s) { s->offsets = v.text; }},
    {"pointer-table", nullptr, false, form::table,
     "AT,COUNT,BYTES,MAP[,BASE][,stride=S][,unused=V]...", NO_MIN, NO_MAX, 4, true,
     group::needs_into, section::put_back,
     "rewrite the game's line pointers: COUNT entries of\n"
     "BYTES (2-4) bytes from image offset AT, one every S\n"
     "bytes (default BYTES), each holding MAP(line start) -\n"
     "BASE, MAP offset, lorom or hirom, or an unused value V\n"
     "(an empty slot, left as it is); may be given again",
     [](value v, settings s) { s->put.pointer_tables.push_back(v.table); }},
    {"pointer-split", nullptr, false, form::split, "LO,HI[,BANK],COUNT,MAP[,BASE][,unused=V]...",
     NO_MIN, NO_MAX, 5, true, group::needs_into, section::put_back,
     "the same for pointers kept as arrays of their low,\n"
     "high and bank bytes (without BANK, the bank implied)",
     [](value v, settings s) { s->put.pointer_tables.push_back(v.table); }},
    {"dry-run", "-n", true, form::none, nullptr, NO_MIN, NO_MAX, 0, false, group::needs_into,
     section::put_back, "do the whole put-back and say so, but write nothing",
     [](value, settings s) { s->dry_run = true; }},
    {"plan", nullptr, false, form::path, "FILE", NO_MIN, NO_MAX, 0, true, group::needs_into,
     section::put_back,
     "take put-back options from FILE, one a line without\n"
     "the dashes, as --survey writes them (the command\n"
     "line's win); may be given again, the plans merged",
     [](value v, settings s) { s->plans.push_back(v.text); }},
    {"survey", nullptr, false, form::path, "IMAGE", NO_MIN, NO_MAX, 0, false, group::any,
     section::put_back,
     "print what IMAGE holds as such a plan: its script's\n"
     "lines and end, the free room after it, its pointer\n"
     "tables",
     [](value v, settings s) { s->survey = v.text; }},

    {"table", nullptr, false, form::path, "FILE", NO_MIN, NO_MAX, 6, false, group::any,
     section::letters,
     "a character table of HEX=TEXT lines (7E=é): SCRIPT is\n"
     "read with each letter as the code it stands at",
     [](value v, settings s) { s->table = v.text; }},
    {"show", nullptr, false, form::path, "DUMP", NO_MIN, NO_MAX, 0, false, group::any,
     section::letters,
     "with --table, print DUMP with those codes shown as\n"
     "the table's letters",
     [](value v, settings s) { s->show = v.text; }},

    {"to-po", nullptr, false, form::path, "DUMP", NO_MIN, NO_MAX, 0, false, group::any,
     section::translation,
     "print DUMP as a PO template, one entry a line, for\n"
     "Poedit, Weblate and the like (with --table, in its\n"
     "letters)",
     [](value v, settings s) { s->to_po = v.text; }},
    {"to-csv", nullptr, false, form::path, "DUMP", NO_MIN, NO_MAX, 0, false, group::any,
     section::translation, "print DUMP as CSV for a spreadsheet, the same way",
     [](value v, settings s) { s->to_csv = v.text; }},
    {"image", nullptr, false, form::path, "IMAGE", NO_MIN, NO_MAX, 0, false, group::any,
     section::translation,
     "with --to-po or --to-csv: the image DUMP was made\n"
     "from, whose title the file's header names",
     [](value v, settings s) { s->title_image = v.text; }},

    {"depth-first", nullptr, false, form::none, nullptr, NO_MIN, NO_MAX, 0, false, group::new_tree,
     section::code, "store the code tree depth-first (default breadth-first)",
     [](value, settings s) { s->options.order = tree_order::depth_first; }},
    {"no-pairs", nullptr, false, form::none, nullptr, NO_MIN, NO_MAX, 0, false, group::new_tree,
     section::code, "no two-character leaves", [](value, settings s) { s->options.pairs = false; }},
    {"end-second", nullptr, false, form::number, "CODE", 0, CHAR_MASK, 0, false, group::new_tree,
     section::code, "second character of the line-end leaf, 0-127 (unused)",
     [](value v, settings s) { s->options.end_second = static_cast<uint8_t>(v.number); }},
    {"pad-bits", nullptr, false, form::number, "BYTE", 0, 255, 0, false, group::any, section::code,
     "bits after each line's last code, 0-255 (unused)",
     [](value v, settings s) { s->options.pad_bits = static_cast<uint8_t>(v.number); }},
    {"leaf-bit7", nullptr, false, form::none, nullptr, NO_MIN, NO_MAX, 0, false, group::new_tree,
     section::code, "set the unused bit 7 of every leaf word",
     [](value, settings s) { s->options.leaf_bit7 = true; }},
    {"smallest", nullptr, false, form::none, nullptr, NO_MIN, NO_MAX, 0, false, group::new_tree,
     section::code,
     "the thorough coder: each pair's worth measured\n"
     "exactly, for a smaller stream at many times the time",
     [](value, settings s) { s->options.smallest = true; }},
    {"fast", nullptr, false, form::none, nullptr, NO_MIN, NO_MAX, 0, false, group::needs_into,
     section::code,
     "with --into, refuse a script just over the room at\n"
     "once (by default the thorough coder is tried first)",
     [](value, settings s) { s->put.fast = true; }},
    {"help", "-h", false, form::none, nullptr, NO_MIN, NO_MAX, 0, false, group::any, section::code,
     "print this help and exit", [](value, settings s) { s->help = true; }},
};

// Bytes of 0x80 and up fail on either kind of char: a signed one is negative and so below 32, an
// unsigned one is above 126. A title with an accented letter in UTF-8 is therefore refused. Empty
// text passes.
bool printable_ascii(const std::string& text) {
  for (char c : text) {
    if (c < 32 || c > 126) return false;
  }
  return true;
}

// Reads `text` as the option's form says; what is wrong, otherwise.
bool read_value(const option_spec& o, const std::string& as_given, const std::string& text,
                option_value* v, std::string* wrong) {
  // Stored before the form is looked at, so the text is there for every form: the set functions of
  // paths and texts read it, and value_key falls back on it.
  v->text = text;
  switch (o.form) {
    case form::none:
    // A path is taken as it stands; whether the file exists is not looked at here.
    case form::path:
      return true;
    case form::number:
    // Both forms are read alike, the range coming from the row. An empty message from number_fault
    // means success, and the number is then in v->number.
    case form::offset:
      *wrong = number_fault(as_given, text, o.min, o.max, &v->number);
      return wrong->empty();
    case form::text:
      if (printable_ascii(text)) return true;
      *wrong = as_given + ": " + quoted(text) + " holds a character that is not printable ASCII";
      return false;
    case form::table:
    case form::split:
      *wrong = o.form == form::table ? pointer_table_fault(text, &v->table)
                                     : pointer_split_fault(text, &v->table);
      // The table readers return only what is wrong with the value, so the option as given and the
      // quoted value are put in front of it here. On success *wrong stays empty.
      if (wrong->empty()) return true;
      *wrong = as_given + ": " + quoted(text) + ": " + *wrong;
      return false;
  }
  return false;
}

// The options a plan may hold, in their order: "script-lines, room-to, ...".
std::string plan_options() {
  // The rows stand in --help order, so the list is put in order by plan number: fill stands above
  // room-to in the array but has 3 against its 2, and is named after it.
  std::vector<const option_spec*> held;
  for (const option_spec& o : option_table()) {
    if (o.plan != 0) held.push_back(&o);
  }
  // std::sort does not keep equal elements in order, so the list is settled only while the plan
  // numbers differ, as 1 to 6 do now. A new plan option needs a number of its own.
  std::sort(held.begin(), held.end(),
            [](const option_spec* a, const option_spec* b) { return a->plan < b->plan; });
  std::string list;
  for (const option_spec* o : held) list += (list.empty() ? "" : ", ") + std::string(o->name);
  return list;
}

const char* form_name(value_form f) {
  // Indexed by the enum's value, so the names must stand in the order of value_form, one for each
  // enumerator. These words are what the JSON gives as "value".
  static const char* const NAMES[] = {"none", "number", "offset", "path", "text", "table", "split"};
  return NAMES[static_cast<size_t>(f)];
}

const char* group_name(option_group g) {
  // In the order of option_group. The first is nullptr because group::any comes out as null in the
  // JSON; json_string_or_null is used there for that reason.
  static const char* const NAMES[] = {nullptr, "fresh-image", "needs-into", "new-tree"};
  return NAMES[static_cast<size_t>(g)];
}

const char* section_name(help_section s) {
  // In the order of help_section, one name for each enumerator; unlike the groups, none is null,
  // so the JSON writes them with plain json_string.
  static const char* const NAMES[] = {"first",   "fresh-image", "put-back",
                                      "letters", "translation", "code"};
  return NAMES[static_cast<size_t>(s)];
}

}  // namespace

// The vector is built on the first call and lives until the program ends. Nothing changes it, so a
// pointer to a row, as find_option returns and plan_entry keeps, stays good.
const std::vector<option_spec>& option_table() {
  static const std::vector<option_spec> table(std::begin(OPTIONS), std::end(OPTIONS));
  return table;
}

// Compares the whole name, case included, and without dashes: "room-to" is found, "--room-to" and
// "-n" are not. Callers take the dashes off first.
const option_spec* find_option(const std::string& name) {
  for (const option_spec& o : option_table()) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

const option_spec* find_alias(const std::string& alias) {
  for (const option_spec& o : option_table()) {
    // Most rows have no alias, and comparing a std::string with a null pointer is undefined, so
    // the null test has to come first. The alias is stored with its dash, so "-n" is looked up as
    // typed.
    if (o.alias != nullptr && alias == o.alias) return &o;
  }
  return nullptr;
}

// A switch has no value_name and comes out as the bare flag: "--force", against "--fill BYTE" for
// an option with a value.
std::string option_usage(const option_spec& o) {
  return "--" + std::string(o.name) +
         (o.value_name != nullptr ? " " + std::string(o.value_name) : "");
}

bool take_option(const option_spec& option, const std::string& as_given, const std::string& text,
                 option_settings* s, report* found, const report_place& where) {
  option_value v;
  std::string wrong;
  // The row's set function runs only once the whole value has been read, so a refused value leaves
  // *s as it was.
  if (!read_value(option, as_given, text, &v, &wrong)) {
    found->error(wrong, where,
                 subject("option-value").text("option", option.name).text("value", text));
    return false;
  }
  option.set(v, s);
  return true;
}

// Stops at the first bad line, leaving the entries of the lines before it in *entries. Values are
// not read here, only cut out; apply_plan reads them, once it knows which ones the command line
// overrides.
bool read_plan(const std::string& text, const std::string& name, std::vector<plan_entry>* entries,
               report* found) {
  text_lines lines(without_bom(text));
  for (std::string_view read; next_line(&lines, &read);) {
    size_t number = lines.number;
    std::string line(read);
    // A "#" begins a comment wherever it stands, in a value too; there is no quoting. The cut
    // comes before the trimming, so blanks between a value and its comment go as well.
    size_t comment = line.find('#');
    if (comment != std::string::npos) line.erase(comment);
    // Trims the end of the line, with the CR of a CR LF ending. A line that gets past the test
    // below holds at least one character that is not blank, so the search for `first` cannot fail.
    size_t last = line.find_last_not_of(" \t\r");
    if (last == std::string::npos) continue;
    line.erase(last + 1);
    size_t first = line.find_first_not_of(" \t");
    size_t gap = line.find_first_of(" \t", first);
    // When the line is a name alone, gap is npos, and passing npos as the length takes everything
    // from `first` on.
    std::string name_there = line.substr(first, gap == std::string::npos ? gap : gap - first);
    const option_spec* option = find_option(name_there);
    // 0 means the name has no dashes, npos that it is nothing but dashes. Neither leaves a name to
    // look up, so both skip the search for the undashed option.
    size_t dashes = name_there.find_first_not_of('-');
    const option_spec* undashed = dashes == 0 || dashes == std::string::npos
                                      ? nullptr
                                      : find_option(name_there.substr(dashes));
    // The advice is given only when dropping the dashes would make a good line. For "  --fill
    // 255", first and dashes are both 2, so the message quotes "fill 255" from index 4. "--force"
    // goes on to the message below, since a plan may not hold force at all.
    if (undashed != nullptr && undashed->plan != 0) {
      found->error(
          at(name, number) + ": write it without the dashes: " + line.substr(first + dashes),
          file_place(name, number, first + 1),
          subject("plan-dashes").text("option", undashed->name));
      return false;
    }
    // Catches unknown names and real options whose plan number is 0 alike, and lists the ones that
    // would do.
    if (option == nullptr || option->plan == 0) {
      found->error(at(name, number) + ": " + quoted(name_there) +
                       " is not an option a plan may hold (" + plan_options() + ")",
                   file_place(name, number, first + 1),
                   subject("not-in-plan").text("option", name_there));
      return false;
    }
    // Trailing blanks are gone, so a gap is sure to have a value after it; npos comes up only when
    // the line is a name alone.
    size_t value = gap == std::string::npos ? gap : line.find_first_not_of(" \t", gap);
    if (value == std::string::npos) {
      found->error(at(name, number) + ": " + name_there + " needs a value",
                   file_place(name, number, first + 1),
                   subject("value-missing").text("option", name_there));
      return false;
    }
    // The value runs to the end of the line, so blanks inside it, as in a file name, are kept. The
    // column counts from 1: in "fill  255" the value starts at index 6 and is reported as column
    // 7.
    entries->push_back({option, line.substr(value), name, number, value + 1});
  }
  return true;
}

namespace {

// A path in a plan is the plan's own: a relative one is read from the
// plan's folder, as an editor's "include" is, not from wherever the tool
// was started.
std::string path_from_plan(const std::string& path, const std::string& plan) {
#ifdef _WIN32
  const char* const separators = "/\\";
  // A drive letter counts as absolute, so "C:font.tbl" is left alone as "C:\font.tbl" is. Either
  // slash at the front counts too.
  bool absolute =
      !path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
#else
  const char* const separators = "/";
  bool absolute = !path.empty() && path[0] == '/';
#endif
  size_t slash = plan.find_last_of(separators);
  // A plan named without a folder lies in the current one, where a relative path already points.
  // Otherwise the folder is put in front, slash included: "font.tbl" in "hacks/rom.plan" becomes
  // "hacks/font.tbl".
  if (absolute || slash == std::string::npos) return path;
  return plan.substr(0, slash + 1) + path;
}

// What an entry's value comes to, for telling two values of an option apart:
// "0x0F0000" and "983,040" are one offset.
std::string value_key(const option_spec& o, const option_value& v) {
  // Tables are compared by describe_table's text, which leaves out the table's own `text` and
  // anything at its default, so two spellings of one table agree. Paths are compared after
  // path_from_plan, so the same relative name in plans from two folders makes two different
  // values.
  switch (o.form) {
    case form::number:
    case form::offset:
      return std::to_string(v.number);
    case form::table:
    case form::split:
      return describe_table(v.table);
    default:
      return v.text;
  }
}

}  // namespace

// Goes on after a fault so that one run reports the faults of all the entries. Entries that were
// good have been set by then, so on false *s holds a part of the plans.
bool apply_plan(const std::vector<plan_entry>& entries, const std::vector<std::string>& given,
                option_settings* s, report* found) {
  struct taken {
    const option_spec* option;
    const plan_entry* entry;
    std::string key;
  };
  // `entry` points into `entries`, which does not change during the call; it gives the place and
  // the spelling of the first value when a later one disagrees.
  std::vector<taken> one_value;     // the first entry of each
  std::vector<std::string> tables;  // the tables taken, described
  bool all = true;
  for (const plan_entry& e : entries) {
    std::string flag = "--" + std::string(e.option->name);
    bool was_given = std::find(given.begin(), given.end(), flag) != given.end();
    // Comes before the value is read, so a plan's value that the command line overrides is not
    // even checked. An option that may be given again is not skipped: the plan's tables are added
    // to those on the command line.
    if (was_given && !e.option->many) continue;
    const std::string place = at(e.file, e.line, e.column);
    const report_place where = file_place(e.file, e.line, e.column);
    // Only the path that is used gets the plan's folder; e.value stays as written, for messages
    // and for the comparison's report.
    std::string text = e.option->form == form::path ? path_from_plan(e.value, e.file) : e.value;
    option_value v;
    std::string wrong;
    // The place stands where the option's name would, so the message begins with the plan, line
    // and column rather than with a flag.
    if (!read_value(*e.option, place, text, &v, &wrong)) {
      found->error(wrong, where,
                   subject("option-value").text("option", e.option->name).text("value", text));
      all = false;
      continue;
    }
    std::string key = value_key(*e.option, v);
    if (e.option->many) {
      bool table = e.option->form == form::table || e.option->form == form::split;
      // Leaves out a table that an earlier entry of these plans gave already. Tables from the
      // command line are not in this list; where one of them is repeated, plan_pointer_tables
      // finds the equal entries and counts them once.
      if (table && std::find(tables.begin(), tables.end(), key) != tables.end()) continue;
      if (table) {
        tables.push_back(key);
        // Replaces the "--pointer-table ..." text the reader put there. plan_table begins its
        // messages with this text, so faults found much later still point to the plan's line. It
        // has to be done before set stores the table.
        v.table.text = place + ": " + e.option->name + " " + e.value;
      }
      e.option->set(v, s);
      continue;
    }
    // Comparing addresses is enough to tell options apart, since each row exists once.
    auto first = std::find_if(one_value.begin(), one_value.end(),
                              [&](const taken& t) { return t.option == e.option; });
    if (first == one_value.end()) {
      one_value.push_back({e.option, &e, key});
      // Only the first entry is set. A later one with the same key changes nothing, and one with
      // another key is an error that leaves the first value in place.
      e.option->set(v, s);
    } else if (first->key != key) {
      const plan_entry& before = *first->entry;
      found->error(place + ": " + e.option->name + " " + e.value + ", where " +
                       at(before.file, before.line, before.column) + " gives " + e.option->name +
                       " " + before.value + ": " + e.option->name +
                       " takes one value; give it in one plan",
                   where,
                   subject("plans-disagree")
                       .text("option", e.option->name)
                       .text("value", e.value)
                       .text("other", before.value));
      all = false;
    }
  }
  return all;
}

std::string option_table_json() {
  std::string json = "[";
  for (const option_spec& o : option_table()) {
    // Decides whether min and max are numbers or null; a switch's zeros would otherwise read as a
    // range of 0 to 0.
    bool ranged = o.form == form::number || o.form == form::offset;
    std::string row = "{";
    json_field(&row, "name", json_string(o.name));
    json_field(&row, "alias", json_string_or_null(o.alias));
    json_field(&row, "value", json_string(form_name(o.form)));
    json_field(&row, "valueName", json_string_or_null(o.value_name));
    json_field(&row, "min", ranged ? std::to_string(o.min) : "null");
    json_field(&row, "max", ranged ? std::to_string(o.max) : "null");
    // The page learns only whether a plan may hold the option, not its place in the list.
    json_field(&row, "plan", json_bool(o.plan != 0));
    json_field(&row, "many", json_bool(o.many));
    json_field(&row, "group", json_string_or_null(group_name(o.group)));
    json_field(&row, "section", json_string(section_name(o.section)));
    json_field(&row, "help", json_string(o.help));
    // A length of 1 means that only the opening bracket is there, so the first row gets no comma
    // before it.
    json += (json.size() == 1 ? "" : ",") + row + "}";
  }
  return json + "]";
}
