// A Linux tree as a publisher ships it: programs, a relative symbolic link,
// an empty folder, names in several scripts and one that is not UTF-8.  A
// Linux installer and kelpak x give it back as it was, wherever the user
// runs the installer from and whatever folder names stand on the way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kp.h"

namespace {

void MakeTree(const std::string& root) {
  kp::MakeDirs(root + "/bin");
  kp::MakeDirs(root + "/lib");
  kp::MakeDirs(root + "/empty");
  kp::WriteFile(root + "/bin/tool", "#!/bin/sh\necho tool\n");
  chmod((root + "/bin/tool").c_str(), 0755);
  kp::WriteFile(root + "/lib/libfoo.so.1", kp::Pseudo(20000, 3));
  ASSERT_EQ(symlink("libfoo.so.1", (root + "/lib/libfoo.so").c_str()), 0);
  for (const char* name : {"\xC3\x9C-ber.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt", "\xCE\xA9mega.txt",
                           "\xE2\x82\xAC" "uro.txt", "bad-\xFF.txt"})
    kp::WriteFile(root + "/" + name, std::string(name) + "\n");
}

bool IsProgram(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

TEST(UnixTree, LinuxInstallerGivesTheTreeBackFromAnyFolder) {
  kp::TempDir tmp;
  MakeTree(tmp / "tree");
  kp::RunResult a = kp::Kelpak({"a", "--sfx=linux", "setup.run", "tree/"}, tmp.path());
  ASSERT_EQ(a.code, 0) << a.err;
  EXPECT_EQ(a.err, "");  // nothing to note: every name and link has its place

  // --target into a folder with a Japanese name; a run started in a
  // Russian-named folder (the installer lying in another) extracts there.
  const std::string target = tmp / "dest-\xE6\x97\xA5\xE6\x9C\xAC";
  const std::string started = tmp / "\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8/\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80";
  kp::MakeDirs(started);
  ASSERT_EQ(rename((tmp / "setup.run").c_str(), (tmp / "\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8/setup.run").c_str()), 0);
  const std::string program = tmp / "\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8/setup.run";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::string where;
  } cases[] = {
      {"--target", {"--yes", "--target", target}, "", target},
      {"started in the folder", {}, "\n", started},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kp::RunResult r = kp::Run(program, c.args, started, c.input);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(kp::CompareTrees(tmp / "tree", c.where), "") << r.out;
    EXPECT_TRUE(IsProgram(c.where + "/bin/tool"));
    EXPECT_NE(r.out.find("Extracting bad-\\xFF.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("extracted to " + c.where), std::string::npos) << r.out;
  }
  // Nothing went anywhere else: no folder of a name with '_' for what the
  // code page lacks, no second copy beside the installer.
  EXPECT_EQ(kp::ListFiles(tmp.path()), (std::vector<std::string>{
                                           "dest-\xE6\x97\xA5\xE6\x9C\xAC", "tree",
                                           "\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8"}));
}

TEST(UnixTree, PlainArchiveAndKelpakXGiveTheTreeBack) {
  kp::TempDir tmp;
  MakeTree(tmp / "tree");
  kp::RunResult a = kp::Kelpak({"a", "ar.kel", "tree/"}, tmp.path());
  ASSERT_EQ(a.code, 0) << a.err;
  kp::RunResult x = kp::Kelpak({"x", "-o", "out", "ar.kel"}, tmp.path());
  EXPECT_EQ(x.code, 0) << x.err;
  EXPECT_EQ(kp::CompareTrees(tmp / "tree", tmp / "out"), "");
  kp::RunResult l = kp::Kelpak({"l", "ar.kel"}, tmp.path());
  EXPECT_NE(l.out.find("L...."), std::string::npos) << l.out;  // the link
  EXPECT_NE(l.out.find("bad-\\xFF.txt"), std::string::npos) << l.out;
}

// Host paths of any length the system takes are used whole: a 3000-byte
// destination, given or started in, receives the files; one longer than a
// path can be is refused, never cut to another folder.
TEST(UnixTree, LongHostPathsAreUsedWholeOrRefused) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "app");
  kp::WriteFile(tmp / "app/a.txt", "a");
  ASSERT_EQ(kp::Kelpak({"a", "--sfx=linux", "setup.run", "app/"}, tmp.path()).code, 0);
  std::string deep, tooDeep;
  for (int i = 0; i < 15; i++) deep += std::string(i ? "/" : "") + std::string(200, 'd');
  for (int i = 0; i < 21; i++) tooDeep += std::string(i ? "/" : "") + std::string(200, 'e');
  kp::RunResult given = kp::Run(tmp / "setup.run", {"--yes", "--target", deep}, tmp.path());
  EXPECT_EQ(given.code, 0) << given.err;
  EXPECT_EQ(kp::ReadFile(tmp / deep + "/a.txt"), "a");
  kp::RemoveTree(tmp / deep + "/a.txt");
  kp::RunResult started = kp::Run(tmp / "setup.run", {"--yes"}, tmp / deep);
  EXPECT_EQ(started.code, 0) << started.err;
  EXPECT_EQ(kp::ReadFile(tmp / deep + "/a.txt"), "a");
  kp::RunResult refused = kp::Run(tmp / "setup.run", {"--yes", "--target", tooDeep}, tmp.path());
  EXPECT_EQ(refused.code, 2);
  EXPECT_FALSE(kp::Exists(tmp / std::string(200, 'e')));
}

// A Windows installer follows links and says so, one line each; a link
// leading out of the packed folder gets a line of its own.
TEST(UnixTree, WindowsInstallerFollowsLinksAndSaysSo) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "app");
  kp::WriteFile(tmp / "app/real.txt", "real");
  kp::WriteFile(tmp / "secret.txt", "outside");
  ASSERT_EQ(symlink("real.txt", (tmp / "app/alias.txt").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "secret.txt").c_str(), (tmp / "app/out.txt").c_str()), 0);
  kp::RunResult w = kp::Kelpak({"a", "--sfx", "setup.exe", "app"}, tmp.path());
  if (w.code == 2 && w.err.find("no Windows module") != std::string::npos) GTEST_SKIP() << w.err;
  EXPECT_EQ(w.code, 0) << w.err;
  for (const char* said : {"app/alias.txt: symbolic link to real.txt followed", "app/out.txt: symbolic link to"})
    EXPECT_NE(w.err.find(said), std::string::npos) << said << "\n" << w.err;
  EXPECT_NE(w.err.find("secret.txt, outside"), std::string::npos) << w.err;
  EXPECT_EQ(w.err.find("alias.txt: symbolic link to real.txt, outside"), std::string::npos) << w.err;
  // A Linux installer keeps them as links, and still names the one that
  // leads outside.
  kp::RunResult l = kp::Kelpak({"a", "--sfx=linux", "setup.run", "app"}, tmp.path());
  EXPECT_EQ(l.code, 0) << l.err;
  EXPECT_EQ(l.err.find("followed"), std::string::npos) << l.err;
  EXPECT_NE(l.err.find("secret.txt, outside"), std::string::npos) << l.err;
}

}  // namespace
