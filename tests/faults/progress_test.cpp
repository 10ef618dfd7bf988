// A long entry shows how far it has come, a short one does not: the
// layer's clock moves 100 ms at every look, so an entry moved in many
// pieces passes the one-second mark and then shows a line a few times a
// second; the line names the entry, its percentage and its bytes.
#include <gtest/gtest.h>

#include "sfx/platform/memory/memory_layer.h"
#include "tests/faults/memory_run.h"

namespace faults {
namespace {

// small.txt, then big.bin (moved in pieces of 32 KiB), run in memory.
const ByteVector big = Text(2'000'000, 7);
MemoryResult RunSmallAndBig() {
  ArchiveWriter w;
  w.BeginArchive();
  w.AddStored(Entry("small.txt"), Text(100, 1));
  w.AddStored(Entry("big.bin"), big);
  return RunInMemory({{w.bytes()}, {0}});
}

TEST(Progress, ALongEntryShowsHowFarItCameAShortOneDoesNot) {
  MemoryResult r = RunSmallAndBig();
  ASSERT_EQ(r.code, 0) << r.log;
  EXPECT_EQ(r.files.at("big.bin"), big);
  EXPECT_EQ(r.log.find("small.txt  "), std::string::npos) << r.log;
  int lines = 0;
  size_t at = 0;
  unsigned last = 0;
  while ((at = r.log.find("big.bin  ", at)) != std::string::npos) {
    unsigned percent = 0, done = 0, total = 0;
    ASSERT_EQ(sscanf(r.log.c_str() + at, "big.bin  %u%%  (%u of %u bytes)", &percent, &done, &total), 3) << r.log;
    EXPECT_EQ(total, big.size());
    EXPECT_GE(percent, last);
    EXPECT_LE(percent, 100u);
    EXPECT_EQ(percent, done / (total / 100));
    last = percent;
    lines++;
    at++;
  }
  // Past the first second, about one line in every three pieces.
  EXPECT_GE(lines, 10) << r.log;
  EXPECT_LE(lines, 30) << r.log;
  EXPECT_EQ(memfs::ProgressLinesShown(), lines);
}

// The dialog's bar follows the archive as it is read: it rises, many times
// while one large entry is moved, and stands at 100 when the end is read.
TEST(Progress, TheBarFollowsTheArchiveAsItIsRead) {
  MemoryResult r = RunSmallAndBig();
  ASSERT_EQ(r.code, 0) << r.log;
  int values[128];
  int count = memfs::ProgressBarValues(values, 128);
  ASSERT_LE(count, 128);
  ASSERT_GE(count, 30) << "the bar stood still while big.bin was written";
  EXPECT_LE(values[0], 1);
  for (int i = 1; i < count; i++) EXPECT_GT(values[i], values[i - 1]) << "at " << i;
  EXPECT_EQ(values[count - 1], 100);
}

}  // namespace
}  // namespace faults
