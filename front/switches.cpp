// The command line.  Without switches a run goes as the start dialog
// leads it; the switches make it scriptable: a destination without the
// start question, no questions at all, a quiet report, a listing or a
// check instead of an extraction, no Setup, and arguments for Setup after
// "--".  Windows also knows its own spellings /?, /D=DIR and /S.
#include "common/text.h"
#include "front/front.h"
#include "services/names.h"
#include "services/services.h"

namespace {

int Same(const char* a, const char* b) {
  while (*a != 0 && *a == *b) a++, b++;
  return *a == *b;
}

int StartsWith(const char* text, const char* prefix) {
  while (*prefix != 0 && *text == *prefix) text++, prefix++;
  return *prefix == 0;
}

constexpr int kNoteSize = 2048;

// The usage, after an optional first line (an error); error sends it to
// stderr and gives the exit status 2.
int ShowUsage(char* note, int error) {
  char line[kLineSize];
  FormatTextTo(line, sizeof line, LoadText(160), NamePart(ModulePath));
  TextAppend(note, line);
  for (int id = 161; id <= 169; id++) {
    if (id == 168 && !PlatIsWindows()) continue;
    TextAppend(note, "\n");
    TextAppend(note, LoadText(id));
  }
  PlatShowNote(note, error);
  return error ? 2 : 0;
}

int UsageError(int id, const char* argument) {
  char note[kNoteSize];
  FormatTextTo(note, kNoteSize, LoadText(id), argument);
  TextAppend(note, "\n");
  return ShowUsage(note, 1);
}

// The destination of --target, -d or /D=: the argument as a path, less
// the switch's own prefix.
int TakeTarget(int index, int prefix) {
  char path[kPathSize];
  int length = PlatGetArgument(index, path, kPathSize, 1);
  if (length <= prefix) return 0;
  TextCopy(Switches.Target, path + prefix);
  return 1;
}

}  // namespace

int ParseSwitches() {
  int count = PlatArgumentCount();
  int windows = PlatIsWindows();
  for (int i = 1; i <= count; i++) {
    char arg[kPathSize];
    if (PlatGetArgument(i, arg, kPathSize, 0) < 0) return UsageError(132, "...");
    if (Same(arg, "--")) {
      if (i < count) Switches.SetupArgs = i + 1;
      break;
    }
    if (Same(arg, "--help") || Same(arg, "-h") || (windows && Same(arg, "/?"))) {
      char note[kNoteSize] = "";
      return ShowUsage(note, 0);
    }
    if (Same(arg, "--list")) {
      Switches.Mode = ModeList;
    } else if (Same(arg, "--check")) {
      Switches.Mode = ModeCheck;
    } else if (Same(arg, "--yes") || Same(arg, "-y") || (windows && Same(arg, "/S"))) {
      Switches.Yes = 1;
    } else if (Same(arg, "--quiet") || Same(arg, "-q")) {
      Switches.Quiet = 1;
    } else if (Same(arg, "--noexec")) {
      Switches.NoExec = 1;
    } else if (Same(arg, "--target") || Same(arg, "-d")) {
      if (i == count || !TakeTarget(++i, 0)) return UsageError(133, arg);
    } else if (windows && StartsWith(arg, "/D=")) {
      if (!TakeTarget(i, 3)) return UsageError(133, "/D");
    } else {
      return UsageError(132, arg);
    }
  }
  // Unattended: every replace question is answered Yes.
  if (Switches.Yes) Sfx.OverwriteAll = 1;
  return -1;
}
