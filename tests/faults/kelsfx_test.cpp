// Faults met by the real Linux module: a full disk (a file-size limit), a
// volume missing, cut at every block boundary, or unreadable, a damaged
// byte at every position of a small archive, and Cancel at the prompts
// (the end of the answers).  Every run leaves only whole files behind,
// reports what it could not do, and exits with 0 only when nothing was
// reported (1 or 2 after an error line, 3 after a cancel).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "lib/format/format.h"
#include "tests/faults/kelsfx_run.h"
#include "tests/faults/memory_run.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

Expected HostNames(const Expected& expected) {
  Expected out;
  for (const auto& [stored, data] : expected) {
    std::string name = stored;
    for (char& c : name)
      if (c == '\\') c = '/';
    out[name] = data;
  }
  return out;
}

// Only whole files; anything lost is reported, and the exit status says
// so: 0 without an error line, 1 or 2 with one.
std::string CheckCleanRun(const KelsfxRun& r, const std::map<std::string, ByteVector>& files, const Expected& expected,
                          bool unreported = false) {
  bool errors = r.ErrorLines() > 0;
  if (errors ? r.status != 1 && r.status != 2 : r.status != 0)
    return "exit status " + std::to_string(r.status) + " after " + std::to_string(r.ErrorLines()) + " error lines";
  for (const auto& [name, content] : files) {
    bool whole = false;
    for (const auto& [other, data] : expected) whole |= data == content;
    if (!whole) return "left a file that is not a whole entry: " + name;
  }
  if (!unreported && files != expected && r.ErrorLines() == 0) return "lost a file without an error line";
  return "";
}

#define SKIP_WITHOUT_KELSFX() \
  if (!HaveKelsfx()) GTEST_SKIP() << "kelsfx is not built"

TEST(Kelsfx, FullDiskShowsTheWriteErrorAndDeletesTheUnfinishedFile) {
  SKIP_WITHOUT_KELSFX();
  ArchiveWriter w;
  w.BeginArchive();
  ByteVector small = Text(1000, 1), big = Text(300000, 2);
  w.AddStored(Entry("small.txt"), small);
  w.AddPacked(Entry("big.txt", '3'), Pack(big), uint32_t(big.size()), Crc32Of(big));
  w.AddStored(Entry("after.txt"), small);
  KelsfxBox box;
  box.Install({w.bytes()});
  KelsfxRun r = box.Run("\n", 100000);
  auto files = box.Files(box.work());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.Shows("! Write error. Probably the disk is full")) << r.out;
  EXPECT_EQ(files.count("big.txt"), 0u);
  EXPECT_EQ(files.count("after.txt"), 0u);
  EXPECT_EQ(files.at("small.txt"), small);
}

TEST(Kelsfx, VolumeMissingCutAtEveryBlockBoundaryOrUnreadable) {
  SKIP_WITHOUT_KELSFX();
  SplitArchive s = MakeSplitArchive();
  Expected expected = HostNames(s.expected);
  KelsfxBox box;
  box.Install(s.Volumes());
  KelsfxRun whole = box.Run("\n");
  ASSERT_EQ(box.Files(box.work()), expected) << whole.out << whole.err;
  int cases = 0;
  for (size_t k = 1; k < s.writers.size(); k++) {
    std::set<size_t> cuts = {0, 7}, starts;
    for (const BlockInfo& b : s.writers[k].blocks()) {
      cuts.insert({b.start, b.dataStart(), b.end() - 1});
      starts.insert(b.start);
    }
    for (size_t cut : cuts) {
      std::vector<ByteVector> volumes = s.Volumes();
      if (cut >= volumes[k].size()) continue;
      volumes[k].resize(cut);
      box.Install(volumes);
      box.ClearWork();
      KelsfxRun r = box.Run("\n");
      // A cut right before a block reads as the end of the archive.
      bool unseen = starts.count(cut) != 0 && cut != 0;
      EXPECT_EQ(CheckCleanRun(r, box.Files(box.work()), expected, unseen), "")
          << "volume " << k << " cut at " << cut << "\n" << r.out;
      if (!unseen) {
        EXPECT_GT(r.ErrorLines(), 0) << "volume " << k << " cut at " << cut << "\n" << r.out;
      }
      cases++;
    }
    // Missing, and unreadable (a folder where the file should be).
    for (int unreadable = 0; unreadable < 2; unreadable++) {
      std::vector<ByteVector> volumes = s.Volumes();
      volumes.resize(k);
      box.Install(volumes);
      char name[32];
      snprintf(name, sizeof name, "/setup.k%02u", unsigned(k - 1));
      if (unreadable) fs::create_directories(box.media() + name);
      box.ClearWork();
      KelsfxRun r = box.Run("\n");
      EXPECT_TRUE(r.Shows("! The required volume is absent: " + box.media() + name)) << r.out;
      EXPECT_EQ(CheckCleanRun(r, box.Files(box.work()), expected), "") << r.out;
    }
  }
  EXPECT_GT(cases, 10);
}

