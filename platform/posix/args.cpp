// The program's arguments and environment, the notes it writes outside
// the message list (the usage on stdout, why it cannot go on on stderr), and
// the permission bits of entries made on Unix.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/args.h"
#include "platform/posix/host_text.h"
#include "platform/posix/paths.h"

int PosixArgumentCount;
char** PosixArguments;

int PlatIsWindows() { return 0; }

int PlatArgumentCount() { return PosixArgumentCount; }

int PlatGetArgument(int index, char* buffer, int size, int path) {
  if (index < 1 || index > PosixArgumentCount) return -1;
  const char* host = PosixArguments[index];
  if (path) return FromHostPath(host, buffer, size);
  int length = 0;
  while (host[length] != 0) length++;
  if (length >= size) return -1;
  return Utf8ToAnsi(host, buffer, size);
}

void PlatSetEnvironmentPath(const char* name, const char* value) {
  char host[kHostPathSize];
  if (ToHostPath(value, host, sizeof host) < 0) host[0] = 0;
  setenv(name, host, 1);
}

int PlatHomeFolder(char* buffer, int size) {
  const char* home = getenv("HOME");
  if (home == nullptr || home[0] != '/') return 0;
  int n = FromHostPath(home, buffer, size);
  if (n <= 0) return 0;
  // "/" alone would give "//x" once the rest is appended.
  if (buffer[n - 1] == '\\') buffer[--n] = 0;
  return n;
}

void PlatShowNote(const char* text, int error) {
  char host[4096];
  int n = AnsiToUtf8(text, host, int(sizeof host) - 1);
  host[n++] = '\n';
  int fd = error ? 2 : 1;
  for (const char* p = host; n > 0;) {
    ssize_t w = write(fd, p, size_t(n));
    if (w <= 0) return;
    p += w;
    n -= int(w);
  }
}

void PlatSetPermissions(const char* name, uint32_t mode) {
  char host[kHostPathSize];
  if (ToHostPath(name, host, sizeof host) < 0) return;
  mode_t mask = umask(0);
  umask(mask);
  chmod(host, mode_t(mode & 0777) & ~mask);
}
