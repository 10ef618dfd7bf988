// The start dialog: destination, message list, Extract and Cancel.  The
// whole extraction runs inside the Extract handler; the message pumping of
// the services enters StartDialogCommand again while it runs, which is how
// Cancel reaches the driver.
#include "sfx/front/comment.h"
#include "lib/common/text.h"
#include "sfx/extract/driver.h"
#include "sfx/front/dialogs.h"
#include "sfx/front/front.h"
#include "sfx/services/names.h"
#include "sfx/services/services.h"
#include "sfx/walk/archive_walk.h"
#include "sfx/walk/seal_check.h"

// The destination as the report names it: a relative one below the folder
// the program was started in.
void FullFolderName(const char* folder, char* full) {
  int absolute = IsPathSeparator(folder[0]) || (HostHasDriveLetters() && folder[0] != 0 && folder[1] == ':');
  if (absolute || StartFolder[0] == 0) {
    TextCopy(full, folder);
    return;
  }
  int n = TextLength(StartFolder);
  if (n + 1 + TextLength(folder) >= kPathSize) {
    TextCopy(full, folder);
    return;
  }
  TextCopy(full, StartFolder);
  if (!IsPathSeparator(full[n - 1])) {
    const char separator[2] = {PathSeparator(), 0};
    TextAppend(full, separator);
  }
  TextAppend(full, folder);
}

// A destination that cannot be used: its full name, the system's reason
// and the way to choose another.  The dialog shows it in a box; an
// unattended run and the terminal put it in the report, where nobody has
// to press a button.
void ShowFolderProblem(const char* folder, const char* reason) {
  char full[kPathSize];
  FullFolderName(folder, full);
  if (HostHasDialogs() && !Switches.Yes) {
    char text[kLineSize];
    FormatTextTo(text, sizeof text, reason[0] != 0 ? "\"%s\"\n%s\n%s" : "\"%s\"\n%s", full,
                 LoadText(kTextFolderNotAccessible), reason);
    PlatMessageBox(text, LoadText(kTextError), PLAT_BOX_WARNING);
    return;
  }
  ShowError(reason[0] != 0 ? "\"%s\" %s: %s" : "\"%s\" %s", ShownName(full), LoadText(kTextFolderNotAccessible),
            reason);
  ShowLine("%s", LoadText(HostTakesSlashSwitches() ? kTextChooseFolderWithSlashD : kTextChooseFolderWithTarget));
}

