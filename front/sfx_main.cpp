// The process entry and what follows the start dialog: the Setup command
// and, in TempMode, the removal of the extraction folder.
#include "common/text.h"
#include "front/dialogs.h"
#include "front/front.h"
#include "services/services.h"

char TempFolder[kPathSize];
int32_t TempFolderEntered;

void SfxMain() {
  PlatGetModulePath(ModulePath, kPathSize);
  RunFrontEnd();
  PlatExitProcess(0);
}

void RunFrontEnd() {
  PlatRunStartDialog();
  if (SetupCommand[0] == 0 || Sfx.StopState != 0) return;
  // The command is started in the current folder, which is the destination
  // when the extraction entered it.  A command that cannot be started is
  // not reported, and a TempMode folder then stays.
  if (!PlatStartProcess(SetupCommand, TempModeActive)) return;
  if (TempModeActive) RemoveTempFolder();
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
  if (!TextEqualBounded(current, temp, n)) return;
  if (!TempFolderEntered || TempFolder[0] == 0) return;
  PlatSetCurrentDirectory("..");
  PlatRemoveTree(TempFolder);
}
