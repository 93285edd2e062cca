// The script notation: how script lines are written as text, the way kestrix
// prints them. One text line per script line; a control code 0-31 other than
// the line end is "{NNN}", three decimal digits; every other character is
// itself. A dump is kestrix's output: the banner, an empty line, then one
// framed line "[NNNN][0xHHHHHH][text]" per script line.
#ifndef KESTRIX_SCRIPT_NOTATION_H
#define KESTRIX_SCRIPT_NOTATION_H

#include <string>
#include <vector>

// Reads a plain script, one script line per text line (CR before LF is
// dropped). `name` is the file's name for messages ("dump.txt:3:17: ...").
bool read_script(const std::string& text, const std::string& name, std::vector<std::string>* lines,
                 std::string* error);

// Reads a kestrix dump. Only the banner and the empty line after it are
// skipped; every other line must be a framed line, numbered 0, 1, 2... in
// order, or the whole dump is refused with the line that is wrong. White
// space after the closing "]" is dropped with a warning.
bool read_dump(const std::string& text, const std::string& name, std::vector<std::string>* lines,
               std::vector<std::string>* warnings, std::string* error);

// "{NNN}" with a control code other than 10 becomes that code; anything else,
// "{010}" and "{032}" included, stands for itself.
std::string unescape(const std::string& text);

#endif
