// A character table: the letters a translation needs, drawn by the
// translator over some of the font's glyphs, and the game's codes they
// stand at. One entry a line, HEX=TEXT: "7E=é" says that code 0x7E is é in
// the translator's text. Blank lines and lines starting with "#" are
// comments; a byte order mark and CR LF line ends are read as editors
// write them. kestrix's own output never changes: the table is for the
// builder's reading (a typed é becomes code 0x7E) and its --show.
#ifndef KESTRIX_CHAR_TABLE_H
#define KESTRIX_CHAR_TABLE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/report.h"

struct char_table {
  std::string name;                    // the file's, for messages and the plan
  std::vector<std::string> letter_of;  // by code, 128: the letter in UTF-8, or empty
  std::vector<std::pair<std::string, uint8_t>> codes;  // each letter and its code
  char_table() : letter_of(128) {}
  bool empty() const { return codes.empty(); }
  // The code of the UTF-8 letter that begins `text`, and how many bytes it
  // takes; 0 when no entry's letter begins it. A letter written decomposed,
  // as a 7-bit letter and a combining mark ("e" and U+0301), is read as the
  // entry's composed one ("é").
  size_t code_at(std::string_view text, uint8_t* code) const;
};

// A 7-bit letter and the combining mark after it, at text[0]: the one
// letter they make, in UTF-8, and how many bytes they take; 0 where text[0]
// is no such pair, or the pair is none of the Latin letters the marks
// make (the accents, cedilla, caron, ring, ogonek, breve, macron and
// dots of Latin-1 and Latin Extended-A).
size_t decomposed_at(std::string_view text, std::string* letter);

// Reads a table. Each refusal names the file and line: a code given twice,
// a letter given to two codes, a code outside 0x00-0x7F or the line end
// 0x0A, a text of more than one letter, a 7-bit ASCII character (those
// stand for their own codes, and the notation needs "{", "}", "[" and "]").
bool read_char_table(const std::string& text, const std::string& name, char_table* table,
                     report* found);

#endif
