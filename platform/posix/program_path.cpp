/*
 * Builds the running program's path from argv[0] when that name contains a '/', putting the
 * current folder in front of a relative name; a bare name gives 0.
 */
#include "platform/posix/program_path.h"

#include <unistd.h>

#include "platform/posix/args.h"

int ProgramPathFromArguments(char* out, int size) {
  const char* name = PosixArguments != nullptr ? PosixArguments[0] : nullptr;
  if (name == nullptr || size < 2) return 0;
  bool path = false;
  for (const char* p = name; *p != 0; p++) path = path || *p == '/';
  if (!path) return 0;
  int n = 0;
  if (name[0] != '/') {
    if (getcwd(out, size_t(size)) == nullptr) return 0;
    while (out[n] != 0) n++;
    // A current folder of "/" has length 1 and gets no second separator, so "./a" becomes "/./a".
    if (n > 1) out[n++] = '/';
  }
  for (const char* p = name; *p != 0; p++) {
    // This keeps one byte free for the terminator; a name that does not fit gives 0.
    if (n >= size - 1) return 0;
    out[n++] = *p;
  }
  out[n] = 0;
  return n;
}
