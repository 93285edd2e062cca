// print_lines alone on the benchmark image, writing into /dev/null.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_image.h"
#include "code_tree.h"
#include "line_printer.h"

namespace {

void BM_PrintLinesFullDump(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count: the image is built on the first call and reused while its file is not empty.
  static built_image built;
  std::string error;
  if (built.file.empty() && !make_bench_image(false, &built, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  rom_image image;
  image.buffer = built.file.data();
  image.length = static_cast<uint32_t>(built.file.size());
  uint32_t text_start = 0;
  reason_text reason;
  if (find_text_start(image, &text_start, &reason) != nullptr) {
    state.SkipWithError("no text stream");
    return;
  }
  // The size of one dump, to count characters written.
  FILE* counter = tmpfile();
  // One untimed dump into a temporary file, whose end position gives the number of bytes a dump
  // writes.
  print_lines(image, TREE_OFFSET, text_start, 0xFFFFFFFF, counter);
  double chars = static_cast<double>(ftell(counter));
  fclose(counter);

  FILE* sink = fopen("/dev/null", "w");
  for (auto _ : state) {
    print_lines(image, TREE_OFFSET, text_start, 0xFFFFFFFF, sink);
  }
  fclose(sink);
  // Throughput is measured in coded bytes read, from text_start to the image's end, while the
  // counter below divides the time by characters written.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (image.length - text_start));
  state.counters["ns_per_char"] =
      benchmark::Counter(chars * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["output_bytes"] = chars;
}

BENCHMARK(BM_PrintLinesFullDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
