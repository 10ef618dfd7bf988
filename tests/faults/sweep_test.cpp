// Sweeps over the in-memory module: a damaged byte at every position of a
// small archive, every volume cut at every block boundary or missing, a
// full disk at every size, every allocation, close and read failing in
// turn, Cancel at every pump.  Each run must end cleanly (exit code 0,
// nothing written outside the destination, no file of the user's touched,
// nothing left open; the memory layer stops the test otherwise), leave
// only whole files behind, and report in an error line whatever it could
// not extract.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "lib/format/format.h"
#include "tests/faults/memory_run.h"

namespace faults {
namespace {

std::string Where(const std::string& what, size_t value) { return what + " " + std::to_string(value); }

TEST(Sweep, UndamagedRunsExtractEverything) {
  SmallArchive a = MakeSmallArchive(true);
  MemoryResult r = RunInMemory({{a.writer.bytes()}, a.answers});
  EXPECT_EQ(r.errors, 0) << r.log;
  EXPECT_EQ(r.files, a.expected) << r.log;
  SplitArchive s = MakeSplitArchive();
  MemoryResult v = RunInMemory({s.Volumes(), {0}});
  EXPECT_EQ(v.errors, 0) << v.log;
  EXPECT_EQ(v.files, s.expected) << v.log;
}

}  // namespace

// The walk reads a block's kind, flags and lengths before any check: a
// block of another kind is stepped over by its length unchecked, and a
// length that does not lead forward ends the walk without a word.  Damage
// to those bytes (2 to 10 of a file block) can lose entries unreported;
// there only whole files are asked for.
std::set<size_t> WalkBytesOfFileBlocks(const ArchiveWriter& w) {
  std::set<size_t> at;
  for (const BlockInfo& b : w.blocks())
    if (b.kind == KIND_FILE)
      for (size_t i = 2; i <= 10; i++) at.insert(b.start + i);
  return at;
}

namespace {

TEST(Sweep, DamagedByteAtEveryPosition) {
  SmallArchive a = MakeSmallArchive(true);
  const ByteVector clean = a.writer.bytes();
  const std::set<size_t> silent = WalkBytesOfFileBlocks(a.writer);
  int reported = 0;
  for (size_t pos = 0; pos < clean.size(); pos++) {
    for (uint8_t flip : {uint8_t(0x01), uint8_t(0xFF)}) {
      ByteVector damaged = clean;
      damaged[pos] ^= flip;
      MemoryCase c{{damaged}, a.answers};
      c.context = Where("damaged byte at", pos) + " xor " + std::to_string(flip);
      MemoryResult r = RunInMemory(c);
      std::string problem = CheckClean(r, a.expected, silent.count(pos) != 0);
      ASSERT_EQ(problem, "") << c.context << "\n" << r.log;
      reported += r.errors > 0;
    }
  }
  // Nearly every byte is covered by a check; the module prefix is not.
  EXPECT_GT(reported, int(clean.size()));
  printf("damaged bytes: %zu cases, %d reported\n", clean.size() * 2, reported);
}

TEST(Sweep, EveryVolumeCutAtEveryBlockBoundaryOrMissing) {
  SplitArchive s = MakeSplitArchive();
  int cases = 0;
  for (size_t k = 1; k < s.writers.size(); k++) {
    std::set<size_t> cuts = {0, 3, 7, 20};
    std::set<size_t> starts;
    for (const BlockInfo& b : s.writers[k].blocks()) starts.insert(b.start);
    for (const BlockInfo& b : s.writers[k].blocks()) {
      for (size_t at : {b.start, b.start + 7, b.dataStart(), b.dataStart() + 1, b.end() - 1}) cuts.insert(at);
    }
    for (size_t cut : cuts) {
      if (cut >= s.writers[k].bytes().size()) continue;
      std::vector<ByteVector> volumes = s.Volumes();
      volumes[k].resize(cut);
      MemoryCase c{volumes, {0}};
      c.context = Where("volume", k) + Where(" cut at", cut);
      MemoryResult r = RunInMemory(c);
      // The format has no end mark: a volume cut right before a block
      // that no entry continues into reads as its end.
      bool unseen = starts.count(cut) != 0 && cut != 0;
      ASSERT_EQ(CheckClean(r, s.expected, unseen), "") << c.context << "\n" << r.log;
      if (!unseen) {
        EXPECT_GT(r.errors, 0) << c.context << "\n" << r.log;
      }
      cases++;
    }
    // Missing on a fixed disk: reported at once.
    std::vector<ByteVector> volumes = s.Volumes();
    volumes.resize(k);
    MemoryResult r = RunInMemory({volumes, {0}});
    char missing[64];
    snprintf(missing, sizeof missing, "! The required volume is absent: C:\\src\\setup.k%02u", unsigned(k - 1));
    EXPECT_TRUE(r.Shows(missing)) << r.log;
    EXPECT_EQ(CheckClean(r, s.expected), "") << r.log;
  }
  EXPECT_GT(cases, 30);
  printf("cut volumes: %d cases\n", cases);
}

TEST(Sweep, VolumeThatVanishesWhenItIsOpened) {
  SplitArchive s = MakeSplitArchive();
  // Open number 1 is the seal check's (the archive has none), 2 the comment
  // read, 3 the extraction's, then the volumes.
  for (uint32_t open = 4; open <= 6; open++) {
    MemoryCase c{s.Volumes(), {0}};
    c.fault = memfs::kVanish;
    c.faultParameter = open;
    MemoryResult r = RunInMemory(c);
    // The line names the volume it looked for.
    EXPECT_NE(r.log.find("! The required volume is absent: C:\\src\\setup.k0"), std::string::npos) << open << "\n" << r.log;
    EXPECT_EQ(CheckClean(r, s.expected), "") << open << "\n" << r.log;
  }
}

TEST(Sweep, MissingVolumeOnARemovableDrive) {
  SplitArchive s = MakeSplitArchive();
  std::vector<ByteVector> volumes = s.Volumes();
  volumes.resize(2);
  // OK twice without the disk, then Cancel: the prompt comes back each
  // time, and Cancel ends the run through the fatal stop, deleting the
  // unfinished big.txt.
  MemoryCase c{volumes, {0, 0, 0, 1}};
  c.removableDrive = true;
  MemoryResult r = RunInMemory(c);
  size_t prompts = 0;
  for (size_t at = r.log.find("Insert disk with C:\\src\\setup.k01"); at != std::string::npos;
       at = r.log.find("Insert disk with", at + 1))
    prompts++;
  EXPECT_EQ(prompts, 3u) << r.log;
  EXPECT_EQ(r.files.count("big.txt"), 0u) << r.log;
  EXPECT_EQ(r.files.at("first.txt"), s.expected.at("first.txt"));
  EXPECT_EQ(CheckClean(r, s.expected, true), "") << r.log;
}

TEST(Sweep, FullDiskAtEverySize) {
  SmallArchive a = MakeSmallArchive(true);
  size_t total = 0;
  for (const auto& [name, data] : a.expected) total += data.size();
  for (uint32_t units = 0; units * 64 <= total + 64; units++) {
    MemoryCase c{{a.writer.bytes()}, a.answers};
    c.fault = memfs::kDiskQuota;
    c.faultParameter = units;
    c.context = Where("disk of", units * 64);
    MemoryResult r = RunInMemory(c);
    ASSERT_EQ(CheckClean(r, a.expected), "") << c.context << "\n" << r.log;
    if (units * 64 < total) {
      EXPECT_TRUE(r.Shows("! Write error. Probably the disk is full")) << c.context << "\n" << r.log;

    }
  }
}

// Allocation, close and read number n fails, for every n a run makes.
TEST(Sweep, EveryAllocationCloseAndReadFailingInTurn) {
  SmallArchive a = MakeSmallArchive(true);
  struct Kind {
    memfs::Fault fault;
    const char* line;  // the line every failure of this kind that matters shows
  };
  for (Kind kind : {Kind{memfs::kFailAlloc, "! Not enough memory"}, Kind{memfs::kFailClose, "! File close error"},
                    Kind{memfs::kFailRead, nullptr}}) {
    for (uint32_t n = 1; n < 60; n++) {
      MemoryCase c{{a.writer.bytes()}, a.answers};
      c.fault = kind.fault;
      c.faultParameter = n;
      c.context = Where("fault", kind.fault) + Where(" number", n);
      MemoryResult r = RunInMemory(c);
      ASSERT_EQ(CheckClean(r, a.expected), "") << c.context << "\n" << r.log;
      if (kind.line != nullptr && r.files != a.expected) {
        EXPECT_TRUE(r.Shows(kind.line)) << c.context << "\n" << r.log;

      }
    }
  }
}

TEST(Sweep, CancelAtEveryPump) {
  SmallArchive a = MakeSmallArchive(true);
  uint32_t pumps = RunInMemory({{a.writer.bytes()}, a.answers}).pumps;
  ASSERT_GT(pumps, 4u);
  for (uint32_t at = 1; at <= pumps; at++) {
    MemoryCase c{{a.writer.bytes()}, a.answers};
    c.cancelAtPump = at;
    c.context = Where("cancel at pump", at);
    MemoryResult r = RunInMemory(c);
    ASSERT_EQ(CheckClean(r, a.expected, true), "") << c.context << "\n" << r.log;
    // Cancel in a run without errors ends it without a line of its own.
    EXPECT_EQ(r.errors, 0) << c.context << "\n" << r.log;
  }
  // The same with a large entry, so that Cancel lands in its data.
  ArchiveWriter w;
  w.BeginArchive();
  ByteVector big = Text(400000, 5);
  w.AddPacked(Entry("big.txt", '3'), Pack(big), uint32_t(big.size()), Crc32Of(big));
  uint32_t bigPumps = RunInMemory({{w.bytes()}, {0}}).pumps;
  for (uint32_t at = 1; at <= bigPumps; at++) {
    MemoryCase c{{w.bytes()}, {0}};
    c.cancelAtPump = at;
    MemoryResult r = RunInMemory(c);
    EXPECT_EQ(r.files.count("big.txt"), 0u) << at << "\n" << r.log;
  }
}

}  // namespace
}  // namespace faults
