// The reset of every process-wide record of the module, for the layers and
// tests that run the module more than once in one process.
#include <cstring>

#include "sfx/walk/archive_walk.h"
#include "lib/crypt/cipher20.h"
#include "sfx/extract/driver.h"
#include "sfx/extract/output.h"
#include "sfx/front/dialogs.h"
#include "sfx/front/front.h"
#include "sfx/services/services.h"
#include "sfx/walk/datastream.h"
#include "lib/decode/decoder20_state.h"

void ResetModuleRecords() {
  // Sfx is cleared as a whole, so OverwriteAll, SkipAll, StopState, ErrorCount and the other flags
  // of the last run all return to zero together.
  memset(&Sfx, 0, sizeof Sfx);
  ListStarted = 0;
  memset(ModulePath, 0, sizeof ModulePath);
  DialogIcon = nullptr;
  memset(SetupCommand, 0, sizeof SetupCommand);
  TempModeActive = 0;
  YesToAll = 0;
  memset(&Switches, 0, sizeof Switches);
  // RunEnd is set to RunOk by name rather than zeroed, so the next run's tests against RunOk start
  // out true.
  RunEnd = RunOk;
  FilesDone = 0;
  BytesDone = 0;
  memset(StartFolder, 0, sizeof StartFolder);
  memset(TargetFolder, 0, sizeof TargetFolder);
  memset(ArchivePassword, 0, sizeof ArchivePassword);
  ArchiveFile = OutputFile = nullptr;
  memset(OutputName, 0, sizeof OutputName);
  UnpackWindow = TempBuffer = nullptr;
  memset(&Archive, 0, sizeof Archive);
  memset(&DataStream, 0, sizeof DataStream);
  NextVolumeHook = nullptr;
  OverwriteHook = nullptr;
  // The hooks stay empty until InstallPrompts runs again, as OnExtract and ListOrCheck do before
  // each extraction.
  PasswordHook = nullptr;
  memset(TempFolder, 0, sizeof TempFolder);
  TempFolderEntered = 0;
  replaceNewSize = replaceNewTime = 0;
  memset(passwordEdit, 0, sizeof passwordEdit);
  // With its first byte zero, FormatGroupedNumber asks the platform for the separator again on its
  // next call.
  memset(ThousandsSeparator, 0, sizeof ThousandsSeparator);
  memset(&UnpackDecoder, 0, sizeof UnpackDecoder);
  memset(&Cipher, 0, sizeof Cipher);
}
