// The Linux entry of kelpak: the arguments are bytes already (UTF-8 for
// all the archiver knows).
#include "kelpak/sys/archsys.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // The packing threads pass megabyte buffers to one another; with an
  // arena per thread, each arena keeps the room of buffers freed into it
  // and the process grows to twice what it holds.  One arena keeps the
  // memory of two threads within twice that of one; the buffers are few
  // and large, so the threads hardly wait for it.
  mallopt(M_ARENA_MAX, 1);
#endif
  return archsys::ArchiverMain(std::vector<std::string>(argv, argv + argc));
}
