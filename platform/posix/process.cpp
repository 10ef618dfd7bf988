// Child processes and the end of the process.
//
// The Setup command is the archive author's, and running it is the job;
// but it is started without a shell, so no shell syntax in it has any
// effect.  The line is split into words (blanks separate them, double
// quotes group them and are dropped), a '\' in a word becomes '/' (the
// script writes folders apart as on Windows), and a program named without a folder is looked up
// as on the module's home system: in the current folder (the destination)
// first, then along PATH.
#include <errno.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/args.h"
#include "platform/posix/files.h"
#include "platform/posix/paths.h"

extern char** environ;

namespace {

constexpr int kMaxWords = kPathSize / 2 + 1;  // words of a command line, blank between them
constexpr int kMaxExtra = 256;  // the program's own arguments handed on

struct CommandLine {
  char text[kHostPathSize];  // the words, each with its terminator
  char* words[kMaxWords + kMaxExtra + 1];
  int count;
};

// Splits the system-form command into host-form words; 0 when it has none
// or a word does not fit.
int SplitCommand(const char* command, CommandLine* line) {
  char word[kHostPathSize];
  int used = 0;
  line->count = 0;
  const char* p = command;
  for (;;) {
    while (*p == ' ' || *p == '\t') p++;
    if (*p == 0) break;
    int n = 0;
    int quoted = 0;
    while (*p != 0 && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '"') {
        quoted = !quoted;
      } else if (n < int(sizeof word) - 1) {
        word[n++] = *p;
      }
      p++;
    }
    word[n] = 0;
    for (int i = 0; i < n; i++)
      if (word[i] == '\\') word[i] = '/';
    if (line->count == kMaxWords) return 0;
    int length = ToHostPath(word, line->text + used, int(sizeof line->text) - used);
    if (length < 0) return 0;
    line->words[line->count++] = line->text + used;
    used += length + 1;
  }
  line->words[line->count] = nullptr;
  return line->count > 0;
}

int IsProgram(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// The program's path into out; 0 when no program of that name is found.
int FindProgram(const char* name, char* out, int size) {
  // A name with a folder in it is taken as it stands.
  for (const char* p = name; *p != 0; p++) {
    if (*p != '/') continue;
    int n = 0;
    while (name[n] != 0 && n < size - 1) {
      out[n] = name[n];
      n++;
    }
    out[n] = 0;
    return name[n] == 0 && IsProgram(out);
  }
  const char* path = getenv("PATH");
  // The current folder comes first, then each folder of PATH.
  const char* folder = ".";
  int folderLength = 1;
  for (;;) {
    int n = 0;
    if (folderLength == 0) out[n++] = '.';  // an empty PATH element is the current folder
    for (int i = 0; i < folderLength && n < size - 1; i++) out[n++] = folder[i];
    if (n < size - 1) out[n++] = '/';
    for (const char* q = name; *q != 0 && n < size - 1; q++) out[n++] = *q;
    out[n] = 0;
    if (n < size - 1 && IsProgram(out)) return 1;
    if (path == nullptr || *path == 0) return 0;
    folder = path;
    while (*path != 0 && *path != ':') path++;
    folderLength = int(path - folder);
    if (*path == ':') path++;
  }
}

}  // namespace

// The child shares the terminal, stdin, stdout and stderr.  Ctrl-C reaches
// it as it reaches this process, whose handler only notes it; the status
// of a child ended by a signal is 128 plus the signal, as in the shell.
int PlatStartProcess(const char* command, int wait, int extraArgs) {
  static CommandLine line;  // kept off the stack: the module's stack use stays small
  if (!SplitCommand(command, &line)) return -1;
  // The program's own arguments go on as they were given, in the host's form.
  for (int i = extraArgs; extraArgs > 0 && i <= PosixArgumentCount && i - extraArgs < kMaxExtra; i++)
    line.words[line.count++] = PosixArguments[i];
  line.words[line.count] = nullptr;
  char program[kHostPathSize];
  if (!FindProgram(line.words[0], program, sizeof program)) return -1;
  pid_t child;
  FlushStandardOutput();  // the child writes to the same place
  if (posix_spawn(&child, program, nullptr, nullptr, line.words, environ) != 0) return -1;
  if (!wait) return 0;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

void PlatExitProcess(int code) {
  FlushStandardOutput();
  _exit(code);
}
