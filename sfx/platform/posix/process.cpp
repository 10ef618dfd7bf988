// Child processes and the end of the process.
//
// The Setup command is the archive author's, and running it is the job;
// but it is started without a shell, so no shell syntax in it has any
// effect.  The line is split into words (blanks separate them, double
// quotes group them and are dropped), a '\' in a word becomes '/' (the
// script writes folders apart as on Windows).  A program named without a
// folder is looked up along PATH only, never in the destination or the
// current folder, where anyone who can write there could have put a
// program of that name; a program of the archive is named with its folder
// (./install.sh) and taken from the destination by its full path.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sfx/platform/platform.h"
#include "sfx/platform/posix/args.h"
#include "sfx/platform/posix/files.h"
#include "sfx/platform/posix/paths.h"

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

// Writes folder (length bytes, none for the current folder), '/' and name
// into out; 0 when it does not fit.
int JoinPath(const char* folder, int length, const char* name, char* out, int size) {
  int n = 0;
  for (int i = 0; i < length; i++) {
    if (n >= size - 1) return 0;
    out[n++] = folder[i];
  }
  if (n > 0 && out[n - 1] != '/') {
    if (n >= size - 1) return 0;
    out[n++] = '/';
  }
  for (const char* q = name; *q != 0; q++) {
    if (n >= size - 1) return 0;
    out[n++] = *q;
  }
  out[n] = 0;
  return 1;
}

// The program's full path into out; 0 when no program of that name is found.
int FindProgram(const char* name, char* out, int size) {
  // A name with a folder in it is the archive's (or an absolute one): from
  // the current folder, the destination.
  for (const char* p = name; *p != 0; p++) {
    if (*p != '/') continue;
    if (name[0] == '/') return JoinPath("", 0, name, out, size) && IsProgram(out);
    char here[kHostPathSize];
    if (getcwd(here, sizeof here) == nullptr) return 0;
    const char* rest = name[0] == '.' && name[1] == '/' ? name + 2 : name;
    int length = 0;
    while (here[length] != 0) length++;
    return JoinPath(here, length, rest, out, size) && IsProgram(out);
  }
  // A bare name: each folder of PATH that is absolute (an empty or relative
  // element would mean the current folder).
  const char* path = getenv("PATH");
  if (path == nullptr) path = "/usr/local/bin:/usr/bin:/bin";
  while (*path != 0) {
    const char* folder = path;
    while (*path != 0 && *path != ':') path++;
    int length = int(path - folder);
    if (*path == ':') path++;
    if (length == 0 || folder[0] != '/') continue;
    if (JoinPath(folder, length, name, out, size) && IsProgram(out)) return 1;
  }
  return 0;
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

uint32_t PlatProcessId() { return uint32_t(getpid()); }

// A process that exists but is not ours to signal runs all the same.
int PlatProcessRunning(uint32_t id) { return id != 0 && (kill(pid_t(id), 0) == 0 || errno == EPERM); }
