// The driver's decisions per block: what is stepped over silently, what is
// reported, the password asked once per run, attributes of other hosts,
// and an output that turns out to be a device.
#include <sys/stat.h>

#include "lib/format/format.h"
#include "sfx/extract/driver.h"
#include "tests/driver/fixture.h"
#include "tests/support/child.h"

namespace {

using Driver = Module;

void Extract() { ExtractArchive(ModulePath); }

TEST_F(Driver, ArchiveWithoutEntriesShowsNothing) {
  ArchiveWriter w;
  w.BeginArchive();
  Install(w.bytes());
  Extract();
  EXPECT_EQ(kt::UiCount(kt::UiOp::ListAdd), 0) << (kt::UiAllLines().empty() ? "" : kt::UiAllLines()[0]);
  EXPECT_EQ(Sfx.ErrorCount, 0);
  EXPECT_EQ(ArchiveFile, nullptr);
  EXPECT_EQ(UnpackWindow, nullptr);
}

TEST_F(Driver, BlocksSteppedOverAndEntriesReported) {
  ArchiveWriter w;
  w.BeginArchive();
  w.AddSubBlock(Bytes("sub-block data"));
  w.AddBlock(0x7A, 0, {}, Bytes("unknown kind"));
  FileEntry label = NamedEntry("VOLUME");
  label.attributes = 0x08;
  w.AddFileBlock(label, {});
  FileEntry future = NamedEntry("future.bin");
  future.unpackVersion = 21;
  w.AddStored(future, Bytes("later method"));
  FileEntry futureDir = NamedEntry("newdir");
  futureDir.unpackVersion = 21;
  w.AddDirectory(futureDir);
  FileEntry unix = NamedEntry("unix.txt");
  unix.hostSystem = 3;
  unix.attributes = 0100444;  // a mode from another system: not read-only here
  w.AddStored(unix, Bytes("u"));
  w.AddStored(NamedEntry("last.txt"), Bytes("last"));
  Install(w.bytes());
  Extract();
  EXPECT_EQ(kt::UiListLines(),
            (std::vector<std::string>{"Extracting future.bin", "! Unknown method in future.bin", "Extracting newdir",
                                      "! Unknown method in newdir", "Extracting unix.txt", "Extracting last.txt"}));
  EXPECT_FALSE(kt::FileExists(dir_ / "future.bin"));
  EXPECT_FALSE(kt::FileExists(dir_ / "VOLUME"));
  struct stat st;
  ASSERT_EQ(stat((dir_ / "newdir").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(stat((dir_ / "unix.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
  EXPECT_EQ(Read("last.txt"), "last");
}

TEST_F(Driver, PasswordIsAskedOncePerRun) {
  ArchiveWriter w;
  w.BeginArchive();
  w.AddStored(NamedEntry("one.txt"), Bytes("first secret"), "pw");
  w.AddStored(NamedEntry("two.txt"), Bytes("second secret"), "pw");
  Install(w.bytes());
  kt::QueuePasswordAnswer(std::string("pw"));
  Extract();
  EXPECT_EQ(kt::PasswordShown(), std::vector<std::string>{"one.txt"});
  EXPECT_EQ(Read("one.txt"), "first secret");
  EXPECT_EQ(Read("two.txt"), "second secret");
  for (char c : ArchivePassword) EXPECT_EQ(c, 0);  // wiped at the end of the run
  // A new run asks again, and a cancelled prompt ends it without a line.
  kt::UiReset();
  Extract();
  EXPECT_EQ(kt::PasswordShown().size(), 2u);
  EXPECT_EQ(kt::UiListLines(), std::vector<std::string>{"Extracting one.txt"});
  EXPECT_EQ(Sfx.ErrorCount, 0);
  // Before the front end has set the password hook nobody can be asked: the
  // run ends as after a cancelled prompt.
  PasswordHook = nullptr;
  kt::UiReset();
  kt::QueuePasswordAnswer(std::string("pw"));
  Extract();
  EXPECT_EQ(kt::PasswordShown().size(), 2u);
  EXPECT_EQ(kt::UiListLines(), std::vector<std::string>{"Extracting one.txt"});
  EXPECT_EQ(Sfx.ErrorCount, 0);
}

// An output that is a character device: on Linux it is neither written nor
// replaced, and the entry cannot be created (the Windows module writes
// into it and stops at the character device: tests/faults).
TEST_F(Driver, OutputThatIsADevice) {
  ArchiveWriter w;
  w.BeginArchive();
  w.AddStored(NamedEntry("a.txt"), Bytes("data"));
  Install(w.bytes());
  kt::WriteFileBytes(dir_ / "a.txt", kt::BytesOf("old"));
  kt::QueueReplaceAnswer(IDC_REPLACE_RENAME);
  kt::QueueRenameAnswer(kt::Sys("\\dev\\null"));
  kt::QueueReplaceAnswer(IDC_REPLACE_YES);
  // The user closes the program once it waits after the fatal stop.
  kt::UiSetPumpHook([](int) {
    if (Sfx.Fatal) Sfx.StopState = 2;
  });
  kt::ChildResult r = kt::RunInChild(Extract);
  EXPECT_TRUE(r.Returned()) << r.Describe();
  EXPECT_EQ(kt::UiListLines(), (std::vector<std::string>{"Extracting a.txt", "! Cannot create /dev/null"}));
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(Read("a.txt"), "old");
}

}  // namespace
