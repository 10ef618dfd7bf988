// What the x command tells its user-interface layer: the answers the
// dialogs of the extractor get instead of a window, and what the layer
// learns while the extraction runs.
#pragma once
#include <cstdint>
#include <string>

#include "kelpak/cli/cli.h"
#include "kelpak/cli/progress.h"

namespace kelpak {

struct ExtractUi {
  Overwrite overwrite = Overwrite::Ask;
  bool interactive = false;        // stdin and stderr are a terminal
  std::string filePassword;        // read from --password-file before the run
  bool havePasswordFile = false;
  bool askPassword = false;        // -p
  Progress* progress = nullptr;
  // Filled by the layer.
  bool passwordMissing = false;    // an encrypted entry found no password
  std::string passwordProblem;
  bool interrupted = false;        // Ctrl-C
  uint64_t doneBefore = 0;         // bytes of the entries finished
  uint64_t currentSize = 0;        // unpacked size of the entry being read
  uint64_t reported = 0;           // bytes given to the progress bar so far
  int32_t currentBlock = -1;
};

ExtractUi& Ui();
// Ctrl-C becomes the Cancel button.
void InstallInterruptHandler();

}  // namespace kelpak
