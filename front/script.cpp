// The comment script: lines of the form Name=value that set up the start
// dialog.  Nothing is reported: unknown names and malformed lines pass
// silently; only the TempMode question can end the program.
#include "common/text.h"
#include "front/dialogs.h"
#include "front/front.h"
#include "services/services.h"

namespace {

// A line holds more than the longest value, so that a value too long for a
// path or a command is ignored whole rather than cut at the line's end.
constexpr int kScriptLineSize = 2 * kPathSize > 4096 ? 2 * kPathSize : 4096;

// Whole-string comparison that ignores the case of ASCII letters, as the
// keywords are plain ASCII.
int EqualNoCase(const char* a, const char* b) {
  for (;; a++, b++) {
    char x = *a >= 'a' && *a <= 'z' ? char(*a - 32) : *a;
    char y = *b >= 'a' && *b <= 'z' ? char(*b - 32) : *b;
    if (x != y) return 0;
    if (x == 0) return 1;
  }
}

// A Text value is a line format without arguments.  "%%" shows as one "%";
// a conversion that would need an argument is shown as it stands.
void ShowTextLine(const char* value) {
  char line[kLineSize];
  int n = 0;
  for (const char* p = value; *p != 0 && n < kLineSize - 1; p++) {
    line[n++] = *p;
    if (p[0] == '%' && p[1] == '%') p++;
  }
  line[n] = 0;
  ShowLine("%s", line);
}

// A TempMode folder that a later line replaced as the destination was
// never used: remove it again.
void DropClaimedTempFolder() {
  if (TempFolder[0] == 0) return;
  PlatRemoveTree(TempFolder);
  TempFolder[0] = 0;
}

void SetDestination(const char* path) {
  DropClaimedTempFolder();
  PlatSetItemText(IDC_START_DESTINATION, path);
}

// Path: ".\x" is below the start folder, "\x" and "D:x" stay as written,
// anything else goes below the Program Files folder.  A result longer than
// a path is ignored rather than cut, since a cut path names another folder.
// The script writes folders apart with '\\' whatever the system; '/' also
// separates them.
void RunPath(const char* given) {
  char value[kPathSize];
  if (TextLength(given) > kPathSize - 1) return;
  TextCopy(value, given);
  for (char* p = value; *p != 0; p++)
    if (*p == '\\' || *p == '/') *p = PathSeparator();
  char path[kPathSize * 2];
  path[0] = 0;
  int length = TextLength(value);
  const char* rest = value;
  if (value[0] == '.' && value[1] == PathSeparator()) {
    rest += 2;
    length -= 2;
  } else if (!(value[0] == PathSeparator() || (value[0] != 0 && value[1] == ':'))) {
    if (PlatProgramFilesDir(path, kPathSize)) {
      path[kPathSize - 1] = 0;
      int n = TextLength(path);
      if (n > 0 && path[n - 1] != PathSeparator()) {
        path[n] = PathSeparator();
        path[n + 1] = 0;
      }
    }
  }
  if (TextLength(path) + length > kPathSize - 1) return;
  TextAppend(path, rest);
  SetDestination(path);
}

// TempMode: the first free "KelSFX<n>" below the temporary path.  The
// folder is created at once and private to the user, so nobody else can
// prepare or swap it before the extraction; a name that exists is never
// reused.
void RunTempMode(const char* value, int* autoExtract) {
  char temp[kPathSize];
  if (PlatGetTempPath(temp, kPathSize) == 0) temp[0] = 0;
  char candidate[kPathSize];
  int claimed = 0;
  for (int n = 0;; n++) {
    // The temporary path ends with its separator; Windows adds one more.
    int length = FormatTextTo(candidate, kPathSize, PlatIsWindows() ? "%s\\KelSFX%d" : "%sKelSFX%d", temp, n);
    // A name cut at the end of a path is the same for every number: it is
    // taken only when it can be claimed; else no folder can be had here.
    if (length >= kPathSize - 1) {
      if (PlatClaimTempFolder(candidate) == 1) {
        claimed = 1;
        break;
      }
      // The system has no reason to give for a name that was never tried.
      ShowFolderProblem(temp, "");
      EndRun(RunFatal);
    }
    int r = PlatClaimTempFolder(candidate);
    if (r == 1) {
      claimed = 1;
      break;
    }
    // Anything but "exists" means no name will do: take this one, unclaimed,
    // and let entering it fail.
    if (r != 0) break;
  }
  SetDestination(candidate);
  if (claimed) TextCopy(TempFolder, candidate);
  // Unattended, the question is answered Yes.
  if (value[0] != 0 && !Switches.Yes) {
    int answer = PlatMessageBox(value, "", PLAT_BOX_YESNO_QUESTION);
    if (answer != PLAT_IDYES) {
      if (!PlatIsWindows() && answer == PLAT_NO_ANSWER) NoAnswer();
      DropClaimedTempFolder();
      EndRun(RunCancelled);
    }
  }
  TempModeActive = 1;
  *autoExtract = 1;
}

void RunCommand(const char* name, const char* value, int* autoExtract) {
  if (EqualNoCase(name, "Text")) {
    ShowTextLine(value);
  } else if (EqualNoCase(name, "Title")) {
    PlatSetCaption(value);
  } else if (EqualNoCase(name, "Path")) {
    RunPath(value);
  } else if (EqualNoCase(name, "Silent")) {
    if (value[0] != '0') *autoExtract = 1;
  } else if (EqualNoCase(name, "Overwrite")) {
    if (value[0] != '0') Sfx.OverwriteAll = 1;
  } else if (EqualNoCase(name, "Setup")) {
    // Like a path, a command that does not fit is ignored, not cut.
    if (TextLength(value) <= kPathSize - 1) TextCopy(SetupCommand, value);
  } else if (EqualNoCase(name, "TempMode")) {
    RunTempMode(value, autoExtract);
  }
}

}  // namespace

void RunCommentScript(void* window, const char* text) {
  (void)window;  // the layer owns the start dialog's window
  char line[kScriptLineSize + 1];
  int autoExtract = 0;
  const char* p = text;
  while (*p != 0) {
    int n = 0;
    int equals = -1;
    while (n < kScriptLineSize && *p != 0 && *p != '\r' && *p != '\n') {
      if (*p == '=') equals = n;
      line[n++] = *p++;
    }
    line[n] = 0;
    while (*p == '\r' || *p == '\n') p++;
    const char* value = "";
    if (equals >= 0) {
      line[equals] = 0;
      value = line + equals + 1;
    }
    RunCommand(line, value, &autoExtract);
  }
  StartFromSwitches(autoExtract);
  ListStarted = 0;
}

void StartFromSwitches(int autoExtract) {
  if (Switches.Target[0] != 0) SetDestination(Switches.Target);
  if (Switches.Yes || Switches.Target[0] != 0) autoExtract = 1;
  if (autoExtract) PlatSendCommand(IDC_START_EXTRACT);
}
