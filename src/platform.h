// The operating system as the tool meets it: the real file calls behind the
// loader, Windows' wide paths and command line, and the signals that would
// end a run without a word.
#ifndef KESTRIX_PLATFORM_H
#define KESTRIX_PLATFORM_H

#include "rom_image.h"

// The file system as it is: a non-blocking open (a FIFO with no writer must
// not hang the run), the kind and length of the open file without reading
// it, malloc and free, fread and fclose.
extern const file_ops platform_file_ops;

// A file-size limit (ulimit -f) kills a process with SIGXFSZ on its first
// write past it. Ignored, the write fails with EFBIG instead, which the
// programs report as a write error. Nothing on Windows.
void ignore_file_size_signal();

// How many arguments the person typed, before the C runtime expanded
// wildcards in them (Windows; cmd.exe leaves that to the program), and the
// first typed argument that holds a wildcard, or nullptr. -1 where the shell
// expands them (everywhere else).
int typed_argument_count(const char** wildcard);

#ifdef _WIN32
#include <string>
// A UTF-8 path (what the entry points hand on) as the wide calls take it;
// empty when it is not UTF-8.
std::wstring wide_path(const char* path);

// Runs `run` on the wide command line turned into UTF-8: the cores take
// char**, and a path outside the ANSI code page (a folder named in Japanese
// or Greek) must arrive whole. For wmain.
int utf8_main(int argc, wchar_t** argv, int (*run)(int, char**));
#endif

#endif