TEST(Kelsfx, DamagedByteAtEveryPosition) {
  SKIP_WITHOUT_KELSFX();
  SmallArchive a = MakeSmallArchive(false);
  Expected expected = HostNames(a.expected);
  const ByteVector clean = a.writer.bytes();
  KelsfxBox box;
  box.Install({clean});
  KelsfxRun ok = box.Run("\npw\n");
  ASSERT_EQ(box.Files(box.work()), expected) << ok.out << ok.err;
  // Damage to a file block's kind, flags or lengths can end or bend the
  // walk unseen; an ignored comment is not reported either.
  std::set<size_t> silent = WalkBytesOfFileBlocks(a.writer);
  for (size_t pos = 0; pos < clean.size(); pos++) {
    ByteVector damaged = clean;
    damaged[pos] ^= 0xFF;
    box.Install({damaged});
    box.ClearWork();
    // Damage to the first encrypted entry reads like a wrong password,
    // which is asked for again: the same answer each time.
    KelsfxRun r = box.Run("\npw\npw\npw\n");
    bool unseen = silent.count(pos) != 0;
    ASSERT_EQ(CheckCleanRun(r, box.Files(box.work()), expected, unseen), "") << "byte " << pos << "\n" << r.out << r.err;
  }
}

TEST(Kelsfx, CancelAtThePrompts) {
  SKIP_WITHOUT_KELSFX();
  SmallArchive a = MakeSmallArchive(false);
  KelsfxBox box;
  box.Install({a.writer.bytes()});
  const ByteVector mine = {'m', 'i', 'n', 'e'};
  struct Case {
    const char* what;
    std::string input;
    bool replaced;
    bool passwordEntry;  // s.txt extracted
    int status;
  };
  // The password is asked first, by the check of all data before anything
  // is written; the replace question comes with the file.
  for (const Case& c : {Case{"end of input at the start dialog", "", false, false, 3},
                        Case{"end of input at the password prompt", "\n", false, false, 3},
                        Case{"Cancel in the replace prompt", "\npw\nC\n", false, false, 3},
                        Case{"end of input at the replace prompt (no answer)", "\npw\n", false, false, 3},
                        Case{"No, then the rest", "\npw\nN\n", false, true, 0},
                        Case{"Yes and the password", "\npw\nY\n", true, true, 0}}) {
    box.ClearWork();
    {
      std::ofstream f(box.work() + "/a.txt", std::ios::binary);
      f.write(reinterpret_cast<const char*>(mine.data()), std::streamsize(mine.size()));
    }
    KelsfxRun r = box.Run(c.input);
    auto files = box.Files(box.work());
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.ErrorLines(), 0) << c.what << "\n" << r.out;
    EXPECT_EQ(files.at("a.txt"), c.replaced ? a.expected.at("a.txt") : mine) << c.what;
    EXPECT_EQ(files.count("s.txt") == 1, c.passwordEntry) << c.what << "\n" << r.out;
  }
}

}  // namespace
}  // namespace faults
