// A PO file's strings as gettext's own programs write them, so that a file
// kestrix-image exports is the file msgcat, msgmerge, Poedit and Weblate
// write back: no diff for a translator to wade through.
//
// A string is written escaped (\" \\ \t \n, and \r \f \b for those
// codes) between double quotes after its keyword. When it fits in 79
// columns with them, it takes one line: msgid "Yes.". Otherwise the
// keyword takes an empty string and the text follows in lines of at most
// 77 columns between their quotes, broken where Unicode's line breaking
// rules (UAX #14) allow a break, as late as each line allows. A string
// holding "\n" is broken after each one too.
#ifndef KESTRIX_PO_WRAP_H
#define KESTRIX_PO_WRAP_H

#include <string>
#include <string_view>

// `keyword "text"`, wrapped as above, each line ending in LF.
std::string po_string(std::string_view keyword, std::string_view text);

#endif
