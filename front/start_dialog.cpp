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

void OnExtract() {
  char destination[kPathSize];
  PlatGetItemText(IDC_START_DESTINATION, destination, kPathSize);
  if (Sfx.ErrorsShown) {
    PlatEndStartDialog(1);
    return;
  }
  if (Sfx.Fatal) {
    // Close in the fatal stop's wait: the process ends once this returns.
    Sfx.StopState = 2;
  } else {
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
      PlatEndStartDialog(0);
      return;
    }
    TempFolderEntered = TempFolder[0] != 0 && TextEqualBounded(destination, TempFolder, kPathSize);
    Sfx.Extracting = 1;
    PlatEnableItem(IDC_START_BROWSE, 0);
    PlatEnableItem(IDC_START_EXTRACT, 0);
    InstallPrompts();
    ExtractArchive(ModulePath);
    PlatEnableItem(IDC_START_EXTRACT, 1);
    Sfx.Extracting = 0;
  }
  if (Sfx.ErrorCount > 0) {
    Sfx.ErrorsShown = 1;
    PlatSetItemText(IDC_START_EXTRACT, LoadText(125));
    PlatMessageBox(LoadText(127), LoadText(126), PLAT_BOX_WARNING);
    SetupCommand[0] = 0;
    return;
  }
  PlatEndStartDialog(1);
}

void OnCancel() {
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

}  // namespace

void StartDialogInit(void* window) {
  Sfx.MainWindow = window;
  char folder[kPathSize];
  if (PlatGetCurrentDirectory(folder, kPathSize) == 0) folder[0] = 0;
  PlatSetItemText(IDC_START_DESTINATION, folder);
  for (int id = 150; id <= 157; id++) ShowLine("%s", LoadText(id));
  // The first line shown later replaces the help text.
  ListStarted = 0;
  char* text = nullptr;
  int32_t length = 0;
  ReadArchiveComment(ModulePath, &text, &length);
  if (length > 0) {
    PlatOemToAnsi(text, uint32_t(length));
    RunCommentScript(window, text);
    MemFree(text);
  }
}

void StartDialogCommand(int id) {
  if (id == IDC_START_EXTRACT) OnExtract();
  if (id == IDC_START_CANCEL) OnCancel();
  if (id == IDC_START_BROWSE) OnBrowse();
}

int BrowseForFolder(void* owner, const char* title, char* path) {
  (void)owner;  // the layer owns the start dialog's window
  return PlatBrowseForFolder(title, path);
}

// Creates path and every missing folder before it.  Only '\' separates
// folders here; failures are ignored and surface when the folder is
// entered.
void CreateFolderChain(const char* path) {
  if (PlatGetAttributes(path) != PLAT_NO_ATTRIBUTES) return;
  char prefix[kPathSize];
  TextCopyBounded(prefix, path, kPathSize);
  prefix[kPathSize - 1] = 0;
  for (char* p = prefix; *p != 0; p++) {
    if (*p != '\\') continue;
    *p = 0;
    PlatCreateDirectory(prefix);
    *p = '\\';
  }
  PlatCreateDirectory(prefix);
}
