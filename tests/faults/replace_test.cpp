// Replacing a file the user has: the new one is written beside it and
// takes its place only after its check passed.  A bad entry, a full disk
// or a broken archive leaves the old file as it was, and no temporary
// file behind.  Over the in-memory module and the real Linux module.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/faults/kelsfx_run.h"
#include "tests/faults/memory_run.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

const ByteVector kNew = Text(3000, 5);

struct ReplaceCase {
  const char* label;
  bool good;                 // the entry is whole: it replaces the old file
  uint32_t crcChange;        // xor into the stored CRC
  uint32_t quota;            // memory: the disk is full after quota * 64 bytes (0: room enough)
  uint64_t fileSizeLimit;    // Linux module: the largest file it may write (0: no limit)
  int status;                // the Linux module's exit status: 2 nothing written (its check before
                             // writing failed) or a fatal stop
};

const ReplaceCase kCases[] = {
    {"whole entry", true, 0, 0, 0, 0},
    {"CRC failed", false, 1, 0, 0, 2},
    {"disk full", false, 0, 10, 1000, 2},
};

ByteVector ReplaceArchive(const ReplaceCase& c) {
  ArchiveWriter w;
  w.BeginArchive();
  FileEntry e = Entry("a.txt");
  e.unpackedSize = uint32_t(kNew.size());
  e.dataCrc = Crc32Of(kNew) ^ c.crcChange;
  w.AddFileBlock(e, kNew);
  return w.bytes();
}

TEST(Replace, InMemoryTheOldFileStaysUntilTheNewOnePassed) {
  for (const ReplaceCase& c : kCases) {
    SCOPED_TRACE(c.label);
    MemoryCase m{{ReplaceArchive(c)}, {0, 3}};
    m.userFiles = true;
    if (c.quota != 0) {
      m.fault = memfs::kDiskQuota;
      m.faultParameter = c.quota;
    }
    MemoryResult r = RunInMemory(m);
    EXPECT_EQ(r.usersFile, c.good ? kNew : kUsersContent) << r.log;
    EXPECT_EQ(r.errors, c.good ? 0 : 1) << r.log;
    // Nothing else is left: the replaced file, or nothing.
    for (const auto& [name, data] : r.files) EXPECT_EQ(name, "a.txt") << r.log;
    EXPECT_EQ(r.files.size(), c.good ? 1u : 0u) << r.log;
  }
}

TEST(Replace, LinuxModuleTheOldFileStaysUntilTheNewOnePassed) {
  if (!HaveKelsfx()) GTEST_SKIP() << "kelsfx is not built";
  for (const ReplaceCase& c : kCases) {
    SCOPED_TRACE(c.label);
    KelsfxBox box;
    box.Install({ReplaceArchive(c)});
    FILE* f = fopen((box.work() + "/a.txt").c_str(), "wb");
    fwrite(kUsersContent.data(), 1, kUsersContent.size(), f);
    fclose(f);
    KelsfxRun r = box.Run("\na\n", c.fileSizeLimit);
    EXPECT_EQ(r.status, c.status) << r.out;
    std::map<std::string, ByteVector> files = box.Files(box.work());
    EXPECT_EQ(files.size(), 1u) << r.out;
    EXPECT_EQ(files["a.txt"], c.good ? kNew : kUsersContent) << r.out;
  }
}

}  // namespace
}  // namespace faults
