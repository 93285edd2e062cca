// make_image (installed as kestrix-image): builds a ROM image that kestrix
// can read, from script text or from a kestrix dump.
//
//   make_image [options] SCRIPT IMAGE
//
// The image holds the title, the code tree and the coded script over zeros:
// it is no playable game. Its summary on standard error says how large the
// script codes, which is what a translation must fit.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_io.h"
#include "image_builder.h"
#include "image_format.h"
#include "messages.h"
#include "platform.h"
#include "rom_image.h"  // title_accepted
#include "script_notation.h"

namespace {

std::string program = "make_image";  // the name it was started under

const char* const SYNOPSIS = "[options] SCRIPT IMAGE";
const char* const OPTIONS[] = {
    "  --framed          SCRIPT is a kestrix dump, to feed an edited dump back",
    "  --header          put a 512-byte copier header in front of the image",
    "  --length BYTES    pad the file, header included, with zeros to BYTES",
    "                    (950,272 to 2,097,152; 950,784 up with --header)",
    "  --title TEXT      the title field, up to 21 bytes (default MORV; kestrix",
    "                    loads only titles that begin MORV or Morv)",
    "  --depth-first     store the code tree depth-first (default breadth-first)",
    "  --no-pairs        no two-character leaves",
    "  --end-second CODE second character of the line-end leaf, 0-127 (unused)",
    "  --pad-bits BYTE   bits after each line's last code, 0-255 (unused)",
    "  --leaf-bit7       set the unused bit 7 of every leaf word",
    "  --help            print this help and exit",
    "SCRIPT holds one script line per text line, control codes as {NNN}; \"-\"",
    "reads standard input. IMAGE \"-\" writes standard output.",
};

void help() {
  printf("usage: %s %s\n", program.c_str(), SYNOPSIS);
  for (const char* line : OPTIONS) printf("%s\n", line);
}

int usage_error(const std::string& what) {
  fprintf(stderr, "%s: %s\nusage: %s %s (%s --help for the options)\n", program.c_str(),
          what.c_str(), program.c_str(), SYNOPSIS, program.c_str());
  return 2;
}

int fail(const std::string& what) {
  fprintf(stderr, "%s: %s\n", program.c_str(), what.c_str());
  return 1;
}

// A number in C's notation (decimal, 0x hex, 0 octal), no sign, no trailing
// text; at most `max`.
bool number(const char* text, unsigned long max, uint32_t* value) {
  if (*text < '0' || *text > '9') return false;
  char* end;
  errno = 0;
  unsigned long n = strtoul(text, &end, 0);
  if (*end != '\0' || errno != 0 || n > max) return false;
  *value = static_cast<uint32_t>(n);
  return true;
}

struct command {
  image_options options;
  bool framed = false;
  std::string script, image;
};

// Options that take a value: the value's check and where it goes.
bool take_value(const std::string& flag, const char* value, command* c, std::string* error) {
  uint32_t n = 0;
  auto bad = [&](const char* what) {
    *error = flag + ": \"" + value + "\" is not " + what;
    return false;
  };
  if (flag == "--title") {
    c->options.title = value;
  } else if (flag == "--length") {
    if (!number(value, 0xFFFFFFFFul, &n)) return bad("a number");
    c->options.file_length = n;
  } else if (flag == "--end-second") {
    if (!number(value, CHAR_MASK, &n)) return bad("a character code 0-127");
    c->options.end_second = static_cast<uint8_t>(n);
  } else if (flag == "--pad-bits") {
    if (!number(value, 255, &n)) return bad("a byte 0-255");
    c->options.pad_bits = static_cast<uint8_t>(n);
  }
  return true;
}

// True to go on and build; false when the run ends here, with its exit
// status in *status (0 after --help, 2 for a usage error).
bool parse(int argc, char** argv, command* c, int* status) {
  auto stop = [status](int s) {
    *status = s;
    return false;
  };
  std::vector<std::string> positional;
  for (int i = 1; i < argc; i++) {
    std::string flag = argv[i];
    if (flag == "--help") {
      help();
      return stop(0);
    }
    if (flag.size() < 2 || flag.compare(0, 2, "--") != 0) {
      positional.push_back(flag);
    } else if (flag == "--depth-first") {
      c->options.order = tree_order::depth_first;
    } else if (flag == "--header") {
      c->options.copier_header = true;
    } else if (flag == "--no-pairs") {
      c->options.pairs = false;
    } else if (flag == "--leaf-bit7") {
      c->options.leaf_bit7 = true;
    } else if (flag == "--framed") {
      c->framed = true;
    } else if (flag == "--title" || flag == "--length" || flag == "--end-second" ||
               flag == "--pad-bits") {
      if (i + 1 == argc) return stop(usage_error(flag + " needs a value"));
      std::string error;
      if (!take_value(flag, argv[++i], c, &error)) return stop(usage_error(error));
    } else {
      return stop(usage_error("unknown option \"" + flag + "\""));
    }
  }
  if (positional.size() != 2) {
    return stop(usage_error("expected SCRIPT and IMAGE, got " + std::to_string(positional.size()) +
                            (positional.size() == 1 ? " argument" : " arguments")));
  }
  c->script = positional[0];
  c->image = positional[1];
  std::string error;
  if (!check_options(c->options, &error)) return stop(usage_error(error));
  return true;
}

void warn_about_title(const std::string& title) {
  if (title.size() < TITLE_TESTED ||
      !title_accepted(reinterpret_cast<const uint8_t*>(title.data()))) {
    fprintf(stderr,
            "%s: warning: the title \"%s\" does not begin MORV or Morv: kestrix will "
            "refuse the image (Bad ROM)\n",
            program.c_str(), title.c_str());
  }
}

std::string base_name(const char* path) {
  std::string name = path;
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
    name.resize(name.size() - 4);
  return name.empty() ? "make_image" : name;
}

int run(int argc, char** argv) {
  if (argc > 0) program = base_name(argv[0]);
  command c;
  int status = 0;
  if (!parse(argc, argv, &c, &status)) return status;
  warn_about_title(c.options.title);

  std::string text, error;
  if (!read_file(c.script, &text, &error)) return fail(error);
  std::string name = c.script == "-" ? "standard input" : c.script;
  std::vector<std::string> lines, warnings;
  bool read = c.framed ? read_dump(text, name, &lines, &warnings, &error)
                       : read_script(text, name, &lines, &error);
  for (const std::string& w : warnings)
    fprintf(stderr, "%s: warning: %s\n", program.c_str(), w.c_str());
  if (!read) return fail(error);

  built_image image;
  if (!build_image(lines, c.options, &image, &error)) return fail(error);
  if (!write_file(c.image, image.file, &error)) return fail(error);
  uint32_t start = c.options.copier_header ? COPIER_HEADER_SIZE : 0;
  fprintf(stderr,
          "%s: %zu lines, code tree 0x%06X-0x%06X, text stream 0x%06X-0x%06X, %s bytes in all; "
          "the stream could grow by %s bytes in the largest image\n",
          program.c_str(), lines.size(), TREE_OFFSET, image.text_start, image.text_start,
          image.text_end, grouped(image.file.size()).text,
          grouped(MAX_FILE_SIZE - start - image.text_end).text);
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return utf8_main(argc, argv, run); }
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