namespace {

// A typed "~" or "~/..." starts at the home folder, as in the shell: in a
// terminal only.
void ExpandHome(char* destination) {
  if (HostHasDialogs() || destination[0] != '~' || (destination[1] != 0 && destination[1] != PathSeparator())) return;
  char path[kPathSize];
  int n = PlatHomeFolder(path, kPathSize);
  if (n == 0 || n + TextLength(destination + 1) > kPathSize - 1) return;
  TextAppend(path, destination + 1);
  TextCopy(destination, path);
}

// How many times a wrong password is asked again for.
constexpr int kPasswordTries = 3;

// Nothing is written before the installer is known to be whole and the
// password right: a damaged or cut installer, or a wrong password, leaves
// nothing behind.  A sealed installer is whole (its seal was checked at
// the start): only the password is proved, on its first encrypted entry.
// Without a seal every file's data is checked before the first is written,
// where the host checks before writing (not the Windows dialog) and in any
// unattended run.  The entries' total size is left for the free-space
// check.  0 when the run must stop.
int CheckBeforeWriting(uint64_t* totalSize) {
  const int sealed = Seals.verdict == SealsGood;
  *totalSize = sealed ? Seals.first.unpacked : 0;
  if (sealed ? (Seals.first.sealFlags & SEAL_ENCRYPTED) == 0 : !HostChecksBeforeWriting() && !Switches.Yes) return 1;
  InstallPrompts();  // the check may need the password
  for (int attempt = 1;; attempt++) {
    int errorsBefore = Sfx.ErrorCount;
    Switches.Mode = ModePrecheck;
    ProvePasswordOnly = sealed;
    ExtractArchive(ModulePath);
    ProvePasswordOnly = 0;
    Switches.Mode = ModeExtract;
    if (RunEnd == RunCancelled) return 0;
    // A wrong password is asked again, by someone who is there.
    if (Totals.wrongPassword && Totals.damage == 0) {
      // A password put right is no error of the run: its line stays, as
      // the reason the question came again.
      if (attempt < kPasswordTries && !Switches.Yes) {
        Sfx.ErrorCount = errorsBefore;
        continue;
      }
      NoteRunEnd(RunFatal);
      return 0;
    }
    if (RunEnd != RunOk || Sfx.ErrorCount > errorsBefore || (!sealed && Totals.entries == 0)) {
      if (Totals.damage > 0 || Totals.entries == 0) {
        ShowError(LoadText(kTextEntriesDamaged), NamePart(ModulePath), Totals.failed, Totals.entries);
      } else {
        ShowError(LoadText(kTextNothingExtracted), Totals.failed, Totals.entries);
      }
      NoteRunEnd(RunFatal);
      return 0;
    }
    if (!sealed) *totalSize = Totals.bytes;
    return 1;
  }
}

// 0 when the file system reports less free space than the files need.
int EnoughSpace(const char* folder, uint64_t needed) {
  uint64_t free = 0;
  if (needed == 0 || !PlatFreeSpace(".", &free) || free >= needed) return 1;
  char full[kPathSize];
  FullFolderName(folder, full);
  char neededText[32];
  char freeText[32];
  FormatGroupedNumber(needed, neededText);
  FormatGroupedNumber(free, freeText);
  ShowError(LoadText(kTextNotEnoughFreeSpace), ShownName(full), neededText, freeText);
  return 0;
}

void OnExtract() {
  char given[kPathSize];
  PlatGetItemText(IDC_START_DESTINATION, given, kPathSize);
  ExpandHome(given);
  // A relative destination lies below the start folder: made absolute, it
  // is followed as the user wrote it, links and all, while the names of
  // the entries below it are reached without them.
  char destination[kPathSize];
  FullFolderName(given, destination);
  if (Sfx.ErrorsShown) {
    PlatEndStartDialog(1);
    return;
  }
  if (Sfx.Fatal) {
    // Close in the fatal stop's wait: the process ends once this returns.
    Sfx.StopState = 2;
  } else {
    uint64_t totalSize = 0;
    if (!CheckBeforeWriting(&totalSize)) {
      SetupCommand[0] = 0;
      PlatEndStartDialog(0);
      return;
    }
    PlatListClear();
    char reason[kLineSize / 2];
    reason[0] = 0;
    CreateFolderChain(destination, reason, sizeof reason);
    int entered = PlatSetCurrentDirectory(destination);
    if (!entered || !EnoughSpace(destination, totalSize)) {
      if (!entered) {
        if (reason[0] == 0) PlatLastErrorText(reason, sizeof reason);
        ShowFolderProblem(destination, reason);
      }
      // In TempMode the command exists to run on what was extracted into the
      // folder it then removes; with nothing extracted it would run on
      // whatever lies in the start folder, so it is dropped.
      if (TempModeActive || entered) SetupCommand[0] = 0;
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
      PlatSetItemText(IDC_START_EXTRACT, LoadText(kTextClose));
      PlatMessageBox(LoadText(kTextErrorsEncountered), LoadText(kTextError), PLAT_BOX_WARNING);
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
  if (BrowseForFolder(Sfx.MainWindow, LoadText(kTextSelectDestinationFolder), path))
    PlatSetItemText(IDC_START_DESTINATION, path);
}

// --list and --check walk the archive in place of the help text; the
// Windows dialog then stays for the user to read it, in its Close state.
void ListOrCheck() {
  InstallPrompts();
  ExtractArchive(ModulePath);
  // A check ends with its verdict, as the archiver's test does.
  if (Switches.Mode == ModeCheck && RunEnd != RunCancelled) {
    if (Sfx.ErrorCount == 0 && Totals.entries > 0) {
      if (Totals.entries == 1) {
        ShowLine("%s", LoadText(kTextOneEntryOk));
      } else {
        ShowLine(LoadText(kTextAllEntriesOk), Totals.entries);
      }
    } else if (Totals.damage > 0 || Totals.entries == 0) {
      // Damage is the installer's, not the entries': it is fetched again.
      ShowError(LoadText(kTextEntriesDamaged), NamePart(ModulePath), Totals.failed, Totals.entries);
      NoteRunEnd(RunFatal);
    } else {
      ShowLine(LoadText(kTextEntriesFailed), Totals.failed, Totals.entries);
    }
  }
  if (HostHasDialogs() && !Switches.Yes) {
    Sfx.ErrorsShown = 1;
    PlatSetItemText(IDC_START_EXTRACT, LoadText(kTextClose));
    return;
  }
  PlatEndStartDialog(1);
}

// A sealed installer is checked whole before anything else happens: a
// damaged one creates nothing and runs nothing.
void StopIfDamaged() {
  int verdict = CheckSeals(ModulePath);
  if (verdict == SealsGood || verdict == SealsAbsent) return;
  const char* installer = NamePart(ModulePath);
  const char* volume = NamePart(Archive.volumeName);
  if (verdict == SealsVolumeMissing) StopDamaged(LoadText(kTextVolumeMissing), installer, volume);
  if (Seals.atVolume > 0) StopDamaged(LoadText(kTextVolumeDamaged), installer, volume);
  StopDamaged(LoadText(kTextInstallerDamaged), installer, "");
}

}  // namespace

void StopDamaged(const char* format, const char* installer, const char* volume) {
  SetupCommand[0] = 0;
  ShowError(format, ShownName(installer), ShownName(volume));
  NoteRunEnd(RunFatal);
  FatalStop(NoMessage);
}

void StartDialogInit(void* window) {
  Sfx.MainWindow = window;
  StopIfDamaged();
  char folder[kPathSize];
  if (PlatGetCurrentDirectory(folder, kPathSize) == 0) folder[0] = 0;
  PlatSetItemText(IDC_START_DESTINATION, folder);
  if (Switches.Mode != ModeExtract) {
    // A check judges the script too: a comment that cannot be read makes
    // the installer damaged (and ends the run).
    if (Switches.Mode == ModeCheck) {
      char* text = nullptr;
      int32_t length = 0;
      ReadArchiveComment(ModulePath, &text, &length);
      MemFree(text);
    }
    ListOrCheck();
    return;
  }
  // The help text is for someone about to press Extract: not for a run that
  // asks nothing.  The terminal's own speaks of typing and Enter.
  if (!Switches.Quiet && !Switches.Yes && Switches.Target[0] == 0) {
    // The ids between the first line and the last that have no text are
    // the help's empty lines.
    int first = HostHasDialogs() ? kTextHelpPressExtract : kTextHelpPressEnter;
    int last = HostHasDialogs() ? kTextHelpCreatedAutomatically : kTextHelpQuestions;
    LogPaused = 1;
    for (int id = first; id <= last; id++) ShowLine("%s", LoadText(id));
    LogPaused = 0;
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

// Only a terminal's input can end; dialogs always answer.
void NoAnswer() {
  if (HostHasDialogs()) return;
  PlatShowNote(LoadText(kTextNoAnswerCame), 1);
  NoteRunEnd(RunCancelled);
}

int BrowseForFolder(void* owner, const char* title, char* path) {
  (void)owner;  // the layer owns the start dialog's window
  return PlatBrowseForFolder(title, path);
}

// Only the system's own separator separates folders here.  Failures do
// not stop the chain (a network path's server name is no folder to
// create); the reason kept is that of the last folder that could not be
// made where its parent stood.
void CreateFolderChain(const char* path, char* reason, int size) {
  if (PlatGetAttributes(path) != PLAT_NO_ATTRIBUTES) return;
  char prefix[kPathSize];
  TextCopyBounded(prefix, path, kPathSize);
  prefix[kPathSize - 1] = 0;
  int parentStands = 1;
  for (char* p = prefix;; p++) {
    if (*p != 0 && (*p != PathSeparator() || p == prefix)) continue;
    char separator = *p;
    *p = 0;
    int stands = 1;
    if (PlatCreateDirectory(prefix) == PLAT_CREATE_FAILED) {
      char why[kLineSize / 2];
      PlatLastErrorText(why, sizeof why);
      stands = PlatGetAttributes(prefix) != PLAT_NO_ATTRIBUTES;
      if (!stands && parentStands) {
        TextCopyBounded(reason, why, size);
        reason[size - 1] = 0;
      }
    }
    parentStands = stands;
    if (separator == 0) return;
    *p = separator;
  }
}
