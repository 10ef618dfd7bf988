// Fuzz target: a whole run of the module over an in-memory self-extracting
// file and its further volumes, with every prompt answered by the input
// (reader, comment, script, volumes, driver, data stream, decoder and
// cipher together).  The memory layer stops the run at anything the module
// must never do; see sfx/platform/memory/memory_layer.h.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/sfx_input.h"
#include "sfx/platform/memory/memory_layer.h"

namespace {

uint32_t Get24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

constexpr const char* kUserFileNames[] = {"a.txt", "dir\\b.txt", "keep.txt"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  memfs::RunConfig config{};
  uint8_t flags = data[0];
  config.removableDrive = (flags & kelfuzz::kRemovable) != 0;
  config.programFilesKnown = (flags & kelfuzz::kProgramFiles) != 0;
  config.fault = memfs::Fault(data[1] % 8);
  config.faultParameter = data[2];
  config.cancelAtPump = uint32_t(data[3]) | uint32_t(data[4]) << 8;
  size_t answers = data[5];
  size_t pos = 6;
  if (pos + answers > size) answers = size - pos;
  config.answers = data + pos;
  config.answerCount = answers;
  pos += answers;
  memfs::Reset(config);

  if (flags & kelfuzz::kUserFiles) {
    static const uint8_t kMine[] = "the user's own file\n";
    for (const char* folder : {"C:\\start\\", "C:\\dest\\"}) {
      for (const char* name : kUserFileNames) {
        char path[64];
        snprintf(path, sizeof path, "%s%s", folder, name);
        memfs::AddFile(path, kMine, sizeof kMine - 1);
      }
    }
  }
  for (size_t index = 0; pos < size && index < 12; index++) {
    size_t length = pos + 3 <= size ? Get24(data + pos) : 0;
    pos = pos + 3 <= size ? pos + 3 : size;
    if (length > size - pos) length = size - pos;
    // A cut volume: every volume after the first ends early.
    size_t kept = length;
    if (config.fault == memfs::kTruncate && index > 0 && kept > config.faultParameter * 16u) kept = config.faultParameter * 16u;
    memfs::AddFile(kelfuzz::VolumePath(index).c_str(), data + pos, kept);
    pos += length;
  }
  int code = memfs::RunModule();
  // KEL_FUZZ_LOG=1 shows what a run did (when replaying one input).
  static const char* log = getenv("KEL_FUZZ_LOG");
  if (log != nullptr) fprintf(stderr, "--- exit %d, %d lines, %d errors\n%s", code, memfs::LinesShown(), memfs::ErrorLinesShown(), memfs::MessageLog());
  return 0;
}
