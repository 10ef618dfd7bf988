#include "tests/support/module_state.h"

#include <cstring>

#include "archive/reader.h"
#include "extract/driver.h"
#include "extract/output.h"
#include "front/front.h"
#include "services/services.h"
#include "stream/datastream.h"
#include "tests/support/ui_recorder.h"

namespace kt {

void ResetModule() {
  if (ArchiveFile != nullptr) FileClose(ArchiveFile);
  if (OutputFile != nullptr) FileClose(OutputFile);
  MemFree(UnpackWindow);
  MemFree(TempBuffer);
  ArchiveFile = OutputFile = nullptr;
  UnpackWindow = TempBuffer = nullptr;
  memset(ArchivePassword, 0, sizeof ArchivePassword);
  memset(OutputName, 0, sizeof OutputName);
  memset(&Sfx, 0, sizeof Sfx);
  ListStarted = 0;
  memset(ModulePath, 0, sizeof ModulePath);
  DialogIcon = nullptr;
  memset(SetupCommand, 0, sizeof SetupCommand);
  TempModeActive = 0;
  YesToAll = 0;
  memset(&Switches, 0, sizeof Switches);
  RunEnd = RunOk;
  FilesDone = 0;
  BytesDone = 0;
  memset(StartFolder, 0, sizeof StartFolder);
  memset(TargetFolder, 0, sizeof TargetFolder);
  memset(&Archive, 0, sizeof Archive);
  memset(&DataStream, 0, sizeof DataStream);
  NextVolumeHook = nullptr;
  OverwriteHook = nullptr;
  PasswordHook = nullptr;
  UiReset();
}

}  // namespace kt
