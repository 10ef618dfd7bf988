// The file layer over the posix layer: the two open modes, reported and
// fatal open failures, lengths that keep the position, checked writes and
// closes, and the character-device test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sfx/services/services.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/module_state.h"
#include "tests/support/ui_recorder.h"

namespace {

class FileLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { kt::ResetModule(); }
  void TearDown() override { kt::ResetModule(); }
  kt::TempDir dir;
};

// An existing file opened with "w+b" is cut to length 0, and a read after seeking back yields 0
// bytes even though the write succeeded.
TEST_F(FileLayerTest, WriteModeTruncatesAndCannotRead) {
  std::string name = dir / "f.bin";
  kt::WriteFileBytes(name, kt::BytesOf("old contents"));
  FileRef f = FileOpen(name.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FileLength(f), 0u);
  EXPECT_EQ(FileWrite(f, "new", 3), 3u);
  FileSeek(f, 0, PLAT_SEEK_BEGIN);
  char buffer[8];
  EXPECT_EQ(FileRead(f, buffer, 3), 0u);
  EXPECT_EQ(FileClose(f), 0);
  // After the close only the three new bytes remain in the file.
  EXPECT_EQ(kt::ReadFileBytes(name), kt::BytesOf("new"));
}

TEST_F(FileLayerTest, ReadModeNeedsAnExistingFileAndCannotWrite) {
  std::string name = dir / "f.bin";
  EXPECT_EQ(FileOpen(name.c_str(), "rb"), nullptr);
  EXPECT_EQ(FileOpenSequential(name.c_str()), nullptr);
  EXPECT_FALSE(kt::FileExists(name));
  kt::WriteFileBytes(name, kt::BytesOf("0123456789"));
  FileRef f = FileOpen(name.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // A write through a read-mode handle reports 0 bytes written.
  EXPECT_EQ(FileWrite(f, "x", 1), 0u);
  FileClose(f);
  // A folder is not a file.
  EXPECT_EQ(FileOpen(dir.path().c_str(), "rb"), nullptr);
  // Neither mode accepts a folder.
  EXPECT_EQ(FileOpen(dir.path().c_str(), "w+b"), nullptr);
}

// FileLength must leave the position alone: after it the position is still 1234; then 1234 - 34 =
// 1200, and 5000 - 10 = 4990.
TEST_F(FileLayerTest, SeekTellAndLengthKeepThePosition) {
  std::string name = dir / "f.bin";
  kt::WriteFileBytes(name, kt::RandomBytes(5000, 1));
  FileRef f = FileOpenSequential(name.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FileSeek(f, 1234, PLAT_SEEK_BEGIN), 0);
  EXPECT_EQ(FileLength(f), 5000u);
  EXPECT_EQ(FileTell(f), 1234u);
  EXPECT_EQ(FileSeek(f, -34, PLAT_SEEK_CURRENT), 0);
  EXPECT_EQ(FileTell(f), 1200u);
  EXPECT_EQ(FileSeek(f, -10, PLAT_SEEK_END), 0);
  EXPECT_EQ(FileTell(f), 4990u);
  EXPECT_EQ(FileSeek(f, -1, PLAT_SEEK_BEGIN), 1);  // before the start: refused
  uint8_t buffer[64];
  // The refused seek left the position at 4990, so 5000 - 4990 = 10 bytes remain.
  EXPECT_EQ(FileRead(f, buffer, 64), 10u);  // short at the end
  EXPECT_EQ(FileRead(f, buffer, 64), 0u);
  FileClose(f);
}

// The reported open returns null, shows "! Cannot open" with the name and adds one to the error
// count.
TEST_F(FileLayerTest, OpenArchiveReportedShowsCannotOpen) {
  std::string name = dir / "missing.exe";
  EXPECT_EQ(OpenArchiveReported(name.c_str()), nullptr);
  EXPECT_EQ(kt::UiListLines(), std::vector<std::string>{"! Cannot open " + name});
  EXPECT_EQ(Sfx.ErrorCount, 1);
}

TEST_F(FileLayerTest, OpenArchiveOrStopEndsInTheFatalStop) {
  std::string name = dir / "missing.exe";
  // This runs in a child because the stop ends the process; the pump hook sets StopState to 2 so
  // the wait after the message ends.
  kt::ChildResult result = kt::RunInChild([&] {
    kt::UiSetPumpHook([](int) { Sfx.StopState = 2; });
    OpenArchiveOrStop(name.c_str());
  });
  EXPECT_TRUE(result.EndedProcess(2)) << result.Describe();
  EXPECT_EQ(kt::UiListLines(), std::vector<std::string>{"! Cannot open " + name});
  // The stop also renames item 1 to "Close".
  EXPECT_EQ(kt::UiItemText(1), "Close");
}

TEST_F(FileLayerTest, ShortWriteIsFatal) {
  // Every write to /dev/full fails as on a full disk.
  kt::ChildResult result = kt::RunInChild([] {
    kt::UiSetPumpHook([](int) { Sfx.StopState = 2; });
    FileRef f = FileOpen("/dev/full", "w+b");
    // If /dev/full cannot be opened, the lambda returns without writing.
    if (f == nullptr) return;
    WriteChecked(f, "data", 4);
  });
  EXPECT_TRUE(result.EndedProcess(2)) << result.Describe();
  EXPECT_EQ(kt::UiListLines(), std::vector<std::string>{"! Write error. Probably the disk is full"});
}

TEST_F(FileLayerTest, WriteCheckedAndCloseCheckedPassQuietly) {
  std::string name = dir / "f.bin";
  FileRef f = FileOpen(name.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  // WriteChecked returns the byte count it wrote.
  EXPECT_EQ(WriteChecked(f, "data", 4), 4u);
  EXPECT_EQ(FileFlush(f), 0);
  CloseChecked(f);
  // CloseChecked accepts null, and neither call reaches the UI at all.
  CloseChecked(nullptr);
  EXPECT_TRUE(kt::UiCalls().empty());
  EXPECT_EQ(kt::ReadFileBytes(name), kt::BytesOf("data"));
}

TEST_F(FileLayerTest, CharacterDevices) {
  FileRef device = FileOpen("/dev/null", "w+b");
  ASSERT_NE(device, nullptr);
  // /dev/null counts as a character device, while a regular file does not.
  EXPECT_TRUE(IsCharDevice(device));
  FileClose(device);
  std::string name = dir / "f.bin";
  FileRef f = FileOpen(name.c_str(), "w+b");
  EXPECT_FALSE(IsCharDevice(f));
  FileClose(f);
}

TEST_F(FileLayerTest, MemoryBlocks) {
  // A zero-byte request still gives a non-null block, and MemFree accepts null.
  void* empty = MemAlloc(0);
  EXPECT_NE(empty, nullptr);
  MemFree(empty);
  MemFree(nullptr);
  uint8_t* big = static_cast<uint8_t*>(MemAlloc(0x100000));
  ASSERT_NE(big, nullptr);
  // Both ends of the 1 MiB block are touched: indices 0 and 0xFFFFF.
  big[0] = 1, big[0xFFFFF] = 2;
  MemFree(big);
}

}  // namespace
