// Archives across volumes: the module holds the first volume, name.k00,
// name.k01 ... lie beside it.  An entry split across volumes comes out
// whole (also encrypted, cut inside a cipher block); a missing volume, a
// failed packed-data check, the first-volume redirect of a solid set and
// entries passed over across a volume boundary behave as the user expects.
#include <gtest/gtest.h>

#include "lib/format/format.h"
#include "tests/e2e/archives.h"
#include "tests/e2e/sandbox.h"

namespace e2e {
namespace {

using Lines = std::vector<std::string>;

std::string Str(const ByteVector& b) { return std::string(b.begin(), b.end()); }

FileEntry Entry(const std::string& name) {
  FileEntry e;
  e.name = name;
  e.dosDateTime = kTime2;
  return e;
}

void AddWhole(ArchiveWriter& w, const std::string& name, const ByteVector& data) { w.AddStored(Entry(name), data); }

// Three volumes: a.txt and big (cut twice) and c.txt.
struct ThreeVolumes {
  ArchiveWriter v[3];
  ByteVector big;
};

void MakeThree(ThreeVolumes& s, bool packed, const std::string& password, std::vector<size_t> cuts,
               std::optional<uint32_t> partCrc = std::nullopt) {
  s.big = Text(200000, 5);
  for (auto& w : s.v) w.BeginArchive();
  AddWhole(s.v[0], "a.txt", kt::BytesOf("first\n"));
  Packed p = Pack(s.big, packed, password);
  FileEntry e = Entry("big.txt");
  if (!password.empty()) e.flags = FILE_ENCRYPTED;
  AddSplitEntry({&s.v[0], &s.v[1], &s.v[2]}, e, p, cuts, partCrc);
  AddWhole(s.v[2], "c.txt", kt::BytesOf("last\n"));
}

TEST(Volumes, SplitEntryComesOutWhole) {
  struct Case {
    const char* name;
    bool packed;
    std::string password;
    std::vector<size_t> cuts;
  };
  const Case cases[] = {
      {"stored", false, "", {70000, 150000}},
      {"packed", true, "", {1000, 2000}},
      // Cut inside 16-byte blocks: each block is decrypted whole.
      {"encrypted packed", true, "pw", {1007, 2001}},
      {"encrypted stored", false, "pw", {100003, 150009}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreeVolumes s;
    MakeThree(s, c.packed, c.password, c.cuts);
    Sandbox box;
    std::string sfx = box.InstallSfx(s.v[0].bytes(), "setup.exe");
    box.AddMedia("setup.k00", s.v[1].bytes());
    box.AddMedia("setup.k01", s.v[2].bytes());
    RunResult r = box.Run(sfx, c.password.empty() ? "\n" : "\n" + c.password + "\n");
    ASSERT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.Report(), (Lines{"Extracting a.txt", "Extracting big.txt", "Extracting from setup.k00",
                                 "Extracting from setup.k01", "Extracting c.txt"}))
        << r.Describe();
    Tree t = Snapshot(box.work());
    EXPECT_EQ(t.size(), 3u);
    EXPECT_EQ(t["big.txt"].content, s.big);
    EXPECT_EQ(t["big.txt"].mtime, Est5Seconds(kTime2));
    EXPECT_EQ(Str(t["c.txt"].content), "last\n");
  }
}

// Without the next volume nothing is written: the walk over every header
// before the extraction finds it missing, says so and ends the run (the
// Windows dialog, which extracts up to the gap, is tested in memory).
TEST(Volumes, MissingVolume) {
  ThreeVolumes s;
  MakeThree(s, true, "", {1000, 2000});
  Sandbox box;
  std::string sfx = box.InstallSfx(s.v[0].bytes(), "setup.exe");
  box.AddMedia("setup.k00", s.v[1].bytes());
  RunResult r = box.Run(sfx, "\n\n");
  ASSERT_EQ(r.status, 2) << r.Describe();
  // The check of all data before writing stops where the data does, and
  // names the volume it looked for.
  std::string missing = box.media() + "/setup.k01";
  const std::string damaged = "! setup.exe is damaged: 1 of 2 entries failed the check. Download it again";
  EXPECT_EQ(r.Report(),
            (Lines{"! The required volume is absent: " + missing, "! " + missing, "! CRC failed in big.txt", damaged}))
      << r.Describe();
  EXPECT_TRUE(Snapshot(box.work()).empty());
}

// A next volume that holds no archive is reported before anything is
// written.
TEST(Volumes, NextVolumeWithoutAnArchive) {
  ThreeVolumes s;
  MakeThree(s, true, "", {1000, 2000});
  Sandbox box;
  std::string sfx = box.InstallSfx(s.v[0].bytes(), "setup.exe");
  box.AddMedia("setup.k00", kt::BytesOf("not an archive at all"));
  RunResult r = box.Run(sfx, "\n\n");
  ASSERT_EQ(r.status, 2) << r.Describe();
  // The check of the data goes on to the volume after, which is absent.
  std::string next = box.media() + "/setup.k01";
  EXPECT_EQ(r.Report(), (Lines{"! The archive either in unknown format or damaged",
                               "! The required volume is absent: " + next, "! " + next, "! CRC failed in big.txt",
                               "! setup.exe is damaged: 1 of 2 entries failed the check. Download it again"}))
      << r.Describe();
  EXPECT_TRUE(Snapshot(box.work()).empty());
}

// A part whose packed bytes fail their check is reported with its volume,
// by the check before writing; the installer is damaged, so nothing is
// written, even though the entry's data is right.
TEST(Volumes, FailedPackedDataCheck) {
  ThreeVolumes s;
  MakeThree(s, true, "", {1000, 2000}, 0x12345678u);
  Sandbox box;
  std::string sfx = box.InstallSfx(s.v[0].bytes(), "setup.exe");
  box.AddMedia("setup.k00", s.v[1].bytes());
  box.AddMedia("setup.k01", s.v[2].bytes());
  RunResult r = box.Run(sfx, "\n\n");
  ASSERT_EQ(r.status, 2) << r.Describe();
  EXPECT_EQ(r.Report(), (Lines{"! " + sfx, "! Packed data CRC failed in big.txt", "! " + box.media() + "/setup.k00",
                               "! Packed data CRC failed in big.txt",
                               "! Nothing was extracted: 1 of 3 entries failed the check"}))
      << r.Describe();
  EXPECT_TRUE(Snapshot(box.work()).empty());
}

// Volumes of a module named without ".exe" follow its own extension, or
// ".k00" when it has none.
TEST(Volumes, NamesFollowTheModuleName) {
  const char* names[][2] = {{"setup.run", "setup.r00"}, {"setup", "setup.k00"}, {"SETUP.EXE", "SETUP.k00"}};
  for (auto& n : names) {
    SCOPED_TRACE(n[0]);
    ArchiveWriter v[2];
    for (auto& w : v) w.BeginArchive();
    ByteVector data = Text(5000, 2);
    AddSplitEntry({&v[0], &v[1]}, Entry("x.txt"), Pack(data, true), {100});
    Sandbox box;
    std::string sfx = box.InstallSfx(v[0].bytes(), n[0]);
    box.AddMedia(n[1], v[1].bytes());
    RunResult r = box.Run(sfx, "\n");
    ASSERT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.Report(), (Lines{"Extracting x.txt", std::string("Extracting from ") + n[1]})) << r.Describe();
    EXPECT_EQ(Snapshot(box.work())["x.txt"].content, data);
  }
}

// An entry the user declines in an archive that is not solid is passed
// over: the walk runs out of blocks, switches volumes, steps over the
// continued part without a line and goes on.  In a solid archive the same
// entry is decoded across the volumes without being written.
TEST(Volumes, DeclinedEntryAcrossVolumes) {
  for (bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "solid" : "not solid");
    ArchiveWriter v[2];
    MainOptions main;
    main.solid = solid;
    for (auto& w : v) w.BeginArchive(main);
    ByteVector data = Text(30000, 4);
    AddSplitEntry({&v[0], &v[1]}, Entry("big.txt"), Pack(data, true), {500});
    AddWhole(v[1], "c.txt", kt::BytesOf("last\n"));
    Sandbox box;
    std::string sfx = box.InstallSfx(v[0].bytes(), "setup.exe");
    box.AddMedia("setup.k00", v[1].bytes());
    kt::WriteFileBytes(box.work() + "/big.txt", kt::BytesOf("keep me"));
    RunResult r = box.Run(sfx, "\nN\n");
    ASSERT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.Report(), (Lines{"Extracting big.txt", "Skipping big.txt", "Extracting from setup.k00", "Extracting c.txt"}))
        << r.Describe();
    Tree t = Snapshot(box.work());
    EXPECT_EQ(Str(t["big.txt"].content), "keep me");
    EXPECT_EQ(Str(t["c.txt"].content), "last\n");
  }
}

