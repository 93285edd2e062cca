// make_image: builds a ROM image that kestrix can read from script text.
//
//   make_image [options] SCRIPT IMAGE
//
// SCRIPT holds one script line per text line, control codes as "{NNN}" ("-"
// reads standard input). With --framed it is a kestrix dump instead.
// --length pads the file, copier header included, with zeros to BYTES.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image_builder.h"

namespace {

const char* const USAGE =
    "usage: make_image [--depth-first] [--title MORV|Morv|TEXT] [--header]\n"
    "                  [--length BYTES] [--no-pairs] [--end-second CODE]\n"
    "                  [--pad-bits BYTE] [--leaf-bit7] [--framed] SCRIPT IMAGE\n";

bool read_all(const char* path, std::string* text) {
  FILE* f = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
  if (f == nullptr) return false;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text->append(chunk, n);
  // fread returns 0 both at the end and on an error; only ferror tells them apart.
  bool ok = !ferror(f);
  if (f != stdin) fclose(f);
  return ok;
}

bool write_all(const char* path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The file is closed even after a short write. Buffered bytes may fail to reach the disk only at
  // fclose, so its result counts too.
  return fclose(f) == 0 && ok;
}

// Base 0 takes decimal, 0x hexadecimal and, after a leading 0, octal: "010" is 8. Empty text needs
// its own test, because strtoul would leave end at the terminator and give 0.
bool number(const char* text, uint32_t* value) {
  char* end;
  unsigned long n = strtoul(text, &end, 0);
  if (*text == '\0' || *end != '\0' || n > 0xFFFFFFFFul) return false;
  *value = static_cast<uint32_t>(n);
  return true;
}

int usage() {
  fputs(USAGE, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  image_options options;
  bool framed = false;
  int i = 1;
  // Options come before the two paths. A lone "-" has no second dash, so it ends the loop and is
  // taken as SCRIPT.
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i++) {
    std::string flag = argv[i];
    bool has_value = i + 1 < argc;
    uint32_t value = 0;
    if (flag == "--depth-first") {
      options.order = tree_order::depth_first;
    } else if (flag == "--header") {
      options.copier_header = true;
    } else if (flag == "--no-pairs") {
      options.pairs = false;
    } else if (flag == "--leaf-bit7") {
      options.leaf_bit7 = true;
    } else if (flag == "--framed") {
      framed = true;
    } else if (flag == "--title" && has_value) {
      options.title = argv[++i];
    } else if (flag == "--length" && has_value && number(argv[++i], &value)) {
      // ++i happens inside the condition, so a bad number has already moved i on. That does no
      // harm: flag is a copy, matches no later branch, and the chain ends in usage().
      options.file_length = value;
    } else if (flag == "--end-second" && has_value && number(argv[++i], &value) && value < 128) {
      // The code becomes the low half of the line-end symbol, where characters have 7 bits.
      options.end_second = static_cast<uint8_t>(value);
    } else if (flag == "--pad-bits" && has_value && number(argv[++i], &value) && value < 256) {
      options.pad_bits = static_cast<uint8_t>(value);
    } else {
      return usage();
    }
  }
  // Exactly SCRIPT and IMAGE must remain. A wrong command line exits with 2, a failure to read,
  // build or write with 1.
  if (argc - i != 2) return usage();
  std::string text;
  if (!read_all(argv[i], &text)) {
    fprintf(stderr, "make_image: cannot read %s\n", argv[i]);
    return 1;
  }
  std::vector<std::string> lines;
  std::string error;
  built_image image;
  // build_image runs only when parsing succeeded, so error holds the message of whichever step
  // failed.
  if (!parse_script(text, framed, &lines, &error) || !build_image(lines, options, &image, &error)) {
    fprintf(stderr, "make_image: %s\n", error.c_str());
    return 1;
  }
  if (!write_all(argv[i + 1], image.file)) {
    fprintf(stderr, "make_image: cannot write %s\n", argv[i + 1]);
    return 1;
  }
  fprintf(stderr, "make_image: %zu lines, text stream 0x%06X-0x%06X, %zu bytes in all\n",
          lines.size(), image.text_start, image.text_end, image.file.size());
  return 0;
}
