// Coding a script with the code tree an image already holds, so that the
// table's bytes stay as they are (--keep-tree).
#ifndef KESTRIX_KEEP_TREE_H
#define KESTRIX_KEEP_TREE_H

#include <cstdint>

#include "base/report.h"
#include "coder/stream_coding.h"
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

// The same, made only when its stream is shorter than `shorter_than`
// bytes: measured first (a measure stops once it reaches the mark), made
// only if it wins. False when it does not, or the tree cannot code the
// script; *out is then empty. The tree is read once for both.
bool code_with_tree_if_shorter(const script_text& script, const rom_image& image, uint8_t pad_bits,
                               unsigned threads, uint64_t shorter_than, coded_script* out);

// The shortest code length of each leaf of the tree `image` holds at
// TREE_OFFSET, as the shortest parse reads them: what a line would cost
// coded with that tree, without coding it (the page's meter, as one types).
leaf_lengths tree_lengths(const rom_image& image);

#endif
