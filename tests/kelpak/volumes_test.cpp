// Volumes at their limits: a size too small for the headers, and an input
// that fails half-way through an entry that already spans volumes.
#include <gtest/gtest.h>

#include <algorithm>

#include "sweep_helpers.h"

using namespace sweep;

TEST(Volumes, TooSmallForAHeaderIsRefusedAndLeavesNothing) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "in");
  kp::WriteFile(tmp / "in/a-rather-long-file-name-that-needs-room.txt", "data");
  kp::RunResult r = kp::Kelpak({"a", "-v", "60", "out.kel", "in"}, tmp.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("too small"), std::string::npos) << r.err;
  EXPECT_EQ(kp::ListFiles(tmp.path()), std::vector<std::string>{"in"});
}

// An archive that needs a volume past the last name (x.z99) is refused with
// nothing left behind, instead of going on to names such as x.{00.
TEST(Volumes, RunningOutOfVolumeNamesIsRefusedAndLeavesNothing) {
  struct Case {
    const char* archive;
    bool fits;  // two volumes: the first and one more
  } cases[] = {
      {"out.z98", true},   // out.z98, out.z99
      {"out.z99", false},  // no name after it
      {"out.Z99", false},
      {"out.y99", true},   // out.y99, out.z00
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    kp::TempDir tmp;
    kp::MakeDirs(tmp / "in");
    kp::WriteFile(tmp / "in/data.bin", kp::Pseudo(6000, 5));
    kp::RunResult r = kp::Kelpak({"a", "-m0", "-v", "4000", c.archive, "in"}, tmp.path());
    if (c.fits) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(kp::ListFiles(tmp.path()).size(), 3u);
      kp::RunResult t = kp::Kelpak({"t", c.archive}, tmp.path());
      EXPECT_EQ(t.code, 0) << t.out << t.err;
    } else {
      EXPECT_EQ(r.code, 2);
      EXPECT_NE(r.err.find("the last volume name there is"), std::string::npos) << r.err;
      EXPECT_EQ(kp::ListFiles(tmp.path()), std::vector<std::string>{"in"});
    }
  }
}


// An input that fails half-way leaves no trace: not in the volume it began
// in, not in the volumes it had spilled into, not in the solid stream.
// With several threads the entry before it may still be packing when it
// fails.
TEST(Volumes, AnInputThatFailsHalfWayLeavesNoTrace) {
  for (int threads : {1, 3})
  for (bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "solid" : "not solid");
    SCOPED_TRACE(threads);
    kp::TempDir tmp;
    BuilderOptions o;
    o.threads = threads;
    o.verify = true;  // with threads, the check drops the entry it had begun
    o.firstVolume = tmp / "a.kel";
    o.volumeSize = 700;
    o.level = 0;  // stored: the failing entry surely spans volumes
    if (solid) o.level = 2, o.solid = true;
    // Packed, so that the first entry may still be on its way.
    if (threads > 1 && !solid) o.level = 1;
    o.password = "pw";
    ArchiveBuilder b(o);
    ASSERT_TRUE(b.Begin());
    const std::string first = kp::Pseudo(500, 11), broken = std::string(3000, 'b') + kp::Pseudo(3000, 12),
                      last = kp::Pseudo(900, 13);
    auto plan = [](const std::string& name, size_t size) {
      EntryPlan s;
      s.name = s.shown = name;
      s.size = size;
      s.dosTime = 0x5A210000;
      s.attributes = 0x20;
      return s;
    };
    StringSource one(first);
    ASSERT_EQ(b.AddEntry(plan("first", first.size()), &one), ArchiveBuilder::Result::Ok);
    FailingSource bad(broken, 2500);
    EXPECT_EQ(b.AddEntry(plan("broken", broken.size()), &bad), ArchiveBuilder::Result::SourceFailed);
    EXPECT_EQ(b.error(), "Input/output error");
    StringSource three(last);
    ASSERT_EQ(b.AddEntry(plan("last", last.size()), &three), ArchiveBuilder::Result::Ok) << b.error();
    ASSERT_TRUE(b.Finish()) << b.error();

    std::map<std::string, std::string> out;
    EXPECT_EQ(TestWithReader(tmp / "a.kel", "pw", out), "");
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(out["first"], first);
    EXPECT_EQ(out["last"], last);
    kp::WriteFile(tmp / "pwfile", "pw");
    kp::RunResult x = kp::Kelpak({"x", "--password-file", "pwfile", "-o", "out", "a.kel"}, tmp.path());
    EXPECT_EQ(x.code, 0) << x.out << x.err;
    EXPECT_EQ(kp::ReadFile(tmp / "out/last"), last);
    EXPECT_FALSE(kp::Exists(tmp / "out/broken"));
  }
}
