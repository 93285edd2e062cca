// A script for translation tools, and a translated one read back: what the
// two formats (po_file.h for gettext's PO, csv_file.h for spreadsheets)
// hold alike. Each script line is one entry: its number, its offset in the
// image, its text as exported (the original), and the translator's text.
// Both texts are in the notation (script_notation.h), with the table's
// letters: control codes as {NNN}, which a translator must keep.
#ifndef KESTRIX_TRANSLATION_FILE_H
#define KESTRIX_TRANSLATION_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/report.h"
#include "text/script_notation.h"
#include "text/script_text.h"

struct char_table;
struct rom_image;

// What a script's file is besides a dump or a plain script: a translated
// PO or CSV file.
enum class translation_kind { none, po, csv };

// What a script file's bytes are, as a person who chose it meant it: a
// PO file begins (past a byte order mark and blank lines) with a comment,
// msgctxt or msgid; a CSV file with the header row
// "line,offset,original,translation" (or with semicolons). Anything else
// is none: a dump or a plain script.
translation_kind translation_kind_of(const std::string& text);

struct translation_entry {
  uint32_t line = 0;        // the script line it is the text of
  std::string original;     // the text as exported
  std::string translation;  // the translator's; empty: untranslated
  bool fuzzy = false;       // marked as not final (PO only)
  uint32_t file_line = 0;   // where the entry's line number stands, for messages
  uint32_t file_column = 1;
  std::vector<text_place> original_places, translation_places;  // each byte's, and the end's
};

struct translation_file {
  std::string name;   // for messages
  std::string kind;   // "PO" or "CSV", for messages
  std::string title;  // the image's title, as the file's header gives it; empty: none
  std::vector<translation_entry> entries;  // in the file's order
};

// A dump's lines as an export writes them: each line's text in the
// notation with the table's letters, and its offset.
struct export_line {
  std::string text;
  uint32_t offset = 0;
};
std::vector<export_line> export_lines(const script_text& dump, const char_table* table);

// The title an image's header gives, up to a zero byte and without its
// trailing spaces; a byte that is no printable ASCII is written "?".
std::string image_title_of(const rom_image& image);

// The script a translation stands for: line i is the translation of entry
// i if it has one (a fuzzy one only with `use_fuzzy`), else the original's
// text. `original`, when not nullptr, is the image's own script: the
// untranslated lines take its text, an entry whose original text is not
// its line's is warned about, lines no entry gives are its too, and an
// entry for a line past its end is refused. Without it (a fresh image)
// the untranslated lines take the entry's original text, and every line
// up to the last must have an entry. *translated counts the lines that
// took a translation. False on any error.
bool translated_script(const translation_file& file, const script_text* original,
                       const char_table* table, bool use_fuzzy, script_text* script,
                       size_t* translated, report* found);

// "412 of 800 lines translated; the rest kept as the original has them".
std::string translated_count(size_t translated, size_t lines);

#endif