// A solid set whose running module holds a later volume: the driver finds
// the first volume (x.kel) beside it and starts there.
TEST(Volumes, FirstVolumeRedirect) {
  ArchiveWriter v[2];
  MainOptions main;
  main.solid = true;
  for (auto& w : v) w.BeginArchive(main);
  AddWhole(v[0], "a.txt", kt::BytesOf("first\n"));
  ByteVector data = Text(30000, 8);
  AddSplitEntry({&v[0], &v[1]}, Entry("big.txt"), Pack(data, false), {1234});
  AddWhole(v[1], "c.txt", kt::BytesOf("last\n"));
  Sandbox box;
  std::string sfx = box.InstallSfx(v[1].bytes(), "x.exe");
  box.AddMedia("x.kel", v[0].bytes());
  box.AddMedia("x.k00", v[1].bytes());
  RunResult r = box.Run(sfx, "\n");
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.Report(), (Lines{"Extracting a.txt", "Extracting big.txt", "Extracting from x.k00", "Extracting c.txt"}))
      << r.Describe();
  Tree t = Snapshot(box.work());
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t["big.txt"].content, data);
}

// Without a first volume beside it, the module finds only itself: the
// redirect is tried once, then the continued part is decoded without being
// written and the run goes on.
TEST(Volumes, RedirectToItselfHappensOnce) {
  ArchiveWriter v[2];
  MainOptions main;
  main.solid = true;
  for (auto& w : v) w.BeginArchive(main);
  ByteVector data = Text(30000, 8);
  AddSplitEntry({&v[0], &v[1]}, Entry("big.txt"), Pack(data, false), {1234});
  AddWhole(v[1], "c.txt", kt::BytesOf("last\n"));
  Sandbox box;
  std::string sfx = box.InstallSfx(v[1].bytes(), "x.exe");
  RunResult r = box.Run(sfx, "\n");
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.Report(), (Lines{"Skipping big.txt", "Extracting c.txt"})) << r.Describe();
  Tree t = Snapshot(box.work());
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(Str(t["c.txt"].content), "last\n");
}

}  // namespace
}  // namespace e2e
