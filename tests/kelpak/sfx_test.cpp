// Self-extracting programs made with --sfx: the Linux module run end to end
// (its script, its volumes named as it looks for them), and the Windows
// module put before the archive by default.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kp.h"

namespace {

TEST(Sfx, LinuxProgramExtractsItselfAndItsVolumes) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "app/lib");
  kp::MakeDirs(tmp / "app/logs");
  kp::WriteFile(tmp / "app/readme.txt", "Run me\n");
  kp::WriteFile(tmp / "app/lib/data.bin", [] {
    std::string s(150000, '\0');
    uint32_t x = 99;
    for (char& c : s) {
      x = x * 1664525 + 1013904223;
      c = char(x >> 23);
    }
    return s;
  }());
  kp::WriteFile(tmp / "app/lib/text.txt", kp::Pseudo(30000, 4));
  kp::SetTime(tmp / "app/readme.txt", kp::LocalTime(1999, 12, 31, 23, 59, 58));
  // A script long enough to be stored packed: the module unpacks it.
  std::string script = "Title=Kelpak test installer\nText=Welcome\n";
  for (int i = 1; i <= 40; ++i) script += "Text=Line " + std::to_string(i) + " of the licence text\n";
  kp::WriteFile(tmp / "script.txt", script);

  struct Case {
    const char* label;
    std::vector<std::string> switches;
    std::vector<std::string> files;  // what the run leaves beside setup.run
  } cases[] = {
      {"one file", {"-m5", "-s"}, {"setup.run"}},
      {"volumes", {"-v", "100k"}, {"setup.r00", "setup.r01", "setup.run"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kp::TempDir run;
    std::vector<std::string> args = {"a", "--sfx=linux", "-z", tmp / "script.txt"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.insert(args.end(), {run / "setup", "app"});
    kp::RunResult a = kp::Kelpak(args, tmp.path());
    ASSERT_EQ(a.code, 0) << a.err;
    // Without an extension, a Linux self-extractor is named .run.
    std::vector<std::string> made = kp::ListFiles(run.path());
    EXPECT_EQ(made, c.files);
    struct stat st;
    ASSERT_EQ(stat((run / "setup.run").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    kp::RunResult l = kp::Kelpak({"l", run / "setup.run"}, tmp.path());
    EXPECT_NE(l.out.find("(packed)"), std::string::npos) << l.out;

    kp::MakeDirs(run / "dest");
    // The destination shown is the current folder; Enter extracts.
    kp::RunResult r = kp::Run(run / "setup.run", {}, run / "dest", "\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("Kelpak test installer"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Welcome\nLine 1 of the licence text\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Line 40 of the licence text"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Extracting app/lib/data.bin"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("! "), std::string::npos) << r.out;
    EXPECT_EQ(kp::CompareTrees(tmp / "app", run / "dest/app"), "");
  }
}

// An installer is always extracted whole, so it is solid unless told
// otherwise; a plain archive is not, and adding keeps the archive's kind.
TEST(Sfx, SolidByDefaultForSelfExtractorsOnly) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "app");
  kp::WriteFile(tmp / "app/a.txt", kp::Pseudo(3000, 1));
  kp::WriteFile(tmp / "app/b.txt", kp::Pseudo(3000, 2));
  kp::WriteFile(tmp / "more.txt", kp::Pseudo(3000, 3));
  const struct {
    std::vector<std::string> add;
    bool solid;
  } cases[] = {
      {{"a", "--sfx=linux", "s1.run", "app"}, true},
      {{"a", "--sfx=linux", "--no-solid", "s2.run", "app"}, false},
      {{"a", "p1.kel", "app"}, false},
      {{"a", "-s", "p2.kel", "app"}, true},
      {{"a", "p2.kel", "more.txt"}, true},        // added to a solid archive
      {{"a", "--sfx=linux", "--append", "s2.run", "more.txt"}, false},  // added to a non-solid one
  };
  for (const auto& c : cases) {
    const std::string& archive = c.add[c.add.size() - 2];
    SCOPED_TRACE(archive);
    kp::RunResult a = kp::Kelpak(c.add, tmp.path());
    ASSERT_EQ(a.code, 0) << a.err;
    kp::RunResult l = kp::Kelpak({"l", archive}, tmp.path());
    ASSERT_EQ(l.code, 0) << l.err;
    const std::string first = l.out.substr(0, l.out.find('\n'));
    EXPECT_EQ(first.find(", solid") != std::string::npos, c.solid) << first;
  }
}

TEST(Sfx, WindowsModuleByDefault) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "app");
  kp::WriteFile(tmp / "app/a.txt", "a\n");
  kp::RunResult a = kp::Kelpak({"a", "--sfx", "setup", "app"}, tmp.path());
  if (a.code == 2 && a.err.find("no Windows module") != std::string::npos) GTEST_SKIP() << a.err;
  ASSERT_EQ(a.code, 0) << a.err;
  std::string exe = kp::ReadFile(tmp / "setup.exe");
  ASSERT_GT(exe.size(), 1000u);
  EXPECT_EQ(exe.substr(0, 2), "MZ");
  kp::RunResult l = kp::Kelpak({"l", "setup.exe"}, tmp.path());
  EXPECT_EQ(l.code, 0) << l.err;
  EXPECT_NE(l.out.find("self-extracting"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("app/a.txt"), std::string::npos) << l.out;
}

}  // namespace
