// Two operations of the posix layer that the services call and that live in
// files of the layer a test program need not pull in (processes, folders).
// Weak: whenever the layer's own definition is linked, it is the one used.
#include <unistd.h>

#include <cstdio>

#include "platform/platform.h"
#include "platform/posix/paths.h"

__attribute__((weak)) void PlatExitProcess(int code) {
  fflush(nullptr);
  _exit(code);
}

__attribute__((weak)) int PlatDeleteFile(const char* name) {
  char host[kHostPathSize];
  if (ToHostPath(name, host, sizeof host) < 0) return -1;
  return unlink(host) == 0 ? 0 : -1;
}
