// The program's arguments, the environment its children get, and the usage
// note.  The command line is split as programs on this system split it:
// blanks separate the arguments, double quotes group blanks into one and
// are dropped.  Each argument is remembered by where it starts in the
// line, so that the arguments handed on to Setup keep their own quoting.
#include "sfx/front/dialogs.h"
#include "sfx/platform/platform.h"
#include "sfx/platform/win32/win32_layer.h"

namespace {

constexpr int kMaxArguments = 64;

struct ArgumentList {
  const char* line;
  int count;  // after the program's own name
  const char* starts[kMaxArguments + 1];  // [0] is the program's own name
};
ArgumentList Args;

const char* SkipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t') p++;
  return p;
}

// The end of the argument that starts at p.
const char* ArgumentEnd(const char* p) {
  int quoted = 0;
  for (; *p != 0 && (quoted || (*p != ' ' && *p != '\t')); p++)
    if (*p == '"') quoted = !quoted;
  return p;
}

// The command line in UTF-8: a wide line of at most 32767 characters takes
// at most three bytes for each.
char Line[32768 * 3];

void Split() {
  if (Args.line != nullptr) return;
  FromWide(GetCommandLineW(), Line, int(sizeof Line));
  Args.line = Line;
  const char* p = SkipBlanks(Args.line);
  int n = 0;
  while (*p != 0 && n <= kMaxArguments) {
    Args.starts[n++] = p;
    p = SkipBlanks(ArgumentEnd(p));
  }
  Args.count = n > 0 ? n - 1 : 0;
}

}  // namespace

int PlatArgumentCount() {
  Split();
  return Args.count;
}

int PlatGetArgument(int index, char* buffer, int size, int path) {
  (void)path;  // the system's own form already
  Split();
  if (index < 1 || index > Args.count) return -1;
  const char* p = Args.starts[index];
  const char* end = ArgumentEnd(p);
  int n = 0;
  for (; p < end; p++) {
    if (*p == '"') continue;
    if (n >= size - 1) return -1;
    buffer[n++] = *p;
  }
  buffer[n] = 0;
  return n;
}

// The rest of the command line from argument index on, as it was typed.
const char* PlatArgumentTail(int index) {
  Split();
  if (index < 1 || index > Args.count) return "";
  return Args.starts[index];
}

void PlatSetEnvironmentPath(const char* name, const char* value) {
  wchar_t wideName[64], wideValue[kWideSize];
  ToWide(name, wideName, 64);
  ToWide(value, wideValue, kWideSize);
  SetEnvironmentVariableW(wideName, wideValue);
}

// Windows files have no permission bits of that kind.
void PlatSetPermissions(const char* name, uint32_t mode) {
  (void)name;
  (void)mode;
}

int PlatHomeFolder(char* buffer, int size) {
  if (size > 0) buffer[0] = 0;
  return 0;
}

void PlatShowNote(const char* text, int error) {
  PlatMessageBox(text, STARTDLG_CAPTION, error ? MB_ICONWARNING : MB_ICONINFORMATION);
}
