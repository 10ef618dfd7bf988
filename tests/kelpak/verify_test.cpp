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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode.label);
    kp::TempDir tmp;
    std::string error = Build(tmp.path(), c.mode, c.volumeSize, damage);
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
