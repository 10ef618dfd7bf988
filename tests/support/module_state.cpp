/*
 * Closes the archive and output files and frees the unpack window and temp buffer while the
 * records still hold them; it then zeroes the records and clears the UI recording.
 */
#include "tests/support/module_state.h"

#include <cstring>

#include "sfx/walk/archive_walk.h"
#include "sfx/extract/driver.h"
#include "sfx/extract/output.h"
#include "sfx/front/front.h"
#include "sfx/services/services.h"
#include "sfx/walk/datastream.h"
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
