// A run whose dialog cannot be made (a session without a desktop) has done
// nothing: it ends as a fatal error, never as done, and writes no file.
#include <gtest/gtest.h>

#include "tests/faults/memory_run.h"

namespace faults {
namespace {

TEST(NoDesktop, NothingDoneIsAFatalError) {
  ArchiveWriter w;
  w.BeginArchive();
  w.AddStored(Entry("a.txt"), Text(100, 1));
  MemoryCase c({w.bytes()}, {0});
  c.fault = memfs::kNoDesktop;
  MemoryResult r = RunInMemory(c);
  EXPECT_EQ(r.code, 2) << r.log;
  EXPECT_TRUE(r.files.empty()) << r.log;
}

}  // namespace
}  // namespace faults
