// What the posix file operations share with the attribute and permission
// operations and the terminal: the process's umask, read once; the file
// created last, whose mode is known without asking the system again; and
// the buffered standard output.
#pragma once
#include <sys/types.h>

// The process's umask.  Read once: nothing in this process changes it.
mode_t ProcessUmask();

// The regular file the latest PlatCreateNew made: its host name and its
// mode as the system gave it.  Cleared when another file is created,
// replaced or deleted.  The attribute and permission operations skip a
// change that leaves this mode as it is, which spares a file extracted
// with the default permissions two system calls.
struct CreatedFile {
  int valid;
  mode_t mode;
  char host[1024];
};
extern CreatedFile LastCreated;
// 1 when host names the file in LastCreated.
int IsLastCreated(const char* host);
// Makes host, of the mode given, the file in LastCreated (left invalid when
// the name is too long to keep).
void RememberCreated(const char* host, mode_t mode);

// Standard output, gathered into large writes while it is no terminal.
// Everything else that reaches the same place (standard error, a prompt, a
// started program, the process's end) calls FlushStandardOutput first, so
// the order of the lines stays as it was.
void WriteStandardOutput(const char* data, int count);
void FlushStandardOutput();
