// Text files as editors write them, read the same way by every reader of
// the builder (scripts, dumps, character tables, plans): a UTF-8 byte order
// mark at the start is no text (Notepad writes one); a line ends at LF, or
// CR LF as Windows editors write, and a last line end begins no empty
// line; letters outside 7-bit ASCII are UTF-8.
#ifndef KESTRIX_TEXT_FILE_H
#define KESTRIX_TEXT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// True when `text` begins with the UTF-8 byte order mark, EF BB BF.
bool has_bom(std::string_view text);
constexpr size_t BOM_SIZE = 3;
// `text` from after its byte order mark, if it has one.
std::string_view without_bom(std::string_view text);

// A text read a line at a time: next_line gives each line without its line
// end, as a view into the text, and says how the line ended.
struct text_lines {
  std::string_view rest;  // what is still to be read
  size_t number = 0;      // the last line's, from 1
  bool cr = false;        // the last line ended in CR (CR LF, or CR at the very end)
  bool lf = false;        // the last line ended in LF (false only for the text's last)
  explicit text_lines(std::string_view text) : rest(text) {}
};
bool next_line(text_lines* lines, std::string_view* line);  // false past the last
std::vector<std::string_view> split_lines(std::string_view text);

// The UTF-8 character at text[i], its code in *code, and how many bytes it
// takes: 1 for 7-bit ASCII; 0 past the text's end, or when the bytes are
// no UTF-8 (a lead byte that begins no sequence, a sequence cut short or
// broken, an overlong form, a surrogate, a code past U+10FFFF).
size_t utf8_at(std::string_view text, size_t i, uint32_t* code);

#endif
