#include "kestrix.h"

#ifdef _WIN32
// cmd.exe leaves wildcards to the program: have the C runtime expand them
// into the names of matching files before main counts its arguments.
extern "C" {
int _dowildcard = -1;
}
#endif

int main(int argc, char** argv) { return kestrix_main(argc, argv); }
