// The read-back check of the archive builder: an archive whose bytes do not
// decode to what went in never reaches its name.  One packed byte of one
// entry is changed on its way to the volume, in every kind of archive; the
// build must then fail naming that entry and leave nothing behind, and
// without the check the same damage would have been shipped.
#include <gtest/gtest.h>

#include "sweep_helpers.h"

using namespace sweep;

TEST(Verify, ADamagedEntryIsNamedAndNoArchiveIsLeft) {
  const struct {
    Mode mode;
    uint64_t volumeSize;
  } cases[] = {
      {{"stored", 0, false, ""}, 0},
      {{"packed", 3, false, ""}, 0},
      {{"solid best", 5, true, ""}, 0},
      {{"encrypted solid", 2, true, "pw"}, 0},
      {{"volumes", 1, false, ""}, 300},
      {{"encrypted volumes", 4, true, "pw"}, 300},
  };
  // Tree(): entry 4 is d\b.bin, which has data in every mode.
  auto damage = [](BuilderOptions& o) {
    o.alterPacked = [](size_t entry, uint64_t offset, uint8_t& byte) {
      if (entry == 4 && offset == 7) byte ^= 0x21;
    };
  };
  // One thread checks the volumes after packing; two decode the entries
  // while they are written.
  for (int threads : {1, 2})
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode.label) + ", threads " + std::to_string(threads));
    kp::TempDir tmp;
    std::string error = Build(tmp.path(), c.mode, c.volumeSize, [&](BuilderOptions& o) {
      damage(o);
      o.threads = threads;
    });
    EXPECT_NE(error.find("does not read back"), std::string::npos) << error;
    EXPECT_NE(error.find("d\\b.bin"), std::string::npos) << error;
    EXPECT_EQ(kp::ListFiles(tmp.path()), std::vector<std::string>{});

    // The same damage without the check: the archive is written and only
    // a test of it finds the entry broken.
    kp::TempDir unchecked;
    EXPECT_EQ(Build(unchecked.path(), c.mode, c.volumeSize,
                    [&](BuilderOptions& o) {
                      damage(o);
                      o.verify = false;
                    }),
              "");
    std::map<std::string, std::string> out;
    EXPECT_NE(TestWithReader(unchecked / "a.kel", c.mode.password, out), "");
  }
}

// What the volumes hold is compared with what was checked: a byte changed
// after the check saw it (on its way to the disk) fails the build too.
TEST(Verify, TheVolumesAreWhatWasChecked) {
  const struct {
    Mode mode;
    uint64_t volumeSize;
  } cases[] = {
      {{"packed", 3, false, ""}, 0},
      {{"solid", 5, true, ""}, 0},
      {{"encrypted volumes", 4, true, "pw"}, 300},
  };
  for (int threads : {1, 2})
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode.label) + ", threads " + std::to_string(threads));
    kp::TempDir good;
    ASSERT_EQ(Build(good.path(), c.mode, c.volumeSize, [&](BuilderOptions& o) { o.threads = threads; }), "");
    std::map<std::string, std::string> out;
    EXPECT_EQ(TestWithReader(good / "a.kel", c.mode.password, out), "");
    for (const Item& it : Tree())
      if (!it.dir) EXPECT_EQ(out[it.name], it.data) << it.name;

    // The packed bytes of d\b.bin's first part from the third on (one
    // byte alone may lie where the decoder reads no bit of it).
    ArchiveListing listing = ReadArchive(good / "a.kel");
    ASSERT_EQ(listing.entries.size(), Tree().size());
    const EntryPart& part = listing.entries[4].parts.front();
    ASSERT_GT(part.packedSize, 2u);
    kp::TempDir bad;
    std::string error = Build(bad.path(), c.mode, c.volumeSize, [&](BuilderOptions& o) {
      o.threads = threads;
      o.alterWritten = [&](size_t volume, int64_t offset, uint8_t& byte) {
        if (int(volume) == part.volume && offset >= part.dataStart + 2 && offset < part.dataStart + part.packedSize)
          byte ^= 0x40;
      };
    });
    EXPECT_NE(error.find("does not read back"), std::string::npos) << error;
    EXPECT_NE(error.find("d\\b.bin"), std::string::npos) << error;
    EXPECT_EQ(kp::ListFiles(bad.path()), std::vector<std::string>{});
  }
}

