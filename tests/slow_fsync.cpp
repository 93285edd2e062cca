// Preloaded into the builder by a test (LD_PRELOAD), so that a write can be
// interrupted: fsync, which the builder calls on its new file before the
// rename, waits for ten seconds, or until a signal comes.
#include <unistd.h>

extern "C" int fsync(int) {
  sleep(10);
  return 0;
}
