// The fatal stop: a packed entry of a method the module does not have, a
// write that fails, Cancel while data moves, and a module without an
// archive.  Each ends the program (exit status 2, or 3 for the Cancel) after its line, and the
// file that was being written is deleted.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "lib/format/format.h"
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
  // The check before writing meets it: the entry is named, nothing written.
  EXPECT_EQ(r.Report(), (Lines{"! Unknown method in old.bin"})) << r.Describe();
  EXPECT_EQ(Snapshot(box.work()).size(), 0u);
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

// Ctrl-C while an entry's data moves: the test watches for the output
// file to appear and presses Ctrl-C at once, while the module still writes
// the 48 MiB entry.  (The next volume can no longer be a pipe that holds
// the module back: every header of every volume is read before the
// extraction starts.)  SIGTERM, SIGHUP and SIGQUIT are taken as Ctrl-C is:
// nothing under the file's name, no temporary file left, the file it was
// to replace as it was.
TEST(Fatal, CancelWhileDataMovesDeletesTheUnfinishedFile) {
  ByteVector data(48u << 20, 'z');
  ArchiveWriter w;
  w.BeginArchive();
  w.AddStored(NamedEntry("big.txt"), data);
  w.AddStored(NamedEntry("c.txt"), kt::BytesOf("never\n"));
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    for (bool replacing : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (replacing ? ", replacing a file" : ""));
      Sandbox box;
      std::string sfx = box.InstallSfx(w.bytes(), "setup.exe");
      RunOptions options;
      options.input = replacing ? "\na\n" : "\n";
      if (replacing) kt::WriteFileBytes(box.work() + "/big.txt", kt::BytesOf("old\n"));
      bool seen = false;
      options.during = [&](pid_t module) {
        // Every file is written under the module's temporary name first.
        std::string output = box.work() + "/~kel" + std::to_string(module) + "-0.tmp";
        for (int i = 0; i < 200000 && !seen; i++) {
          seen = access(output.c_str(), F_OK) == 0;
          if (!seen) usleep(50);
        }
        kill(module, sig);
      };
      RunResult r = box.Run(sfx, options);
      ASSERT_TRUE(seen) << r.Describe();
      ASSERT_EQ(r.status, 3) << r.Describe();
      EXPECT_EQ(r.Report(), (Lines{"Extracting big.txt"})) << r.Describe();
      EXPECT_EQ(r.Summary(), "Cancelled") << r.Describe();
      Tree t = Snapshot(box.work());
      if (replacing) {
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t["big.txt"].content, kt::BytesOf("old\n"));
      } else {
        EXPECT_TRUE(t.empty());
      }
    }
  }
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

// A self-extracting file cut just after the marker its search finds, with
// fewer header bytes behind it than a main header has, is an archive that
// cannot be read: never one without entries.
TEST(Fatal, CutInsideTheMainHeaderFoundBySearch) {
  ArchiveWriter w;
  w.BeginArchive();
  const ByteVector& whole = w.bytes();
  for (size_t kept = 0; kept < 13; kept += 3) {
    SCOPED_TRACE(kept);
    Sandbox box;
    std::string sfx = box.InstallSfx(ByteVector(whole.begin(), whole.begin() + long(7 + kept)), "setup.exe");
    RunResult r = box.Run(sfx, "\n");
    ASSERT_EQ(r.status, 2) << r.Describe();  // a fatal stop
    EXPECT_EQ(r.Report(), (Lines{"! The archive either in unknown format or damaged"})) << r.Describe();
  }
}

}  // namespace
}  // namespace e2e
