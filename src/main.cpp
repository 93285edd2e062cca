#include "kestrix.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <vector>

// cmd.exe leaves wildcards to the program: have the C runtime expand them
// into the names of matching files before main counts its arguments.
extern "C" {
int _dowildcard = -1;
}

// The wide command line, so that a path outside the ANSI code page (a
// folder named in Japanese or Greek) reaches the loader whole; the core
// takes UTF-8, and the loader opens with the wide calls again.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; i++) {
    int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(size > 0 ? static_cast<size_t>(size) : 1, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, &arg[0], size, nullptr, nullptr);
    arg.resize(arg.size() - 1);  // the terminating NUL
    args.push_back(arg);
  }
  std::vector<char*> utf8;
  for (std::string& arg : args) utf8.push_back(&arg[0]);
  utf8.push_back(nullptr);
  return kestrix_main(argc, utf8.data());
}
#else
int main(int argc, char** argv) { return kestrix_main(argc, argv); }
#endif
