// The start dialog: destination, message list, Extract and Cancel.  The
// whole extraction runs inside the Extract handler; the message pumping of
// the services enters StartDialogCommand again while it runs, which is how
// Cancel reaches the driver.
#include "comment/comment.h"
#include "common/text.h"
#include "extract/driver.h"
#include "front/dialogs.h"
#include "front/front.h"
#include "services/services.h"

namespace {

// A typed "~" or "~/..." starts at the home folder, as in the shell.
void ExpandHome(char* destination) {
  if (PlatIsWindows() || destination[0] != '~' || (destination[1] != 0 && destination[1] != PathSeparator())) return;
  char path[kPathSize];
  int n = PlatHomeFolder(path, kPathSize);
  if (n == 0 || n + TextLength(destination + 1) > kPathSize - 1) return;
  TextAppend(path, destination + 1);
  TextCopy(destination, path);
}

void OnExtract() {
  char destination[kPathSize];
  PlatGetItemText(IDC_START_DESTINATION, destination, kPathSize);
  ExpandHome(destination);
  if (Sfx.ErrorsShown) {
    PlatEndStartDialog(1);
    return;
  }
  if (Sfx.Fatal) {
    // Close in the fatal stop's wait: the process ends once this returns.
    Sfx.StopState = 2;
  } else {
    // Outside the Windows dialog, and in any unattended run, every header of
    // every volume is walked first: a cut or incomplete installer writes
    // nothing.  The data is still decoded once, by the extraction.
    if (!PlatIsWindows() || Switches.Yes) {
      Switches.Mode = ModePrecheck;
      ExtractArchive(ModulePath);
      Switches.Mode = ModeExtract;
      if (RunEnd != RunOk) {
        SetupCommand[0] = 0;
        PlatEndStartDialog(0);
        return;
      }
    }
    PlatListClear();
    CreateFolderChain(destination);
    if (!PlatSetCurrentDirectory(destination)) {
      char text[kLineSize];
      FormatTextTo(text, sizeof text, "\"%s\"\n%s", destination, LoadText(130));
      PlatMessageBox(text, LoadText(126), PLAT_BOX_WARNING);
      // In TempMode the command exists to run on what was extracted into the
      // folder it then removes; with nothing extracted it would run on
      // whatever lies in the start folder, so it is dropped.
      if (TempModeActive) SetupCommand[0] = 0;
      NoteRunEnd(RunFatal);
      PlatEndStartDialog(0);
      return;
    }
    TempFolderEntered = TempFolder[0] != 0 && TextEqualBounded(destination, TempFolder, kPathSize);
    if (PlatGetCurrentDirectory(TargetFolder, kPathSize) == 0) TextCopy(TargetFolder, destination);
    Sfx.Extracting = 1;
    PlatEnableItem(IDC_START_BROWSE, 0);
    PlatEnableItem(IDC_START_EXTRACT, 0);
    InstallPrompts();
    ExtractArchive(ModulePath);
    PlatEnableItem(IDC_START_EXTRACT, 1);
    Sfx.Extracting = 0;
  }
  if (Sfx.ErrorCount > 0) {
    SetupCommand[0] = 0;
    // Unattended, nobody reads a Close state: the status tells.
    if (!Switches.Yes) {
      Sfx.ErrorsShown = 1;
      PlatSetItemText(IDC_START_EXTRACT, LoadText(125));
      PlatMessageBox(LoadText(127), LoadText(126), PLAT_BOX_WARNING);
      return;
    }
  }
  PlatEndStartDialog(1);
}

void OnCancel() {
  // Cancel in the Close state after errors only closes: the run was over.
  if (Sfx.Extracting || !Sfx.ErrorsShown) NoteRunEnd(RunCancelled);
  if (Sfx.Extracting) {
    Sfx.StopState = 1;
    // With errors on the list the dialog stays open for the user to read
    // them; the driver stops at its next check.
    if (Sfx.ErrorCount != 0) return;
  }
  Sfx.StopState = 2;
  PlatEndStartDialog(0);
}

void OnBrowse() {
  char path[kPathSize];
  if (BrowseForFolder(Sfx.MainWindow, LoadText(100), path)) PlatSetItemText(IDC_START_DESTINATION, path);
}

// --list and --check walk the archive in place of the help text; the
// Windows dialog then stays for the user to read it, in its Close state.
void ListOrCheck() {
  InstallPrompts();
  ExtractArchive(ModulePath);
  if (PlatIsWindows() && !Switches.Yes) {
    Sfx.ErrorsShown = 1;
    PlatSetItemText(IDC_START_EXTRACT, LoadText(125));
    return;
  }
  PlatEndStartDialog(1);
}

}  // namespace

void StartDialogInit(void* window) {
  Sfx.MainWindow = window;
  char folder[kPathSize];
  if (PlatGetCurrentDirectory(folder, kPathSize) == 0) folder[0] = 0;
  PlatSetItemText(IDC_START_DESTINATION, folder);
  if (Switches.Mode != ModeExtract) {
    ListOrCheck();
    return;
  }
  // The help text is for someone about to press Extract: not for a run that
  // asks nothing.  The terminal's own speaks of typing and Enter.
  if (!Switches.Quiet && !Switches.Yes && Switches.Target[0] == 0) {
    int first = PlatIsWindows() ? 150 : 140;
    for (int id = first; id <= first + 7; id++) ShowLine("%s", LoadText(id));
  }
  // The first line shown later replaces the help text.
  ListStarted = 0;
  char* text = nullptr;
  int32_t length = 0;
  ReadArchiveComment(ModulePath, &text, &length);
  if (length > 0) {
    PlatOemToSystem(text, uint32_t(length), uint32_t(length) * kSystemBytesPerOemChar + 1);
    RunCommentScript(window, text);
    MemFree(text);
  } else {
    StartFromSwitches(0);
  }
}

void StartDialogCommand(int id) {
  if (id == IDC_START_EXTRACT) OnExtract();
  if (id == IDC_START_CANCEL) OnCancel();
  if (id == IDC_START_NO_ANSWER) {
    NoAnswer();
    OnCancel();
  }
  if (id == IDC_START_BROWSE) OnBrowse();
}

// Only a terminal's input can end; the Windows dialogs always answer.
void NoAnswer() {
  if (PlatIsWindows()) return;
  PlatShowNote(LoadText(149), 1);
  NoteRunEnd(RunCancelled);
}

int BrowseForFolder(void* owner, const char* title, char* path) {
  (void)owner;  // the layer owns the start dialog's window
  return PlatBrowseForFolder(title, path);
}

// Creates path and every missing folder before it.  Only the system's own
// separator separates folders here; failures are ignored and surface when the folder is
// entered.
void CreateFolderChain(const char* path) {
  if (PlatGetAttributes(path) != PLAT_NO_ATTRIBUTES) return;
  char prefix[kPathSize];
  TextCopyBounded(prefix, path, kPathSize);
  prefix[kPathSize - 1] = 0;
  for (char* p = prefix; *p != 0; p++) {
    if (*p != PathSeparator()) continue;
    *p = 0;
    PlatCreateDirectory(prefix);
    *p = PathSeparator();
  }
  PlatCreateDirectory(prefix);
}
