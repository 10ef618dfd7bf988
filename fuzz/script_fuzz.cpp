// Fuzz target: the comment script alone.  The text runs as the start
// dialog would run it, over the memory layer: a Silent or TempMode line
// starts an extraction (of a module that holds no archive), a TempMode
// question is answered by the input, and PlatExitProcess returns here.
//
// Input: [0..3] answers (message boxes, the start dialog's turns), then
// the script text; a zero byte in it ends the text as it would in memory.
#include <cstdint>
#include <cstring>
#include <vector>

#include "sfx/front/front.h"
#include "sfx/platform/memory/memory_layer.h"
#include "sfx/services/sfx_state.h"

namespace {

void RunScript(void* context) { RunCommentScript(nullptr, static_cast<const char*>(context)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  memfs::RunConfig config{};
  config.programFilesKnown = data[0] & 1;
  config.answers = data;
  config.answerCount = 4;
  memfs::Reset(config);
  strcpy(ModulePath, memfs::kModulePath);
  std::vector<char> text(data + 4, data + size);
  text.push_back(0);
  memfs::RunInProcess(RunScript, text.data());
  return 0;
}
