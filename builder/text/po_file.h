// The script as a gettext PO file, the format of Poedit, Weblate, OmegaT
// and Lokalize, and a translated one read back.
//
// The export is a template (.pot): a header entry, then one entry a line:
//
//   #. control codes to keep: {001}
//   #: 0x0E8470
//   msgctxt "0012"
//   msgid "{001}Lira: The tide turns."
//   msgstr ""
//
// The context is the line's number as the dump writes it, so that two
// lines of one text stay two entries; the reference is the line's offset
// in the image; the comment names the control codes the text holds. The
// header gives the image's title (Project-Id-Version), UTF-8, and the
// line count (X-Kestrix-Lines). Strings are written as msgcat writes them
// (po_wrap.h).
//
// A translated file is read as gettext reads it: entries in any order,
// strings wrapped anyhow, comments of any kind, CR LF line ends, a byte
// order mark. Obsolete entries (#~) are skipped; "#, fuzzy" marks an entry
// as not final. Errors name the file, line and column: a broken string, an
// unknown escape, a "\n" in a translation, an entry with no line number
// for its context, a plural entry, a charset other than UTF-8.
#ifndef KESTRIX_PO_FILE_H
#define KESTRIX_PO_FILE_H

#include <string>
#include <vector>

#include "base/report.h"
#include "text/translation_file.h"

// The template of `lines`; `title` empty: the header's placeholder.
std::string po_template(const std::vector<export_line>& lines, const std::string& title);

// Reads a translated PO file. False when there is any error.
bool read_po(const std::string& text, const std::string& name, translation_file* out,
             report* found);

#endif
