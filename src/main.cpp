#include "kestrix.h"
#include "platform.h"

#ifdef _WIN32
// cmd.exe leaves wildcards to the program: have the C runtime expand them
// into the names of matching files before main counts its arguments.
extern "C" {
int _dowildcard = -1;
}

// The wide command line, so that a path outside the ANSI code page (a
// folder named in Japanese or Greek) reaches the loader whole; the core
// takes UTF-8, and the loader opens with the wide calls again.
int wmain(int argc, wchar_t** argv) { return utf8_main(argc, argv, kestrix_main); }
#else
int main(int argc, char** argv) {
  ignore_file_size_signal();  // ulimit -f: a write error with its reason, not a silent kill
  return kestrix_main(argc, argv);
}
#endif
