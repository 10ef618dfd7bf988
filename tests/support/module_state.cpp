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
  ResetModuleRecords();
  UiReset();
}

}  // namespace kt
