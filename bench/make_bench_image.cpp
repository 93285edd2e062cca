// make_bench_image [--distinct|--code] IMAGE: writes the benchmark image,
// or with --distinct the one whose lines are nearly all distinct, or with
// --code the one with noise around its script (bench_image.h).
#include <cstdio>
#include <string>

#include "bench_image.h"
#include "cli/file_io.h"

int main(int argc, char** argv) {
  std::string mode = argc == 3 ? argv[1] : "";
  if ((argc != 2 && argc != 3) || (argc == 3 && mode != "--distinct" && mode != "--code")) {
    fputs("usage: make_bench_image [--distinct|--code] IMAGE\n", stderr);
    return 2;
  }
  built_image image;
  std::string error;
  bool made = mode == "--code" ? make_code_image(&image, &error)
                               : make_bench_image(mode == "--distinct", &image, &error);
  if (!made) {
    fprintf(stderr, "make_bench_image: %s\n", error.c_str());
    return 1;
  }
  report written;
  if (!write_scratch_file(argv[argc - 1], image.file, &written)) {
    fprintf(stderr, "make_bench_image: %s\n", written.error_lines().front().c_str());
    return 1;
  }
  printf("%zu bytes, %zu lines, text stream 0x%06X-0x%06X (%u bytes)\n", image.file.size(),
         image.line_offsets.size(), image.text_start, image.text_end,
         image.text_end - image.text_start);
  return 0;
}
