// The installer examples of docs/kelpak.md and README.md, run as they
// stand: every "kelpak a" line of the manual's section on making an
// installer and of the README, with the manual's script
// shown there, over a folder MyApp/ that holds install.sh.  A Linux
// installer then runs with its start question answered: the files land in
// the script's Path=MyApp (not in MyApp/MyApp), and its Setup runs there.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kelpak/cli/module_kind.h"
#include "kelpak/cli/modules.h"
#include "tests/kelpak/kp.h"

namespace {

std::string ReadDoc(const std::string& name) {
  std::ifstream in(std::string(KEL_SOURCE_DIR) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::stringstream s(line.substr(0, line.find('#')));
  for (std::string w; s >> w;) words.push_back(w);
  return words;
}

struct Example {
  std::vector<std::vector<std::string>> commands;  // "kelpak a ..." without "kelpak"
  std::string script;                              // the script lines shown
};

Example FromKelpakManual() {
  Example e;
  std::vector<std::string> lines = Lines(ReadDoc("docs/kelpak.md"));
  size_t i = 0;
  while (i < lines.size() && lines[i] != "## MAKING AN INSTALLER IN ONE COMMAND") i++;
  bool inScript = false;
  for (i++; i < lines.size() && lines[i].rfind("## ", 0) != 0; i++) {
    const std::string& line = lines[i];
    if (line.rfind("    kelpak a ", 0) == 0) {
      std::vector<std::string> words = Words(line);
      e.commands.emplace_back(words.begin() + 1, words.end());
    } else if (line.find("for example") != std::string::npos) {
      inScript = true;
    } else if (inScript && line.rfind("    ", 0) == 0) {
      e.script += line.substr(4) + "\n";
    } else if (inScript && !e.script.empty()) {
      inScript = false;
    }
  }
  // README.md shows its own, with an installed kelpak or as run from the
  // source folder.
  for (const std::string& line : Lines(ReadDoc("README.md")))
    if (line.rfind("kelpak a ", 0) == 0 || line.rfind("build/bin/kelpak a ", 0) == 0) {
      std::vector<std::string> words = Words(line);
      e.commands.emplace_back(words.begin() + 1, words.end());
    }
  return e;
}

void MakeMyApp(const std::string& root) {
  kp::MakeDirs(root + "/MyApp/bin");
  kp::WriteFile(root + "/MyApp/README", "MyApp\n");
  kp::WriteFile(root + "/MyApp/bin/tool", "tool\n");
  kp::WriteFile(root + "/MyApp/install.sh", "echo installed > installed.txt\n");
}

TEST(DocsExamples, InstallersWorkAsWritten) {
  Example e = FromKelpakManual();
  ASSERT_EQ(e.commands.size(), 6u);
  ASSERT_NE(e.script.find("Path=MyApp\n"), std::string::npos) << e.script;
  ASSERT_NE(e.script.find("Setup=sh install.sh\n"), std::string::npos) << e.script;
  for (const auto& command : e.commands) {
    std::string shown;
    for (const auto& w : command) shown += w + " ";
    SCOPED_TRACE(shown);
    kp::TempDir dir;
    MakeMyApp(dir.path());
    kp::WriteFile(dir / "script.txt", e.script);
    kp::RunResult made = kp::Kelpak(command, dir.path());
    bool linux = command[1] == "--sfx=linux";
    // An installer for the other Linux architecture is made, and is that
    // machine's program; it runs under qemu-user in the end-to-end tests.
    bool otherLinux = command[1].rfind("--sfx=linux-", 0) == 0 &&
                      command[1] != std::string("--sfx=linux-") + kelpak::OwnLinuxArchitecture();
    // A build without the cross compiler has no Windows module to put in.
    if (!linux && made.code == 2 && made.err.find("no Windows module") != std::string::npos) continue;
    ASSERT_EQ(made.code, 0) << made.out << made.err;
    std::string program = command[command.size() - 2];
    ASSERT_TRUE(kp::Exists(dir / program));
    if (otherLinux) {
      const std::string bytes = kp::ReadFile(dir / program);
      const std::string arch = command[1].substr(12);
      EXPECT_EQ(kelpak::DescribeModule(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                arch == "x86_64" ? "Linux x86-64" : "Linux " + arch);
      continue;
    }
    if (!linux) continue;  // the Windows installer runs under Wine, elsewhere
    kp::MakeDirs(dir / "user");
    kp::RunResult run = kp::Run(dir / program, {}, dir / "user", "\n");
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    bool scripted = shown.find("-z script.txt") != std::string::npos;
    std::string target = scripted ? dir / "user/MyApp" : dir / "user";
    EXPECT_EQ(kp::ReadFile(target + "/README"), "MyApp\n") << run.out;
    EXPECT_EQ(kp::ReadFile(target + "/bin/tool"), "tool\n") << run.out;
    EXPECT_FALSE(kp::Exists(target + "/MyApp")) << run.out;
    EXPECT_EQ(kp::Exists(target + "/installed.txt"), scripted) << run.out;
  }
}

}  // namespace
