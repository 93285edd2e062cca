// make_seeds DIR: writes decode_fuzz seeds made by the image builder: valid
// trees in both orders, with and without a copier header, a table that never
// closes, a stream cut inside a code, and the edges of the length window.
#include <cstdio>
#include <string>

#include "cli/file_io.h"
#include "coder/fresh_image.h"
#include "fuzz_input.h"
#include "rom_image.h"

namespace {

bool write_seed(const std::string& dir, const std::string& name, const std::vector<uint8_t>& seed) {
  report found;
  if (write_scratch_file(dir + "/" + name, seed, &found)) return true;
  fprintf(stderr, "make_seeds: %s\n", found.error_lines().front().c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: make_seeds DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  const std::vector<std::string> script = {"{001}Lira: The tide turns at dusk.",
                                           "[Ferrow] {Captain}", "", "\x1F\x7F end",
                                           "Pim: Yes, sir. Sorry, sir."};
  int count = 0;
  bool ok = true;
  auto seed = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    ok &= write_seed(dir, name, bytes);
    count++;
  };
  for (int order = 0; order < 2; order++) {
    for (int header = 0; header < 2; header++) {
      image_options options;
      options.order = order ? tree_order::depth_first : tree_order::breadth_first;
      options.copier_header = header;
      options.pairs = order == 0;
      built_image built;
      report found;
      if (!build_image(script, options, &built, &found)) {
        fprintf(stderr, "make_seeds: %s\n", found.error_lines().front().c_str());
        return 1;
      }
      uint32_t from = (header ? COPIER_HEADER_SIZE : 0) + TREE_OFFSET;
      std::vector<uint8_t> data(built.file.begin() + from, built.file.end());
      // Flags bit 0: the copier header; bits 1-2: the title. The depth-first
      // seeds take title 1, "Morv", so that both accepted forms are seeded.
      int title = order;
      auto flags = static_cast<uint8_t>(header | title << 1);
      std::string base = std::to_string(order) + std::to_string(header);
      seed("valid" + base, fuzz_seed(0, flags, 0xFFFFFFFF, data));
      seed("three" + base, fuzz_seed(0, flags, 2, data));
      seed("cut" + base, fuzz_seed(3 | 5 << 3, flags, 0xFFFFFFFF, data));
      seed("zeros" + base, fuzz_seed(7 | 9 << 3, flags, 0xFFFFFFFF, data));
    }
  }
  // A table of node references only, and the edges of the length window.
  seed("open-table", fuzz_seed(0, 0, 0, std::vector<uint8_t>(64, 0x04)));
  const uint8_t root[] = {0x00, 0x80, 0x00, 0x8A};  // two leaves: "{000}", line end
  std::vector<uint8_t> tiny(root, root + 4);
  tiny.push_back(0x40);
  for (uint8_t mode : {uint8_t{4}, uint8_t{5}, uint8_t{6}}) {
    for (uint8_t k = 0; k < 8; k++) {
      seed("edge" + std::to_string(mode) + std::to_string(k),
           fuzz_seed(static_cast<uint8_t>(mode | k << 3), k & 1, 0xFFFFFFFF, tiny));
    }
  }
  if (!ok) {
    fprintf(stderr, "make_seeds: cannot write to %s\n", dir.c_str());
    return 1;
  }
  printf("make_seeds: %d seeds in %s\n", count, dir.c_str());
  return 0;
}
