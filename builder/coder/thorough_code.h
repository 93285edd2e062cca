// The thorough coder (--smallest). After the rounds, each pair's worth is
// measured exactly rather than guessed from its count: the lines that hold
// its two characters in a row are parsed again with the pair taken out of
// the code (or, for a pair the code lacks, put in at the length its count
// would give), and the leaves those parses take change the whole code's
// counts. The code those counts make, Huffman's lengths derived again,
// with its table, is set against the code as it stands: a pair pays when
// the stream it saves is more than its node and the room it takes from the
// other leaves. The pairs that do not pay go, the best of those that would
// come in come in, and rounds over all the lines settle the lengths again;
// a step is kept only when the whole table and stream come smaller.
// Then the padding trades (trade_for_padding_twice) on the code chosen.
// Internal to the coder wing: choose_code and code_script in huffman_code
// call it when the options ask for the smallest code.
#ifndef KESTRIX_THOROUGH_CODE_H
#define KESTRIX_THOROUGH_CODE_H

#include <cstdint>
#include <vector>

#include "coder/code_rounds.h"
#include "coder/huffman_code.h"

// From the rounds' best (*best, measuring *best_bytes): exact steps while
// they pay, from a start that holds every pair of the text the best lacks,
// at half its count there. The exact measure sees a pair's going far
// better than its coming (a pair tried in a code whose other leaves keep
// their lengths is seldom taken), so the steps do best from more pairs
// than pay: on the distinct-line benchmark image some 1,600 bytes fewer than
// from the rounds' best, and with no rounds over all the lines first.
// The start's result is kept only where it comes smaller.
void thorough_rounds(const distinct_lines& d, const code_options& options, symbol end,
                     const std::vector<uint64_t>& chars, std::vector<uint64_t>* best,
                     uint64_t* best_bytes);

// The trades, then a second look: under the traded lengths the lines'
// shortest parse takes other leaves, and a code made again from those
// counts, traded in turn, is kept where its table and stream, measured,
// come smaller.
void trade_for_padding_twice(const distinct_lines& d, unsigned threads, symbol end,
                             huffman_code* tree);

#endif
