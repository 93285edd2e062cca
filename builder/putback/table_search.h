// Finding the game's tables of line pointers in an image, for the survey.
//
// What is found:
//   - entries of 2, 3 or 4 bytes one after another, or in records of up
//     to 8 bytes (a stride), under each map (offset, lorom, hirom) and, for
//     2-byte entries, with a base of 0x0E8000, the script's first line or
//     its bank; entries name any lines in any order; slots holding a
//     marker (all zeros, all ones, or a value that repeats and points at
//     no line) between them are unused (unused=);
//   - split tables of 3 arrays (low, high and bank bytes) in any order and
//     with any gap between them, as long as the low and high arrays lie
//     within 64 KiB and three table lengths of the bank array, naming any
//     lines in any order; and of 2 arrays (the bank implied), anywhere,
//     whose entries list lines in order from any first line.
// What is not: a table of fewer entries than chance would give in a row
// (8 at least; more for 2-byte entries of a long script, whose values fill
// much of the 65,536), tables inside the script, split tables with unused
// slots, unused slots at a table's ends (left out of it, which changes
// nothing that a put-back writes), pointers kept in any other form
// (relative, compressed, computed by code).
//
// Runs of entries that point inside lines (which a put-back cannot keep)
// are reported as notes, when they are longer than chance gives.
#ifndef KESTRIX_TABLE_SEARCH_H
#define KESTRIX_TABLE_SEARCH_H

#include <string>
#include <vector>

#include "putback/pointer_table.h"
#include "putback/script_extent.h"
#include "rom_image.h"

// Looks for tables everywhere outside the script's span; each byte belongs
// to one table at most, and a table is reported in its widest reading.
void find_pointer_tables(const rom_image& image, const script_extent& script,
                         std::vector<pointer_table>* tables, std::vector<std::string>* notes);

#endif
