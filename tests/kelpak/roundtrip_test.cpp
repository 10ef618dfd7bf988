// Real folder trees through kelpak a and back through kelpak x (the
// self-extractor's own driver) and t, for every combination that matters:
// stored and packed, solid, encrypted, volumes, comment.  The tree holds
// empty files and folders, names with accents that code page 437 has,
// read-only files, and last-write times from 1985 and 2099.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kp.h"

namespace {

void MakeTree(const std::string& root) {
  kp::MakeDirs(root + "/docs/empty folder");
  kp::MakeDirs(root + "/data/deep/er");
  kp::WriteFile(root + "/readme.txt", "Kelpak round trip\n");
  kp::WriteFile(root + "/empty.txt", "");
  kp::WriteFile(root + "/docs/caf\xC3\xA9 cr\xC3\xA8me \xC3\xBC" "ber.txt", kp::Pseudo(5000, 7));
  kp::WriteFile(root + "/docs/Se\xC3\xB1or \xC2\xA3" "5.txt", "accents\n");
  kp::WriteFile(root + "/data/numbers.csv", [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += std::to_string(i * 7919 % 10007) + "," + std::to_string(i) + "\n";
    return s;
  }());
  kp::WriteFile(root + "/data/deep/er/random.bin", [] {
    std::string s(70000, '\0');
    uint32_t x = 12345;
    for (char& c : s) {
      x = x * 1103515245 + 12345;
      c = char(x >> 24);
    }
    return s;
  }());
  kp::WriteFile(root + "/data/audio.raw", [] {
    // 8-bit samples of a slow wave: where the audio mode may pay.
    std::string s(40000, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = char(128 + int(60 * __builtin_sin(double(i) / 23.0)));
    return s;
  }());
  kp::WriteFile(root + "/data/read-only.txt", "do not change me\n");
  chmod((root + "/data/read-only.txt").c_str(), 0444);
  kp::SetTime(root + "/readme.txt", kp::LocalTime(1985, 6, 15, 12, 30, 44));
  kp::SetTime(root + "/data/numbers.csv", kp::LocalTime(2099, 12, 31, 23, 59, 58));
  kp::SetTime(root + "/docs/Se\xC3\xB1or \xC2\xA3" "5.txt", kp::LocalTime(2010, 1, 1, 0, 0, 1));
}

struct Case {
  const char* label;
  std::vector<std::string> switches;
  bool password;
  bool comment;
};

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, ExtractsTheSameTree) {
  const Case& c = GetParam();
  kp::TempDir tmp;
  MakeTree(tmp / "tree");
  kp::WriteFile(tmp / "pw", "s3cr\xC3\xA9t\n");
  kp::WriteFile(tmp / "script.txt", "Title=Round trip\r\nText=Caf\xC3\xA9 \xE2\x95\x94\xE2\x95\x97\r\nOverwrite=1\r\n");

  std::vector<std::string> add = {"a"};
  add.insert(add.end(), c.switches.begin(), c.switches.end());
  if (c.password) add.insert(add.end(), {"--password-file", "pw"});
  if (c.comment) add.insert(add.end(), {"-z", "script.txt"});
  add.insert(add.end(), {"archive.kel", "tree"});
  kp::RunResult a = kp::Kelpak(add, tmp.path());
  ASSERT_EQ(a.code, 0) << a.out << a.err;
  // Nothing on stderr but, when it encrypts, the note on what that is worth.
  EXPECT_EQ(a.err, c.password ? "kelpak: note: the archive's encryption keeps casual readers out, not a determined "
                                "attacker (no salt, no authentication); for secrets, encrypt the contents with a "
                                "modern tool\n"
                              : "");

  std::vector<std::string> pw;
  if (c.password) pw = {"--password-file", "pw"};
  std::vector<std::string> test = {"t"};
  test.insert(test.end(), pw.begin(), pw.end());
  test.push_back("archive.kel");
  kp::RunResult t = kp::Kelpak(test, tmp.path());
  EXPECT_EQ(t.code, 0) << t.out << t.err;
  EXPECT_NE(t.out.find("All 14 entries OK"), std::string::npos) << t.out;

  kp::RunResult l = kp::Kelpak({"l", "archive.kel"}, tmp.path());
  EXPECT_EQ(l.code, 0) << l.err;
  EXPECT_NE(l.out.find("tree/docs/caf\xC3\xA9 cr\xC3\xA8me \xC3\xBC" "ber.txt"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("1985-06-15 12:30:44"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find(".AR.."), std::string::npos) << "read-only attribute\n" << l.out;
  if (c.comment) {
    EXPECT_NE(l.out.find("Text=Caf\xC3\xA9 \xE2\x95\x94\xE2\x95\x97"), std::string::npos) << l.out;
  }

  std::vector<std::string> x = {"x", "-o", "out"};
  x.insert(x.end(), pw.begin(), pw.end());
  x.push_back("archive.kel");
  kp::RunResult r = kp::Kelpak(x, tmp.path());
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Extracting tree/data/deep/er/random.bin"), std::string::npos) << r.out;
  EXPECT_EQ(kp::CompareTrees(tmp / "tree", tmp / "out/tree"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RoundTrip,
    ::testing::Values(Case{"stored", {"-m0"}, false, false}, Case{"fastest", {"-m1"}, false, false},
                      Case{"best_with_comment", {"-m5"}, false, true}, Case{"solid", {"-s"}, false, false},
                      Case{"encrypted", {"-m3"}, true, false}, Case{"stored_encrypted", {"-m0"}, true, true},
                      Case{"solid_encrypted_volumes", {"-s", "-v", "20k"}, true, true},
                      Case{"stored_volumes", {"-m0", "-v", "9000"}, false, false},
                      Case{"audio_on_volumes", {"--audio=on", "-v", "30k"}, false, false},
                      Case{"audio_off_solid", {"--audio=off", "-s", "-m4"}, false, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

// Adding to an archive that exists: old entries stay, a new file with the
// name of an old one replaces it, the comment and the solid flag are kept.
TEST(Append, AddsToAnExistingArchive) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "one");
  kp::WriteFile(tmp / "one/a.txt", "first a\n");
  kp::WriteFile(tmp / "one/b.txt", "first b\n");
  kp::WriteFile(tmp / "script.txt", "Title=Kept\n");
  ASSERT_EQ(kp::Kelpak({"a", "-z", "script.txt", "ar.kel", "one"}, tmp.path()).code, 0);
  kp::WriteFile(tmp / "one/b.txt", "second b, longer\n");
  kp::WriteFile(tmp / "one/c.txt", "new c\n");
  kp::RunResult r = kp::Kelpak({"a", "ar.kel", "one/b.txt", "one/c.txt"}, tmp.path());
  ASSERT_EQ(r.code, 0) << r.err;
  // Entries are named by their last component when given one by one.
  kp::RunResult l = kp::Kelpak({"l", "ar.kel"}, tmp.path());
  EXPECT_NE(l.out.find("Title=Kept"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find(" one/a.txt"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find(" one/b.txt"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find(" c.txt"), std::string::npos) << l.out;

  ASSERT_EQ(kp::Kelpak({"a", "ar.kel", "one"}, tmp.path()).code, 0);
  ASSERT_EQ(kp::Kelpak({"x", "-o", "out", "ar.kel"}, tmp.path()).code, 0);
  EXPECT_EQ(kp::ReadFile(tmp / "out/one/b.txt"), "second b, longer\n");
  EXPECT_EQ(kp::ReadFile(tmp / "out/c.txt"), "new c\n");
  kp::RunResult again = kp::Kelpak({"l", "ar.kel"}, tmp.path());
  // b.txt once: the old entry was replaced, not kept beside the new one.
  EXPECT_EQ(again.out.find(" one/b.txt"), again.out.rfind(" one/b.txt")) << again.out;
}

}  // namespace
