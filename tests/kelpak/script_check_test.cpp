// kelpak a -z with --sfx: the script's lines that the module will ignore
// or misread are named, and a Linux installer keeps names that differ only
// in letter case.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "kelpak/cli/script_check.h"
#include "tests/kelpak/kp.h"

namespace {

using kelpak::CheckScript;

TEST(ScriptCheck, EachMisreadLineIsNamed) {
  struct Case {
    const char* line;
    const char* warning;  // what the warning holds; null for none
  };
  const Case cases[] = {
      {"Title=My App", nullptr},
      {"silent", nullptr},
      {"Silent=0", nullptr},
      {"Path=MyApp", nullptr},
      {"Setup=sh install.sh", nullptr},
      {"Setup=ls -l", nullptr},  // a program along PATH
      {"Silent=no", "switches Silent on"},
      {"Overwrite=false", "switches Overwrite on"},
      {"Silent= 0", "switches Silent on"},
      {"Titel=My App", "unknown keyword \"Titel\""},
      {"Path = MyApp", "blanks around \"Path\""},
      {"Title = My App", "blanks around \"Title\""},
      {" Text=hello", "blanks around \"Text\""},
      {"Setup=install.sh --mode=quiet", "holds '='"},
      {"Text=a=b", "holds '='"},
      {"Setup=sh missing.sh", "missing.sh is not in the archive"},
      {"Setup=./install.sh", "has no execute bit"},
      // A bare name is looked up along PATH by the Linux module, never in
      // the destination: the archive's program needs its folder.
      {"Setup=install.sh", "install.sh is looked up along PATH, not in the archive: write Setup=./install.sh"},
      {"Setup=install.sh --now", "write Setup=./install.sh ..."},
  };
  const std::vector<std::string> names = {"install.sh", "bin\\tool"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> w = CheckScript(std::string("Text=first\r\n\r\n") + c.line + "\n", names, {}, true);
    if (c.warning == nullptr) {
      EXPECT_TRUE(w.empty()) << w.front();
    } else {
      ASSERT_EQ(w.size(), 1u);
      EXPECT_EQ(w[0].rfind("line 3: ", 0), 0u) << w[0];
      EXPECT_NE(w[0].find(c.warning), std::string::npos) << w[0];
    }
  }
  // A line longer than the module reads as one: named once, its rest not
  // taken for lines of their own.
  for (bool linux : {true, false}) {
    const size_t size = linux ? 8192 : 4096;
    std::vector<std::string> w = CheckScript("Text=x\nTitle=" + std::string(size, 'a') + "\n", names, {}, linux);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], "line 2: longer than " + std::to_string(size) + " bytes: the module reads the rest as a line of its own");
  }
  // With its execute bit the program runs as it is; for Windows, always.
  EXPECT_TRUE(CheckScript("Setup=./install.sh\n", names, {"install.sh"}, true).empty());
  EXPECT_EQ(CheckScript("Setup=install.sh\n", names, {"install.sh"}, true).size(), 1u);
  // The Windows module looks a bare name up in the system folder and along
  // PATH (".exe" added): the archive's program needs its folder there too.
  const std::vector<std::string> windowsNames = {"setup.exe", "install.bat"};
  struct WindowsCase {
    const char* line;
    const char* warning;
  };
  for (const WindowsCase& c : {WindowsCase{"Setup=setup.exe", "write Setup=.\\setup.exe"},
                               WindowsCase{"Setup=setup /quiet", "write Setup=.\\setup ..."},
                               WindowsCase{"Setup=cmd /c install.bat", nullptr},
                               WindowsCase{"Setup=.\\setup.exe", nullptr}}) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> w = CheckScript(std::string(c.line) + "\n", windowsNames, {}, false);
    if (c.warning == nullptr) {
      EXPECT_TRUE(w.empty()) << w.front();
    } else {
      ASSERT_EQ(w.size(), 1u);
      EXPECT_NE(w[0].find("looked up in the system folder and along PATH"), std::string::npos) << w[0];
      EXPECT_NE(w[0].find(c.warning), std::string::npos) << w[0];
    }
  }
}

TEST(ScriptCheck, WarningsAtAddAndCaseNamesKeptForLinux) {
  kp::TempDir dir;
  kp::MakeDirs(dir / "app");
  kp::WriteFile(dir / "app/install.sh", "echo hi\n");
  kp::WriteFile(dir / "app/README", "upper\n");
  kp::WriteFile(dir / "app/readme", "lower\n");
  kp::WriteFile(dir / "app/run.sh", "#!/bin/sh\necho ran > ran.txt\n");
  chmod((dir / "app/run.sh").c_str(), 0755);
  kp::WriteFile(dir / "script.txt", "Silent=no\nSetup=./install.sh\nSetup=./run.sh\n");
  kp::RunResult linux = kp::Kelpak({"a", "--sfx=linux", "-z", "script.txt", "setup.run", "app/"}, dir.path());
  EXPECT_EQ(linux.code, 0) << linux.err;
  EXPECT_NE(linux.err.find("kelpak: warning: script.txt line 1: Silent=no switches Silent on"), std::string::npos)
      << linux.err;
  EXPECT_NE(linux.err.find("kelpak: warning: script.txt line 2: the Setup program ./install.sh has no execute bit"),
            std::string::npos)
      << linux.err;
  kp::MakeDirs(dir / "out");
  kp::RunResult run = kp::Run(dir / "setup.run", {"-y", "--noexec"}, dir / "out");
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(kp::ReadFile(dir / "out/README"), "upper\n");
  EXPECT_EQ(kp::ReadFile(dir / "out/readme"), "lower\n");
  // The permission bits travel with a Linux installer: run.sh, with its
  // execute bit, needs no warning and runs as the Setup command.
  EXPECT_EQ(linux.err.find("run.sh"), std::string::npos) << linux.err;
  struct stat st;
  ASSERT_EQ(stat((dir / "out/run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  kp::MakeDirs(dir / "out2");
  kp::RunResult setup = kp::Run(dir / "setup.run", {"-y"}, dir / "out2");
  EXPECT_EQ(setup.code, 0) << setup.out << setup.err;
  EXPECT_EQ(kp::ReadFile(dir / "out2/ran.txt"), "ran\n");
  // A plain archive (and a Windows installer) still refuses one of them.
  kp::RunResult plain = kp::Kelpak({"a", "plain.kel", "app/"}, dir.path());
  EXPECT_NE(plain.code, 0);
  EXPECT_NE(plain.err.find("letter case does not count"), std::string::npos) << plain.err;
}

}  // namespace
