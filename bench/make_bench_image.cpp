// make_bench_image [--distinct] IMAGE: writes the benchmark image, or with
// --distinct the one whose lines are nearly all distinct.
#include <cstdio>
#include <string>

#include "bench_image.h"
#include "cli/file_io.h"

int main(int argc, char** argv) {
  bool distinct = argc == 3 && std::string(argv[1]) == "--distinct";
  if (argc != 2 && !distinct) {
    fputs("usage: make_bench_image [--distinct] IMAGE\n", stderr);
    return 2;
  }
  built_image image;
  std::string error;
  if (!make_bench_image(distinct, &image, &error)) {
    fprintf(stderr, "make_bench_image: %s\n", error.c_str());
    return 1;
  }
  if (!write_scratch_file(argv[argc - 1], image.file, &error)) {
    fprintf(stderr, "make_bench_image: %s\n", error.c_str());
    return 1;
  }
  printf("%zu bytes, %zu lines, text stream 0x%06X-0x%06X (%u bytes)\n", image.file.size(),
         image.line_offsets.size(), image.text_start, image.text_end,
         image.text_end - image.text_start);
  return 0;
}
