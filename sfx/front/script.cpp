// The comment script, obeyed: each line read by the script reader
// (lib/format/script.h) sets up the start dialog.  Nothing is reported:
// unknown names and malformed lines pass silently; only the TempMode
// question can end the program.
#include "lib/common/text.h"
#include "lib/format/script.h"
#include "sfx/front/dialogs.h"
#include "sfx/front/front.h"
#include "sfx/services/services.h"

namespace {

constexpr int kScriptLineSize = ScriptLineSize(kPathSize);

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
void RunPath(const char* given) {
  char value[kPathSize];
  const ScriptPathPlace place = ScriptPathPlaceOf(given);
  const char* rest = place == SCRIPT_PATH_BELOW_START ? given + 2 : given;
  if (TextLength(rest) > kPathSize - 1) return;
  TextCopy(value, rest);
  for (char* p = value; *p != 0; p++)
    if (*p == '\\' || *p == '/') *p = PathSeparator();
  char path[kPathSize * 2];
  path[0] = 0;
  if (place == SCRIPT_PATH_BELOW_PROGRAM_FILES && PlatProgramFilesDir(path, kPathSize)) {
    path[kPathSize - 1] = 0;
    int n = TextLength(path);
    if (n > 0 && path[n - 1] != PathSeparator()) {
      path[n] = PathSeparator();
      path[n + 1] = 0;
    }
  }
  if (TextLength(path) + TextLength(value) > kPathSize - 1) return;
  TextAppend(path, value);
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
    // The temporary path ends with its separator; the Windows module has
    // always added one more, which its system reads as one.
    int length =
        FormatTextTo(candidate, kPathSize, HostJoinsTempWithSeparator() ? "%s\\KelSFX%d" : "%sKelSFX%d", temp, n);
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
      if (!HostHasDialogs() && answer == PLAT_NO_ANSWER) NoAnswer();
      DropClaimedTempFolder();
      EndRun(RunCancelled);
    }
  }
  TempModeActive = 1;
  *autoExtract = 1;
}

// An if chain rather than a switch: a jump table would cost the Windows
// module a table and a relocation per keyword.
void RunCommand(const ScriptLine& line, int* autoExtract) {
  const char* value = line.value;
  const ScriptKeyword known = line.known;
  if (known == SCRIPT_TEXT) {
    ShowTextLine(value);
  } else if (known == SCRIPT_TITLE) {
    PlatSetCaption(value);
  } else if (known == SCRIPT_PATH) {
    RunPath(value);
  } else if (known == SCRIPT_SILENT) {
    if (ScriptSwitchOn(value)) *autoExtract = 1;
  } else if (known == SCRIPT_OVERWRITE) {
    if (ScriptSwitchOn(value)) Sfx.OverwriteAll = 1;
  } else if (known == SCRIPT_SETUP) {
    // Like a path, a command that does not fit is ignored, not cut.
    if (TextLength(value) <= kPathSize - 1) TextCopy(SetupCommand, value);
  } else if (known == SCRIPT_TEMPMODE) {
    RunTempMode(value, autoExtract);
  }
}

}  // namespace

void RunCommentScript(void* window, const char* text) {
  (void)window;  // the layer owns the start dialog's window
  char buffer[kScriptLineSize + 1];
  int autoExtract = 0;
  ScriptCursor cursor = StartScript(text);
  ScriptLine line;
  while (NextScriptLine(cursor, buffer, kScriptLineSize, &line)) RunCommand(line, &autoExtract);
  StartFromSwitches(autoExtract);
  ListStarted = 0;
}

void StartFromSwitches(int autoExtract) {
  if (Switches.Target[0] != 0) SetDestination(Switches.Target);
  if (Switches.Yes || Switches.Target[0] != 0) autoExtract = 1;
  if (autoExtract) PlatSendCommand(IDC_START_EXTRACT);
}
