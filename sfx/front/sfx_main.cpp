// The process entry and what follows the start dialog: the last line of
// the report, the Setup command and, in TempMode, the removal of the
// extraction folder.
#include "lib/common/text.h"
#include "sfx/front/dialogs.h"
#include "sfx/front/front.h"
#include "sfx/services/services.h"

char TempFolder[kPathSize];
int32_t TempFolderEntered;
char StartFolder[kPathSize];
char TargetFolder[kPathSize];

void SfxMain() {
  PlatGetModulePath(ModulePath, kPathSize);
  if (PlatGetCurrentDirectory(StartFolder, kPathSize) == 0) StartFolder[0] = 0;
  int status = ParseSwitches();
  if (status < 0 && ModulePath[0] == 0) {
    // Nothing could be read without the program's own file.  Unattended, a
    // box would wait for someone who is not there.
    if (HostHasDialogs() && Switches.Yes) {
      PlatWriteStandardError(LoadText(kTextCannotFindOwnFile));
    } else {
      PlatShowNote(LoadText(kTextCannotFindOwnFile), 1);
    }
    status = RunFatal;
  }
  if (status < 0) status = RunFrontEnd();
  EndRun(status);
}

namespace {

// The report's last line in a terminal: what was extracted where, or that
// the run was cancelled.
void ShowSummary(int status) {
  if (status == RunCancelled) {
    ShowLine("%s", LoadText(kTextCancelled));
  } else if (TargetFolder[0] != 0) {
    char bytes[20];
    FormatGroupedNumber(BytesDone, bytes);
    if (FilesDone == 1) {
      ShowLine(LoadText(kTextOneFileExtractedTo), bytes, ShownName(TargetFolder));
    } else {
      ShowLine(LoadText(kTextFilesExtractedTo), FilesDone, bytes, ShownName(TargetFolder));
    }
  }
}

// The Setup command; its status when it was waited for, else 0.  The
// dialog waits for it in TempMode only; an unattended run always does, so
// that a deployment script goes on only once Setup has finished and learns
// its status; a terminal always waits for it, so that it ends before the
// shell's prompt comes back.
int RunSetup() {
  int wait = TempModeActive || !HostHasDialogs() || Switches.Yes;
  PlatSetEnvironmentPath("KELSFX_ARCHIVE", ModulePath);
  PlatSetEnvironmentPath("KELSFX_START_DIR", StartFolder);
  PlatSetEnvironmentPath("KELSFX_TARGET", TargetFolder);
  // The command is started in the current folder, which is the destination
  // when the extraction entered it.  A command that cannot be started
  // leaves a TempMode folder in place; the dialog, closed by now, says
  // nothing.
  int result = PlatStartProcess(SetupCommand, wait, Switches.SetupArgs);
  if (result < 0) {
    if (!HostHasDialogs()) ShowError(LoadText(kTextCannotStart), SetupCommand);
    return 127;  // as a shell reports a command it cannot run
  }
  if (TempModeActive) RemoveTempFolder();
  return result;
}

}  // namespace

int RunFrontEnd() {
  if (!PlatRunStartDialog()) {
    // Nothing was done (the run goes through the dialog even when it is
    // not shown): say why, and end as a fatal error, not as done.
    char reason[kLineSize];
    PlatLastErrorText(reason, kLineSize);
    PlatWriteStandardError(reason);
    return RunFatal;
  }
  int status = RunExitStatus();
  if (Switches.Mode != ModeExtract) return status;
  if (!HostHasDialogs()) ShowSummary(status);
  if (SetupCommand[0] == 0 || Sfx.StopState != 0 || Switches.NoExec) return status;
  // Where Setup does not run after errors, it runs only after an
  // extraction without any error; the Windows dialog keeps its way (the
  // command was dropped after errors, and a destination that could not be
  // entered still runs it).
  if (status != 0 && !HostRunsSetupAfterErrors()) return status;
  int setup = RunSetup();
  return setup != 0 ? setup : status;
}

// Only the folder that the script claimed and the extraction then entered
// is removed: never a folder the user named, nor the start folder when the
// destination could not be entered.
void RemoveTempFolder() {
  char temp[kPathSize];
  char current[kPathSize];
  int n = PlatGetTempPath(temp, kPathSize);
  if (n == 0) return;
  if (PlatGetCurrentDirectory(current, kPathSize) == 0) return;
  // The current folder is given with every link on its way followed; a
  // temporary path reached through a link is compared in that form too.
  char resolved[kPathSize];
  if (!TextEqualBounded(current, temp, n) &&
      !(PlatResolvePath(TempFolder, resolved, kPathSize) > 0 && TextEqualBounded(current, resolved, kPathSize)))
    return;
  if (!TempFolderEntered || TempFolder[0] == 0) return;
  PlatSetCurrentDirectory("..");
  PlatRemoveTree(TempFolder);
}