// Entries that leave the archive after they began: one that packing makes
// larger is checked packed, then stored; one whose source fails near its
// end, after megabytes of it were packed and written.  The check of an archive being
// written forgets what it had of them, and the archive holds and checks
// the others.
TEST(Verify, EntriesThatLeaveTheArchiveLeaveTheCheck) {
  std::string noise(6000, '\0');
  uint32_t x = 12345;
  for (char& ch : noise) x = x * 1103515245u + 12345u, ch = char(x >> 24);
  const std::string text = kp::Pseudo(5000, 4), large = kp::Pseudo(3u << 20, 5);
  for (int threads : {1, 2})
  for (bool fails : {false, true}) {
    SCOPED_TRACE(std::string(fails ? "a source that fails" : "stored after packing") + ", threads " +
                 std::to_string(threads));
    kp::TempDir tmp;
    BuilderOptions o;
    o.firstVolume = tmp / "a.kel";
    o.level = 3;
    o.verify = true;
    o.threads = threads;
    ArchiveBuilder b(o);
    ASSERT_TRUE(b.Begin());
    auto add = [&](const char* name, const std::string& data, EntrySource& src) {
      EntryPlan s;
      s.name = s.shown = name;
      s.size = data.size();
      s.dosTime = 0x5A210000;
      s.attributes = 0x20;
      return b.AddEntry(s, &src);
    };
    StringSource first(text);
    ASSERT_EQ(add("first", text, first), ArchiveBuilder::Result::Ok) << b.error();
    if (fails) {
      FailingSource bad(large, (3u << 20) - 1000);
      ASSERT_EQ(add("broken", large, bad), ArchiveBuilder::Result::SourceFailed);
    } else {
      StringSource src(noise);
      ASSERT_EQ(add("noise", noise, src), ArchiveBuilder::Result::Ok) << b.error();
    }
    StringSource last(text);
    ASSERT_EQ(add("last", text, last), ArchiveBuilder::Result::Ok) << b.error();
    ASSERT_TRUE(b.Finish()) << b.error();
    ArchiveListing listing = ReadArchive(tmp / "a.kel");
    ASSERT_EQ(listing.entries.size(), fails ? 2u : 3u);
    if (!fails) EXPECT_EQ(listing.entries[1].method, '0');
    std::map<std::string, std::string> out;
    EXPECT_EQ(TestWithReader(tmp / "a.kel", "", out), "");
    EXPECT_EQ(out["first"], text);
    EXPECT_EQ(out["last"], text);
    if (!fails) EXPECT_EQ(out["noise"], noise);
  }
}

TEST(Verify, KelpakChecksByDefaultAndNoVerifySkipsTheCheck) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "in/sub");
  kp::WriteFile(tmp / "in/a.txt", kp::Pseudo(20000, 5));
  kp::WriteFile(tmp / "in/sub/b.txt", kp::Pseudo(30000, 6));
  for (const char* verify : {"", "--no-verify"}) {
    SCOPED_TRACE(*verify ? verify : "default");
    std::vector<std::string> args = {"a", "-m5", "-s", "out.kel", "in"};
    if (*verify) args.insert(args.begin() + 1, verify);
    kp::RunResult r = kp::Kelpak(args, tmp.path());
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    kp::RunResult t = kp::Kelpak({"t", "out.kel"}, tmp.path());
    EXPECT_EQ(t.code, 0) << t.out << t.err;
    kp::RemoveTree(tmp / "out.kel");
  }
}
