// Coding a script with the code tree an image already holds, so that the
// table's bytes stay as they are (--keep-tree).
#ifndef KESTRIX_KEEP_TREE_H
#define KESTRIX_KEEP_TREE_H

#include <cstdint>

#include "base/report.h"
#include "rom_image.h"
#include "text/script_text.h"

// Codes `script` with the code tree that `image` holds at TREE_OFFSET, each
// line its shortest coding with the tree's one- and two-character leaves;
// out->table stays empty. A character the tree cannot code, or a tree with
// no way to end a line, is an error, named by script line and column (a
// control code counts as one column). The lines are coded across
// `threads` (0: as the machine has them); the bytes are the same for any.
bool code_with_tree(const script_text& script, const rom_image& image, uint8_t pad_bits,
                    unsigned threads, coded_script* out, report* found);

// The bytes of the stream code_with_tree would make, without making it;
// false when the tree cannot code the script.
bool kept_tree_bytes(const script_text& script, const rom_image& image, uint64_t* bytes);

#endif
