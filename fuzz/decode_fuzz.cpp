// The whole path from the bytes of a file to the printed lines: the length
// window, the title test, the scan of the code tree and the decoder, with
// the output going through the same printing code into /dev/null.
#include <cstdio>

#include "code_tree.h"
#include "fuzz_input.h"
#include "line_printer.h"
#include "rom_image.h"

namespace {

void decode(const fuzz_file& f) {
  static FILE* sink = fopen("/dev/null", "w");
  reason_text reason;
  if (check_file_length(f.length, &reason) != nullptr) return;
  rom_image image;
  if (check_rom_title(f.bytes, static_cast<uint32_t>(f.length), &image, &reason) != nullptr) return;
  uint32_t text_start = 0;
  if (find_text_start(image, &text_start, &reason) != nullptr) return;
  if (text_start > image.length) __builtin_trap();  // the scan must stay inside
  if (f.decode) print_lines(image, TREE_OFFSET, text_start, f.last_line, sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_file f = map_fuzz_input(data, size);
  if (f.bytes == nullptr) return 0;
  decode(f);
  release_fuzz_file(f);
  return 0;
}
