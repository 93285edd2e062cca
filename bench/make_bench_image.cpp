// make_bench_image IMAGE: writes the benchmark image.
#include <cstdio>

#include "bench_image.h"
#include "file_io.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: make_bench_image IMAGE\n", stderr);
    return 2;
  }
  built_image image;
  std::string error;
  if (!make_bench_image(&image, &error)) {
    fprintf(stderr, "make_bench_image: %s\n", error.c_str());
    return 1;
  }
  if (!write_scratch_file(argv[1], image.file, &error)) {
    fprintf(stderr, "make_bench_image: %s\n", error.c_str());
    return 1;
  }
  printf("%zu bytes, %zu lines, text stream 0x%06X-0x%06X (%u bytes)\n", image.file.size(),
         image.line_offsets.size(), image.text_start, image.text_end,
         image.text_end - image.text_start);
  return 0;
}
