// The fatal stop: a packed entry of a method the module does not have, a
// write that fails, Cancel while data moves, and a module without an
// archive.  Each ends the program (exit status 2, or 3 for the Cancel) after its line, and the
// file that was being written is deleted.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "archive/format.h"
#include "tests/e2e/archives.h"
#include "tests/e2e/sandbox.h"

namespace e2e {
namespace {

using Lines = std::vector<std::string>;

std::string Str(const ByteVector& b) { return std::string(b.begin(), b.end()); }

TEST(Fatal, PackedEntryOfVersion15StopsTheProgram) {
  Item old;
  old.name = "old.bin";
  old.data = Text(5000, 1);
  old.packed = true;
  old.unpackVersion = 15;
  Sandbox box;
  std::string sfx = box.InstallSfx(Archive({File("a.txt", "alpha\n"), old, File("c.txt", "never\n")}));
  RunResult r = box.Run(sfx, "\n");
  ASSERT_EQ(r.status, 2) << r.Describe();
  EXPECT_EQ(r.Report(), (Lines{"Extracting a.txt", "Extracting old.bin"})) << r.Describe();
  Tree t = Snapshot(box.work());
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(Str(t["a.txt"].content), "alpha\n");
}

TEST(Fatal, WriteFailureDeletesTheUnfinishedFile) {
  Item big;
  big.name = "big.txt";
  big.data = Text(300000, 2);
  big.packed = true;
  Sandbox box;
  std::string sfx = box.InstallSfx(Archive({File("a.txt", "alpha\n"), big, File("c.txt", "never\n")}));
  RunOptions options;
  options.input = std::string(1, '\n');
  options.fileSizeLimit = 100000;  // the disk is "full" after 100000 bytes of a file
  RunResult r = box.Run(sfx, options);
  ASSERT_EQ(r.status, 2) << r.Describe();
  EXPECT_EQ(r.Report(), (Lines{"Extracting a.txt", "Extracting big.txt", "! Write error. Probably the disk is full"}))
      << r.Describe();
  Tree t = Snapshot(box.work());
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t.count("a.txt"), 1u);
}

// The next volume is a pipe that the test opens once the module waits for
// it: Ctrl-C is then pressed before the module can read on, so it arrives
// while the entry's data moves.
TEST(Fatal, CancelWhileDataMovesDeletesTheUnfinishedFile) {
  ArchiveWriter v[2];
  for (auto& w : v) w.BeginArchive();
  ByteVector data = Text(200000, 3);
  FileEntry e;
  e.name = "big.txt";
  AddSplitEntry({&v[0], &v[1]}, e, Pack(data, false), {100000});
  v[1].AddStored(NamedEntry("c.txt"), kt::BytesOf("never\n"));
  Sandbox box;
  std::string sfx = box.InstallSfx(v[0].bytes(), "setup.exe");
  std::string fifo = box.media() + "/setup.k00";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RunOptions options;
  options.input = std::string(1, '\n');
  ByteVector second = v[1].bytes();
  options.during = [&](pid_t module) {
    int fd = open(fifo.c_str(), O_WRONLY);  // returns when the module opens the next volume
    kill(module, SIGINT);
    size_t done = 0;
    while (fd >= 0 && done < second.size()) {
      ssize_t n = write(fd, second.data() + done, second.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    if (fd >= 0) close(fd);
  };
  auto saved = signal(SIGPIPE, SIG_IGN);  // the module may end before it has read it all
  RunResult r = box.Run(sfx, options);
  signal(SIGPIPE, saved);
  ASSERT_EQ(r.status, 3) << r.Describe();
  EXPECT_EQ(r.Report(), (Lines{"Extracting big.txt", "Extracting from setup.k00"})) << r.Describe();
  EXPECT_EQ(r.Summary(), "Cancelled") << r.Describe();
  EXPECT_TRUE(Snapshot(box.work()).empty());
}

// A module without an archive shows why in its list and waits in the Close
// state; Close ends it.
TEST(Fatal, ModuleWithoutAnArchive) {
  Sandbox box;
  std::string sfx = box.InstallSfx({}, "setup.exe");
  RunResult r = box.Run(sfx, "\n");
  ASSERT_EQ(r.status, 2) << r.Describe();
  EXPECT_EQ(r.Report(), (Lines{"! The archive either in unknown format or damaged"})) << r.Describe();
  EXPECT_NE(r.err.find("Close [Enter]"), std::string::npos) << r.Describe();
  EXPECT_TRUE(Snapshot(box.work()).empty());
}

}  // namespace
}  // namespace e2e
