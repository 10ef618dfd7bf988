// A stored entry whose data ends before the size it declares is bad, even
// when the bytes it has match its CRC: the counted CRC line, and no file.
#include <gtest/gtest.h>

#include "tests/faults/kelsfx_run.h"
#include "tests/faults/memory_run.h"

namespace faults {
namespace {

ByteVector ShortArchive(uint32_t declared) {
  const ByteVector data = {'a', 'b', 'c'};
  ArchiveWriter w;
  w.BeginArchive();
  FileEntry e = Entry("s.bin");
  e.unpackedSize = declared;
  e.dataCrc = Crc32Of(data);
  w.AddFileBlock(e, data);
  return w.bytes();
}

TEST(ShortStored, DataEndingBeforeTheDeclaredSizeIsBad) {
  for (uint32_t declared : {0xFFFFFFFFu, 0x80000000u, 100u, 4u, 3u}) {
    SCOPED_TRACE(declared);
    const bool whole = declared == 3;
    MemoryResult m = RunInMemory({{ShortArchive(declared)}, {0}});
    EXPECT_EQ(m.files.count("s.bin"), whole ? 1u : 0u) << m.log;
    EXPECT_EQ(m.errors, whole ? 0 : 1) << m.log;
    if (!whole) {
      EXPECT_TRUE(m.Shows("! CRC failed in s.bin")) << m.log;
    }
    if (!HaveKelsfx()) continue;
    KelsfxBox box;
    box.Install({ShortArchive(declared)});
    KelsfxRun r = box.Run("\n");
    EXPECT_EQ(box.Files(box.work()).count("s.bin"), whole ? 1u : 0u) << r.out;
    // The Linux module finds it in its check before writing: the entry
    // named, and nothing extracted.
    EXPECT_EQ(r.ErrorLines(), whole ? 0 : 2) << r.out;
    if (!whole) {
      EXPECT_TRUE(r.Shows("! CRC failed in s.bin")) << r.out;
      EXPECT_TRUE(r.Shows("! setup.exe is damaged: 1 of 1 entries failed the check. Download it again")) << r.out;
    }
  }
}

}  // namespace
}  // namespace faults
