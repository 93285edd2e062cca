// Puts an edited script back into the translator's own image. The script's
// lines take the place of the original's first ones; the original's lines
// that the script does not hold are kept as the original has them; and
// every byte outside the script's span stays as it was.
//
// The span runs from the code tree table at TREE_OFFSET to the end of the
// original's whole script (script_extent.h says how that end is found). A
// new code tree and stream are written from TREE_OFFSET (or, keeping the
// tree, the stream alone where it began), what they leave of the span is
// filled, and the game's line pointers, where described, are rewritten to
// the new starts. So no line of the original's script ever comes to be read
// with a tree it was not coded with, and nothing past the script is written
// but room the person gave.
#ifndef KESTRIX_INSERTER_H
#define KESTRIX_INSERTER_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/report.h"
#include "coder/fresh_image.h"
#include "putback/pointer_table.h"
#include "putback/script_extent.h"
#include "text/script_text.h"

struct insert_options {
  image_options tree;          // the new code tree's choices (order, pairs, pad bits...)
  uint8_t fill = 0;            // what the span holds where the new script leaves it
  uint32_t room_to = 0;        // the script may run on to this image offset, over
                               // bytes that all hold `fill`; 0: the span only
  bool keep_tree = false;      // code with the original's own table
  bool new_tree = false;       // code with a new table, even where the own codes smaller
  bool fast = false;           // a script just over the room is refused at once, not
                               // coded again with the thorough coder (code_options::smallest)
  bool keep_checksum = false;  // leave the ROM header's checksum as it is (rom_checksum.h)
  uint32_t script_lines = 0;   // the original's script has this many lines; 0: found
  std::vector<pointer_table> pointer_tables;
};

struct insertion {
  script_extent original;            // the original's script: its lines and its end
  std::vector<uint32_t> new_starts;  // where each of those lines begins now
  uint32_t given_lines = 0;          // lines of the script given; the rest were kept
  uint32_t room_end = 0;             // what the new script could fill to
  uint32_t text_start = 0;           // the new stream
  uint32_t text_end = 0;
  bool kept_tree = false;  // the original's own table was kept
  uint64_t fast_over = 0;  // not 0: the fast coder was this far over, the thorough one fit
  uint32_t moved = 0;      // lines whose start changed
  pointer_counts pointers;
};

// A script coded for the original: with a new tree, or with the original's
// own (kept_tree), as the options force, or else whichever ends the stream
// sooner. `found` holds why it failed (ok false): a character a kept tree
// has no code for, a script no tree can hold.
struct script_code {
  bool ok = false;
  report found;
  coded_script coded;
  uint32_t text_start = 0;  // where the stream goes
  bool kept_tree = false;
};

// The coding needs the original's tree and where its stream begins
// (find_script_start's), but not the walk of its script (a decode of all
// of it), so a front end may code while the walk runs.
script_code code_for_original(const script_text& script, const rom_image& original,
                              uint32_t text_start, const insert_options& options);

// Puts `script` into the file whose bytes are *file (copier header
// included; the image starts at `image_start`), rewriting them in place.
// `original` is that image's script as find_script_extent found it, with
// the options' script_lines; `ahead`, if not nullptr, is what
// code_for_original made of the script, used when the script holds all of
// the original's lines (else the script is coded here with the rest, and
// the work made ahead is lost: a caller codes ahead only a whole script). False, with
// every reason in *found, when the script cannot go in: it runs past the
// original's script, it does not fit, the room is not free, a character
// has no code in a kept tree, or a pointer entry does not check out. Every
// byte is read before any is written: *file is untouched then.
bool insert_script(const script_text& script, std::vector<uint8_t>* file, uint32_t image_start,
                   script_extent original, const script_code* ahead, const insert_options& options,
                   insertion* out, report* found);

// The summary lines after a script went in: what was kept, if anything,
// then "34 lines put into IMAGE from ORIGINAL: code tree ..., text stream
// ...; ... left free; N lines moved; ..." ("would be put" for a dry run),
// as kestrix-image and the page write them. Without tables it says that no
// pointer was rewritten.
std::vector<std::string> describe_insertion(const std::string& image, const std::string& original,
                                            const insert_options& options, const insertion& done,
                                            bool dry_run = false);

// With tables given, a warning when lines of the script have no entry in
// any: a game that reaches them through another table would show the old
// text there.
void warn_unnamed_lines(const insert_options& options, const insertion& done, report* found);

// Each line's old and new start, as CSV: "line,old_offset,new_offset",
// then one row a line, offsets in hexadecimal (--offsets).
std::vector<uint8_t> offsets_csv(const insertion& done);

#endif
