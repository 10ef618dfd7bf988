// The program's arguments and environment, the notes it writes outside
// the message list (the usage on stdout, why it cannot go on on stderr), and
// the permission bits of entries made on Unix.
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sfx/platform/platform.h"
#include "sfx/platform/posix/args.h"
#include "sfx/platform/posix/files.h"
#include "sfx/platform/posix/host_text.h"
#include "sfx/platform/posix/paths.h"

int PosixArgumentCount;
char** PosixArguments;

int PlatArgumentCount() { return PosixArgumentCount; }

int PlatGetArgument(int index, char* buffer, int size, int path) {
  if (index < 1 || index > PosixArgumentCount) return -1;
  const char* host = PosixArguments[index];
  // Arguments are system text as they stand, paths or not.
  (void)path;
  return FromHostPath(host, buffer, size);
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
  if (buffer[n - 1] == '/') buffer[--n] = 0;
  return n;
}

namespace {

void WriteAll(int fd, const char* p, int n) {
  while (n > 0) {
    ssize_t w = write(fd, p, size_t(n));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= int(w);
  }
}

// Lines for a file or a pipe wait here until the buffer is full; in a
// terminal each goes out at once, so that the progress shows.
constexpr int kOutputBufferSize = 16 * 1024;
char OutputBuffer[kOutputBufferSize];
int OutputFill = 0;
int OutputMode = 0;  // 0 not yet known, 1 a terminal, 2 buffered

}  // namespace

void FlushStandardOutput() {
  int n = OutputFill;
  OutputFill = 0;
  WriteAll(1, OutputBuffer, n);
}

void WriteStandardOutput(const char* data, int count) {
  if (OutputMode == 0) OutputMode = isatty(1) ? 1 : 2;
  if (OutputMode == 1 || count > kOutputBufferSize) {
    FlushStandardOutput();
    WriteAll(1, data, count);
    return;
  }
  if (count > kOutputBufferSize - OutputFill) FlushStandardOutput();
  for (int i = 0; i < count; i++) OutputBuffer[OutputFill + i] = data[i];
  OutputFill += count;
}

void PlatShowNote(const char* text, int error) {
  char host[4 * (kPathSize + 256)];  // each byte shown as "\xNN" at the most
  int n = ShowableText(text, host, int(sizeof host) - 1);
  host[n++] = '\n';
  FlushStandardOutput();
  WriteAll(error ? 2 : 1, host, n);
}

// The terminal already shows every line of the report.
void PlatWriteStandardError(const char* line) { (void)line; }
