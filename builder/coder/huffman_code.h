// Codes script lines as the game stores them, a code tree table and a text
// stream, with a code of the script's own: a Huffman code over its
// characters and, where they shorten the stream, the most frequent pairs
// of characters. doc/format.md has the format.
#ifndef KESTRIX_HUFFMAN_CODE_H
#define KESTRIX_HUFFMAN_CODE_H

#include <cstdint>
#include <string>

#include "base/report.h"
#include "text/script_text.h"

enum class tree_order { breadth_first, depth_first };

// The code's choices. None changes what the lines read as; each changes
// bytes that kestrix reads past (tests use them to show that it does).
struct code_options {
  tree_order order = tree_order::breadth_first;
  bool pairs = true;         // two-character leaves where they shorten the stream
  uint8_t end_second = 'Z';  // second character of the line-end leaf (not printed)
  uint8_t pad_bits = 0;      // source of the unused bits after each line's last code
  bool leaf_bit7 = false;    // set the meaningless bit 7 of every leaf word
  unsigned threads = 0;      // the coder's threads; 0: as many as the machine runs (the
                             // bytes are the same however many)
  // The thorough coder: each pair's worth measured exactly, for a smaller
  // stream at many times the cost (--smallest); `progress`, if set, hears
  // how far it has come, `done` of `steps`, with `progress_to`.
  bool smallest = false;
  void (*progress)(void* to, unsigned done, unsigned steps) = nullptr;
  void* progress_to = nullptr;
};

// Codes `script` with a code tree of its own, made as `options` say.
bool code_script(const script_text& script, const code_options& options, coded_script* out,
                 report* found);

#endif
