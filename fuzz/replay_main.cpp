// Runs a fuzz target over files without libFuzzer: for coverage builds and
// for replaying a corpus with any compiler.
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/file_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  int failed = 0;
  for (int i = 1; i < argc; i++) {
    std::string data;
    report found;
    if (!read_file(argv[i], SIZE_MAX, &data, &found)) {
      fprintf(stderr, "replay: %s\n", found.error_lines().front().c_str());
      failed = 1;
      continue;
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  return failed;
}
