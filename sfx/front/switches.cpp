// The command line.  Without switches a run goes as the start dialog
// leads it; the switches make it scriptable: a destination without the
// start question, no questions at all, a quiet report, a listing or a
// check instead of an extraction, no Setup, and arguments for Setup after
// "--".  A host of slash switches also knows /?, /D=DIR, /S and /LOG=FILE.
// --version (and the last line of the usage) names the module's version.
#include "lib/common/text.h"
#include "sfx/front/front.h"
#include "sfx/services/names.h"
#include "sfx/services/services.h"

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

// The module's version behind a marker: kelpak l finds it in the bytes of
// the module before an archive.  What is shown is the text after the marker.
constexpr char kVersionMarker[] = "kelsfx-version:" KEL_VERSION;
constexpr int kVersionMarkerLength = 15;
static_assert(sizeof kVersionMarker > kVersionMarkerLength + 1, "the version follows the marker");

// "kelsfx X.Y.Z ..." on a line of its own, appended to note.
void AppendVersion(char* note) {
  char line[kLineSize];
  FormatTextTo(line, sizeof line, LoadText(kTextModuleVersion), kVersionMarker + kVersionMarkerLength);
  TextAppend(note, line);
}

// --yes, -y or /S stands somewhere on the command line.
int Unattended;

// The switches, each ended by a zero, in the order of the indexes below:
// one text walked from its start rather than a pointer for each name.
constexpr char kSwitchNames[] =
    "--help\0-h\0/?\0--version\0--list\0--check\0--yes\0-y\0/S\0--quiet\0-q\0--noexec\0--target\0-d\0--log\0";
enum SwitchIndexes {
  kHelp, kHelpShort, kHelpSlash, kVersion, kList, kCheck, kYes, kYesShort, kYesSlash,
  kQuiet, kQuietShort, kNoExec, kTarget, kTargetShort, kLog
};

// The index of arg among kSwitchNames; -1 when it is none of them.
int SwitchIndex(const char* arg) {
  int n = 0;
  for (const char* p = kSwitchNames; *p != 0; p += TextLength(p) + 1, n++)
    if (Same(arg, p)) return n;
  return -1;
}

// The usage, after an optional first line (an error); error sends it to
// stderr and gives the exit status 2.
int ShowUsage(char* note, int error) {
  char line[kLineSize];
  FormatTextTo(line, sizeof line, LoadText(kTextUsage), NamePart(ModulePath));
  TextAppend(note, line);
  static const unsigned char kUsageLines[] = {kTextUsageHelp, kTextUsageVersion, kTextUsageList, kTextUsageCheck,
                                              kTextUsageTarget, kTextUsageYes, kTextUsageQuiet, kTextUsageNoExec,
                                              kTextUsageLog, kTextUsageSlashSwitches, kTextUsageExitStatus};
  for (int id : kUsageLines) {
    if (id == kTextUsageSlashSwitches && !HostTakesSlashSwitches()) continue;
    TextAppend(note, "\n");
    TextAppend(note, LoadText(id));
  }
  TextAppend(note, "\n");
  AppendVersion(note);
  // An unattended run with dialogs reports a wrong switch on its error
  // stream: a box would wait for someone who is not there.
  if (error && Unattended && HostHasDialogs()) {
    PlatWriteStandardError(note);
  } else {
    PlatShowNote(note, error);
  }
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

// The log of --log or /LOG=: the argument as a path, less the switch's own
// prefix, below the start folder when relative; its folder is created.
// -1 when the run goes on, else the exit status (2: it cannot be written).
int TakeLog(int index, int prefix) {
  char given[kPathSize];
  int length = PlatGetArgument(index, given, kPathSize, 1);
  if (length <= prefix) return UsageError(kTextNeedsAFolder, HostTakesSlashSwitches() ? "/LOG" : "--log");
  char path[kPathSize];
  FullFolderName(given + prefix, path);
  char reason[kLineSize / 2];
  reason[0] = 0;
  char* name = const_cast<char*>(NamePart(path));
  if (name > path) {
    char separator = name[-1];
    name[-1] = 0;
    if (path[0] != 0) CreateFolderChain(path, reason, sizeof reason);
    name[-1] = separator;
  }
  if (OpenLog(path)) return -1;
  if (reason[0] == 0) PlatLastErrorText(reason, sizeof reason);
  char note[kNoteSize];
  FormatTextTo(note, kNoteSize, LoadText(kTextCannotWriteLog), path, reason);
  if (Unattended && HostHasDialogs()) {
    PlatWriteStandardError(note);
  } else {
    PlatShowNote(note, 1);
  }
  return 2;
}

}  // namespace

int ParseSwitches() {
  int count = PlatArgumentCount();
  int slashes = HostTakesSlashSwitches();
  // Whether the run is unattended decides how a wrong switch is reported,
  // wherever it stands.
  Unattended = 0;
  for (int i = 1; i <= count; i++) {
    char arg[kPathSize];
    if (PlatGetArgument(i, arg, kPathSize, 0) < 0) continue;
    if (Same(arg, "--")) break;
    int n = SwitchIndex(arg);
    if (n > kCheck && n <= kYesSlash && (slashes || n != kYesSlash)) Unattended = 1;
    if (n >= kTarget) i++;  // the folder that follows is no switch
  }
  for (int i = 1; i <= count; i++) {
    // An argument too long for any switch is unknown; it shows empty.
    char arg[kPathSize];
    if (PlatGetArgument(i, arg, kPathSize, 0) < 0) arg[0] = 0;
    if (Same(arg, "--")) {
      if (i < count) Switches.SetupArgs = i + 1;
      break;
    }
    int n = SwitchIndex(arg);
    if (!slashes && (n == kHelpSlash || n == kYesSlash)) n = -1;
    if (n < 0) {
      if (slashes && StartsWith(arg, "/LOG=")) {
        int status = TakeLog(i, 5);
        if (status >= 0) return status;
        continue;
      }
      if (!slashes || !StartsWith(arg, "/D=")) return UsageError(kTextUnknownSwitch, arg);
      if (!TakeTarget(i, 3)) return UsageError(kTextNeedsAFolder, "/D");
    } else if (n <= kHelpSlash) {
      char note[kNoteSize] = "";
      return ShowUsage(note, 0);
    } else if (n == kVersion) {
      char note[kLineSize] = "";
      AppendVersion(note);
      PlatShowNote(note, 0);
      return 0;
    } else if (n == kList) {
      Switches.Mode = ModeList;
    } else if (n == kCheck) {
      Switches.Mode = ModeCheck;
    } else if (n <= kYesSlash) {
      Switches.Yes = 1;
    } else if (n <= kQuietShort) {
      Switches.Quiet = 1;
    } else if (n == kNoExec) {
      Switches.NoExec = 1;
    } else if (n == kLog) {
      if (i == count) return UsageError(kTextNeedsAFolder, arg);
      int status = TakeLog(++i, 0);
      if (status >= 0) return status;
    } else if (i == count || !TakeTarget(++i, 0)) {
      return UsageError(kTextNeedsAFolder, arg);
    }
  }
  // Unattended: every replace question is answered Yes.
  if (Switches.Yes) Sfx.OverwriteAll = 1;
  return -1;
}
