/*
 * Writes script lines as a PO template and reads a PO file back into translation entries. read_po
 * goes line by line, sending comments to read_comment, keywords to read_keyword and bare strings
 * to read_quoted, which all work on the one entry held in po_reader. An entry has no end mark of
 * its own, so it is closed by what follows its msgstr: a comment, a keyword or the end of the
 * file. close_entry then checks it and either adds it to the output, takes it as the header or
 * reports an error.
 */
#include "text/po_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/wording.h"
#include "image_format.h"
#include "text/po_wrap.h"
#include "text/text_file.h"

namespace {

// The control codes a line's text holds as {NNN}, each once, in order:
// "{001}, {012}".
std::string codes_held(const std::string& text) {
  std::vector<std::string> codes;
  for (size_t i = text.find('{'); i != std::string::npos; i = text.find('{', i + 1)) {
    // A code takes exactly five characters, so the closing brace has to be four past the opening
    // one. Anything else in braces is passed over, and the search goes on from the next brace.
    if (i + 4 >= text.size() || text[i + 4] != '}') continue;
    std::string code = text.substr(i, 5);
    if (!std::all_of(code.begin() + 1, code.end() - 1, [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    int n = std::stoi(code.substr(1, 3));
    bool control = n < static_cast<int>(FIRST_PLAIN_CHAR) && n != static_cast<int>(LINE_END);
    // The first use sets the order: "{001}{012}{001}" lists {001} once, ahead of {012}.
    if (control && std::find(codes.begin(), codes.end(), code) == codes.end()) {
      codes.push_back(code);
    }
  }
  std::string list;
  for (const std::string& c : codes) list += (list.empty() ? "" : ", ") + c;
  return list;
}

}  // namespace

std::string po_template(const std::vector<export_line>& lines, const std::string& title) {
  std::string out =
      "# The script of " + (title.empty() ? std::string("a Morvane image") : title) +
      ", one entry a script line.\n"
      "# Keep each control code {NNN} of the text, and each msgctxt, the line's number.\n"
      "#, fuzzy\n";
  // The header is the entry with an empty msgid and no msgctxt, and close_entry knows it by just
  // that. Its msgstr holds one field a line, which read_header splits at the line ends.
  out += po_string("msgid", "");
  out += po_string("msgstr", "Project-Id-Version: " + (title.empty() ? "PACKAGE VERSION" : title) +
                                 "\n"
                                 "PO-Revision-Date: YEAR-MO-DA HO:MI+ZONE\n"
                                 "Last-Translator: FULL NAME <EMAIL@ADDRESS>\n"
                                 "Language-Team: LANGUAGE <LL@li.org>\n"
                                 "Language: \n"
                                 "MIME-Version: 1.0\n"
                                 "Content-Type: text/plain; charset=UTF-8\n"
                                 "Content-Transfer-Encoding: 8bit\n"
                                 "X-Kestrix-Lines: " +
                                 std::to_string(lines.size()) + "\n");
  for (size_t i = 0; i < lines.size(); i++) {
    out += '\n';
    std::string codes = codes_held(lines[i].text);
    if (!codes.empty()) out += "#. control codes to keep: " + codes + "\n";
    out += "#: " + hex(lines[i].offset) + "\n";
    // The index is the line's identity when the file is read back. It also keeps lines with the
    // same text apart, as PO tells entries apart by msgctxt and msgid together.
    out += po_string("msgctxt", four_digits(i));
    out += po_string("msgid", lines[i].text);
    out += "msgstr \"\"\n";
  }
  return out;
}

namespace {

// A string of the entry being read, and where each of its bytes stands.
struct po_string_read {
  bool given = false;
  std::string text;
  std::vector<text_place> places;
  text_place at;  // the keyword's place
};

struct po_entry_read {
  bool started = false, fuzzy = false;
  po_string_read context, id, str;
  // Points into the same entry, so it must not be used once the entry has been moved elsewhere;
  // close_entry starts a new one with a null pointer.
  po_string_read* last = nullptr;  // the string a continuation line adds to
  bool broken = false;             // a string of it was: its continuations are not read
};

struct po_reader {
  // Held by reference, so the name must outlive the reader.
  const std::string& name;
  translation_file* out;
  report* found;
  po_entry_read entry;
  bool header_seen = false;
  bool fuzzy_next = false;  // a "#, fuzzy" for the entry to come

  void error(uint32_t line, uint32_t column, const std::string& what) {
    found->error(at(name, line, column) + ": " + what, file_place(name, line, column));
  }
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The column of line[i], counting characters from 1.
uint32_t column_at(std::string_view line, size_t i) {
  uint32_t column = 1;
  for (size_t k = 0; k < i && k < line.size(); k++) {
    // Continuation bytes add nothing, so a column is a count of characters and not of bytes.
    column += (static_cast<unsigned char>(line[k]) & 0xC0) != 0x80;
  }
  return column;
}

// An escape's value after the backslash at line[i]; its length in *n, 0
// for an escape gettext does not know.
int escape_value(std::string_view line, size_t i, size_t* n) {
  *n = 2;
  // A backslash that ends the line gives a zero byte here, which matches no case and comes out as
  // an unknown escape.
  char c = i + 1 < line.size() ? line[i + 1] : '\0';
  switch (c) {
    case 'n':
      return '\n';
    case 't':
      return '\t';
    case 'r':
      return '\r';
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'v':
      return '\v';
    case '\\':
    case '"':
    case '\'':
    case '?':
      return c;
    default:
      break;
  }
  // Octal takes up to three digits and hex up to two: \101 and \x41 both give 65, each with a
  // length of 4 counting the backslash.
  int value = 0;
  size_t k = i + 1;
  if (c >= '0' && c <= '7') {
    while (k < line.size() && k < i + 4 && line[k] >= '0' && line[k] <= '7') {
      value = value * 8 + (line[k++] - '0');
    }
  } else if (c == 'x') {
    k++;
    while (k < line.size() && k < i + 4 && isxdigit(static_cast<unsigned char>(line[k]))) {
      char d = static_cast<char>(tolower(line[k++]));
      value = value * 16 + (d <= '9' ? d - '0' : d - 'a' + 10);
    }
    if (k == i + 2) k = i + 1;  // "\x" with no digit
  }
  *n = k - i;
  // With no digit read k is still i + 1, and three octal digits can pass a byte: \777 is 511. Both
  // set the length to 0, which the caller takes as the error.
  return k > i + 1 && value < 256 ? value : (*n = 0, 0);
}

// Reads the quoted string that begins at line[i] (file line `number`)
// onto *s. False, with the error reported, when it is broken.
bool read_quoted(po_reader* r, std::string_view line, size_t i, uint32_t number,
                 po_string_read* s) {
  if (i >= line.size() || line[i] != '"') {
    r->error(number, column_at(line, i), "a string in double quotes was due here");
    return false;
  }
  // An escape is consumed whole in this loop, so the quote of \" does not end the string. The text
  // is appended, which is how continuation lines join the string before them.
  for (i++; i < line.size() && line[i] != '"'; i++) {
    text_place place{number, column_at(line, i)};
    if (line[i] != '\\') {
      s->text += line[i];
      s->places.push_back(place);
      continue;
    }
    size_t n = 0;
    int value = escape_value(line, i, &n);
    if (n == 0) {
      r->error(number, place.column,
               "an unknown escape " + quoted(line.substr(i, 2)) +
                   ": a PO string knows \\\" \\\\ \\t \\n and C's other escapes");
      return false;
    }
    s->text += static_cast<char>(value);
    // One place for each decoded byte, that of the backslash, so text and places stay the same
    // length.
    s->places.push_back(place);
    // The loop's own i++ covers the last character of the escape.
    i += n - 1;
  }
  if (i >= line.size()) {
    r->error(number, column_at(line, line.size()),
             "a broken string: the line ends before its closing double quote");
    return false;
  }
  for (size_t k = i + 1; k < line.size(); k++) {
    if (!is_blank(line[k])) {
      r->error(number, column_at(line, k), "text after the string's closing double quote");
      return false;
    }
  }
  return true;
}

// The header's fields that matter here: the title, and the charset, which
// must be UTF-8 (a template's placeholder CHARSET aside).
void read_header(po_reader* r, const po_string_read& header) {
  r->header_seen = true;
  for (size_t from = 0; from < header.text.size();) {
    size_t end = header.text.find('\n', from);
    if (end == std::string::npos) end = header.text.size();
    std::string field = header.text.substr(from, end - from);
    // Passes the line end. For a last field without one, end is the text's size, so this goes
    // beyond it and stops the loop.
    from = end + 1;
    const std::string title = "Project-Id-Version: ";
    // The template's placeholder is not taken as a title, so an untitled export reads back with no
    // title.
    if (field.compare(0, title.size(), title) == 0 && field != title + "PACKAGE VERSION") {
      r->out->title = field.substr(title.size());
    }
    size_t charset = field.find("charset=");
    if (field.compare(0, 13, "Content-Type:") == 0 && charset != std::string::npos) {
      std::string value = field.substr(charset + 8);
      // Lowered for the comparison only, so "UTF-8" and "utf-8" both pass while the message quotes
      // the value as it was written.
      std::string lower = value;
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      if (lower != "utf-8" && lower != "charset") {
        r->error(header.at.line, header.at.column,
                 "the header says the file is " + quoted(value) + " text: save it as UTF-8");
      }
    }
  }
}

// The entry read so far, which the next keyword or the end closes.
void close_entry(po_reader* r) {
  // Moved out and reset first, so that each return below leaves the reader ready for the next
  // entry. Closing when nothing has started does nothing, so a comment and the keyword after it
  // may both ask for it.
  po_entry_read e = std::move(r->entry);
  r->entry = po_entry_read{};
  if (!e.started) return;
  if (!e.id.given || !e.str.given) {
    text_place at = e.id.given ? e.id.at : e.context.at;
    r->error(at.line, at.column, e.id.given ? "an entry without msgstr" : "an entry without msgid");
    return;
  }
  // The missing context is what marks the header: a msgid that is empty under a msgctxt is a
  // script line with no text, and goes on as an entry.
  if (!e.context.given && e.id.text.empty()) {
    read_header(r, e.str);
    return;
  }
  if (!e.context.given) {
    r->error(e.id.at.line, e.id.at.column,
             "an entry without msgctxt: each entry's context is its script line's number");
    return;
  }
  const std::string& digits = e.context.text;
  // Seven digits at most, so std::stoul cannot overflow and the value fits the 32-bit line number.
  bool number =
      !digits.empty() && digits.size() <= 7 &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!number) {
    r->error(e.context.at.line, e.context.at.column,
             "msgctxt " + quoted(digits) + " is no script line's number, as \"0012\"");
    return;
  }
  size_t line_end = e.str.text.find('\n');
  if (line_end != std::string::npos) {
    // places runs parallel to the text, so the index of the line end also finds where its escape
    // stands in the file.
    const text_place& p = e.str.places[line_end];
    r->error(p.line, p.column,
             "a \\n in the translation of " + line_name(std::stoul(digits)) +
                 ": a script line cannot hold a line end");
    return;
  }
  translation_entry t;
  t.line = static_cast<uint32_t>(std::stoul(digits));
  t.original = std::move(e.id.text);
  t.translation = std::move(e.str.text);
  // A fuzzy entry is kept and only marked; what to do with it is left to the user of the entries.
  t.fuzzy = e.fuzzy;
  t.file_line = e.context.at.line;
  t.file_column = e.context.at.column;
  t.original_places = std::move(e.id.places);
  // The keyword's place goes last, one beyond the text's bytes, so that even an empty string has a
  // place.
  t.original_places.push_back(e.id.at);
  t.translation_places = std::move(e.str.places);
  t.translation_places.push_back(e.str.at);
  r->out->entries.push_back(std::move(t));
}

// A line that begins with a keyword: msgctxt, msgid or msgstr.
void read_keyword(po_reader* r, std::string_view line, size_t i, uint32_t number) {
  size_t end = i;
  while (end < line.size() && !is_blank(line[end]) && line[end] != '"') end++;
  // The keyword ends at a blank or a quote, so msgid"text" reads the same as with a space between.
  std::string_view keyword = line.substr(i, end - i);
  text_place at{number, column_at(line, i)};
  po_entry_read& e = r->entry;
  po_string_read* s = keyword == "msgctxt"  ? &e.context
                      : keyword == "msgid"  ? &e.id
                      : keyword == "msgstr" ? &e.str
                                            : nullptr;
  // Tested ahead of the unknown keywords so that plural forms get a message of their own. In both
  // cases `broken` keeps the string lines that follow from being reported as well.
  if (keyword == "msgid_plural" || keyword.substr(0, 7) == "msgstr[") {
    r->error(number, at.column, "a plural entry: a script line has one text, no plural forms");
    e.last = nullptr;
    e.broken = true;
    return;
  }
  if (s == nullptr) {
    r->error(number, at.column, "not PO syntax: " + quoted(line.substr(i), 24));
    e.last = nullptr;
    e.broken = true;
    return;
  }
  // A context or id after a msgstr begins the next entry.
  if (e.str.given && s != &e.str) close_entry(r);
  po_entry_read& now = r->entry;
  if (!now.started) {
    now.started = true;
    // The flag is handed over once and cleared, so it marks one entry only. The template's own
    // fuzzy mark is used up by the header in this way and does not reach the first script line.
    now.fuzzy = r->fuzzy_next;
    r->fuzzy_next = false;
  }
  // Refuses a keyword given twice, a msgctxt after its msgid, and a msgstr with no msgid before
  // it. A msgid without msgctxt passes here, as the header has none; close_entry judges it.
  bool out_of_order =
      s->given || (s == &now.context && now.id.given) || (s == &now.str && !now.id.given);
  if (out_of_order) {
    r->error(number, at.column,
             quoted(keyword) + " out of place: an entry is msgctxt, msgid, msgstr");
    now.last = nullptr;
    now.broken = true;
    return;
  }
  s->given = true;
  s->at = at;
  while (end < line.size() && is_blank(line[end])) end++;
  // Only a string read whole can be continued; after a failure the lines that would add to it are
  // skipped.
  now.last = read_quoted(r, line, end, number, s) ? s : nullptr;
  now.broken = now.last == nullptr;
}

void read_comment(po_reader* r, std::string_view line) {
  if (line.substr(0, 2) == "#~") {  // an obsolete entry, and whatever was said of it
    r->fuzzy_next = false;
    return;
  }
  // A string line after such a comment therefore has no keyword to belong to, and is an error.
  if (r->entry.str.given) close_entry(r);  // a comment begins the next entry
  if (line.substr(0, 2) != "#,") return;
  for (size_t from = 2; from < line.size();) {
    size_t comma = line.find(',', from);
    if (comma == std::string_view::npos) comma = line.size();
    // Flags are split at commas and trimmed before the comparison: "#, c-format, fuzzy" gives
    // "c-format" and "fuzzy".
    std::string_view flag = line.substr(from, comma - from);
    while (!flag.empty() && is_blank(flag.front())) flag.remove_prefix(1);
    while (!flag.empty() && is_blank(flag.back())) flag.remove_suffix(1);
    if (flag == "fuzzy") r->fuzzy_next = true;
    from = comma + 1;
  }
}

}  // namespace

bool read_po(const std::string& text, const std::string& name, translation_file* out,
             report* found) {
  *out = translation_file{};
  out->name = name;
  out->kind = "PO";
  size_t errors = found->error_count();
  po_reader r{name, out, found, {}};
  text_lines lines(without_bom(text));
  std::string_view line;
  while (next_line(&lines, &line)) {
    auto number = static_cast<uint32_t>(lines.number);
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) i++;
    // A blank line is skipped and does not end an entry, so a string may go on after one.
    if (i == line.size()) continue;
    if (line[i] == '#') {
      read_comment(&r, line.substr(i));
    } else if (line[i] == '"') {
      if (r.entry.last == nullptr) {
        // Silent when the entry is broken, since its first error has been reported.
        if (!r.entry.broken)
          r.error(number, column_at(line, i), "a string with no keyword before it");
        continue;
      }
      if (!read_quoted(&r, line, i, number, r.entry.last)) {
        r.entry.last = nullptr;
        r.entry.broken = true;
      }
    } else {
      read_keyword(&r, line, i, number);
    }
  }
  // Nothing follows the last entry to close it, so without this call its translation would be
  // lost.
  close_entry(&r);
  // A file with only a header, or with nothing at all, would otherwise pass as a translation of no
  // lines. If errors were found they already say why no entry was kept.
  if (out->entries.empty() && found->error_count() == errors) {
    found->error(name +
                 " holds no entry for a script line: is it a PO file kestrix-image exported?");
  }
  return found->error_count() == errors;
}
