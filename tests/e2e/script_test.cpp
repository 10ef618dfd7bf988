// The archive comment is a script: Text lines, Title, Path, Silent,
// Overwrite, Setup and TempMode act as the archive author wrote them, and
// the Setup command runs (without a shell) only after an extraction
// without errors.  TempMode extracts into a fresh private folder below the
// temporary path, waits for Setup and removes that folder again.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/archives.h"
#include "tests/e2e/sandbox.h"

namespace e2e {
namespace {

using Lines = std::vector<std::string>;

std::string Str(const ByteVector& b) { return std::string(b.begin(), b.end()); }

ByteVector WithScript(const std::string& script, std::vector<Item> items = {File("a.txt", "alpha\n")}) {
  ArchiveOptions options;
  options.comment = script;
  return Archive(items, options);
}

bool Contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

TEST(Script, TextLinesReplaceTheHelpAndStayBeforeTheReport) {
  Sandbox box;
  std::string sfx = box.InstallSfx(
      WithScript("Text=Welcome\r\n\r\nText=100%% sure\n\rText=%s and %d stay\nText=a=b\ntext=lower case\n Text=blank"));
  RunResult r = box.Run(sfx, "\n");
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.Report(), (Lines{"Welcome", "100% sure", "%s and %d stay", "lower case", "Extracting a.txt"}))
      << r.Describe();
}

TEST(Script, TitleIsShownAsTheCaption) {
  Sandbox box;
  std::string sfx = box.InstallSfx(WithScript("Title=My Setup 2.0"));
  RunResult r = box.Run(sfx, "");
  ASSERT_EQ(r.status, 3) << r.Describe();  // no answer to the start question
  EXPECT_TRUE(Contains(r.err, "Kelpak self-extracting archive\nMy Setup 2.0\n")) << r.Describe();
}

// Silent presses Extract by itself: no answer is read.  "Silent=0" does
// not; "Silent= 0" does (the blank is the first character).
TEST(Script, SilentExtractsWithoutAsking) {
  struct Case {
    const char* script;
    bool extracts;
  };
  const Case cases[] = {{"Silent", true},    {"Silent=", true},    {"Silent=1", true},     {"SILENT=yes", true},
                        {"Silent= 0", true}, {"Silent=0", false},  {"Silent=0ff", false}, {"Silence=1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Sandbox box;
    std::string sfx = box.InstallSfx(WithScript(c.script));
    RunResult r = box.Run(sfx, "");  // end of input: no answer if the dialog asks
    ASSERT_EQ(r.status, c.extracts ? 0 : 3) << r.Describe();
    EXPECT_EQ(kt::FileExists(box.work() + "/a.txt"), c.extracts) << r.Describe();
    EXPECT_EQ(Contains(r.err, "Extract to:"), !c.extracts) << r.Describe();
  }
}

TEST(Script, OverwriteReplacesWithoutAsking) {
  Sandbox box;
  std::string sfx = box.InstallSfx(WithScript("Overwrite=1\nSilent"));
  kt::WriteFileBytes(box.work() + "/a.txt", kt::BytesOf("old"));
  RunResult r = box.Run(sfx, "");
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(Str(kt::ReadFileBytes(box.work() + "/a.txt")), "alpha\n");
  EXPECT_FALSE(Contains(r.err, "Confirm file replace"));
}

// Path: ".\x" below the start folder, "\x" as written (absolute here), and
// a plain name below the Program Files folder, which this system does not
// have: below the start folder as well.  The later of Path and TempMode
// decides.
TEST(Script, PathRules) {
  struct Case {
    std::string script;  // @WORK@ stands for the work folder in the system's form
    std::string where;   // below work
  };
  const Case cases[] = {
      {"Path=.\\data", "data/a.txt"},
      {"Path=Tools\\App", "Tools/App/a.txt"},
      {"Path=@WORK@\\abs\\dir", "abs/dir/a.txt"},
      {"Path=first\nPath=second", "second/a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Sandbox box;
    std::string work = box.work();
    std::string script = c.script;
    if (size_t at = script.find("@WORK@"); at != std::string::npos) script.replace(at, 6, work);
    std::string sfx = box.InstallSfx(WithScript(script + "\nSilent"));
    RunResult r = box.Run(sfx, "");
    ASSERT_EQ(r.status, 0) << r.Describe();
    Tree t = Snapshot(box.work());
    EXPECT_EQ(Str(t[c.where].content), "alpha\n") << r.Describe();
  }
}

// A Setup line longer than a command line is ignored, not cut.
TEST(Script, SetupRunsAfterASuccessfulExtraction) {
  std::vector<Item> items = {File("install.sh", "echo \"installed $1\" > done.txt\n")};
  Sandbox box;
  std::string sfx = box.InstallSfx(WithScript("Setup=sh install.sh \"two words\"\nSilent", items));
  RunResult r = box.Run(sfx, "");
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(Str(kt::ReadFileBytes(box.work() + "/done.txt")), "installed two words\n") << r.Describe();

  Sandbox longBox;
  std::string script = "Setup=sh install.sh " + std::string(4100, 'x') + "\nSilent";
  RunResult l = longBox.Run(longBox.InstallSfx(WithScript(script, items)), "");
  EXPECT_FALSE(kt::FileExists(longBox.work() + "/done.txt")) << l.Describe();
}

// After an error the Setup command is dropped, whatever the script said.
TEST(Script, SetupDoesNotRunAfterErrors) {
  ArchiveWriter w = BuildArchive({File("install.sh", "echo x > done.txt\n"), File("bad.txt", "will fail")},
                                 ArchiveOptions{false, std::string("Setup=sh install.sh\nSilent"), false});
  // Break the data of bad.txt: its CRC check fails.
  const BlockInfo& bad = w.blocks().back();
  w.Patch8(bad.dataStart(), 'X');
  Sandbox box;
  std::string sfx = box.InstallSfx(w.bytes());
  RunResult r = box.Run(sfx, "\n");
  // The check before writing finds it: nothing is written, Setup not run.
  ASSERT_EQ(r.status, 2) << r.Describe();
  EXPECT_EQ(r.Report(),
            (Lines{"! CRC failed in bad.txt", "! setup.exe is damaged: 1 of 2 entries failed the check. Download it again"}));
  EXPECT_FALSE(kt::FileExists(box.work() + "/done.txt"));
  EXPECT_FALSE(kt::FileExists(box.work() + "/install.sh"));
  EXPECT_FALSE(kt::FileExists(box.work() + "/bad.txt"));
}

// The program is looked up in the destination first, then along PATH, and
// started without a shell: shell syntax is plain words.
TEST(Script, SetupIsStartedWithoutAShell) {
  Item tool = File("tool", "#!/bin/sh\necho \"tool: $*\" > out.txt\n");
  Sandbox box;
  std::string sfx = box.InstallSfx(WithScript("Setup=sh tool ; touch injected\nSilent", {tool}));
  RunResult r = box.Run(sfx, "");
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(Str(kt::ReadFileBytes(box.work() + "/out.txt")), "tool: ; touch injected\n");
  EXPECT_FALSE(kt::FileExists(box.work() + "/injected"));
}

// TempMode: extraction into <tmp>/KelSFX<n>, created private at once (a
// name that exists is never reused), Setup awaited, the folder removed.
TEST(Script, TempModeRunsSetupAndRemovesTheFolder) {
  std::vector<Item> items = {File("install.sh", "cp payload.txt \"$KEEP\"\nmkdir sub && chmod 500 sub\n"),
                             File("payload.txt", "payload\n")};
  Sandbox box;
  std::string sfx = box.InstallSfx(WithScript("TempMode\nSetup=sh install.sh", items));
  // Someone else's folder of the first name: left alone.
  mkdir((box.tmp() + "/KelSFX0").c_str(), 0777);
  symlink(box.work().c_str(), (box.tmp() + "/KelSFX1").c_str());
  RunOptions options;
  options.env = {"KEEP=" + box.work() + "/kept.txt"};
  RunResult r = box.Run(sfx, options);
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.Report(), (Lines{"Extracting install.sh", "Extracting payload.txt"})) << r.Describe();
  EXPECT_EQ(Str(kt::ReadFileBytes(box.work() + "/kept.txt")), "payload\n");
  Tree tmp = Snapshot(box.tmp());
  EXPECT_EQ(tmp.size(), 2u);  // KelSFX0 and the link KelSFX1; KelSFX2 is gone
  EXPECT_TRUE(tmp["KelSFX0"].directory);
  Tree work = Snapshot(box.work());
  EXPECT_EQ(work.size(), 1u);
}

// The temporary folder's path is taken as the system gives it: reached
// through a link, the folder is still removed after Setup; so long that no
// numbered name fits in a path, the run ends with the reason instead of
// trying the same cut name for ever (or taking one that exists).
TEST(Script, TempModeWithTemporaryPathsOfEveryForm) {
  std::vector<Item> items = {File("install.sh", "echo done > \"$KEEP\"\n")};
  {
    SCOPED_TRACE("TMPDIR through a link");
    Sandbox box;
    std::string sfx = box.InstallSfx(WithScript("TempMode\nSetup=sh install.sh", items));
    ASSERT_EQ(symlink(box.tmp().c_str(), (box.work() + "/tmp-link").c_str()), 0);
    RunOptions options;
    options.env = {"TMPDIR=" + box.work() + "/tmp-link", "KEEP=" + box.work() + "/kept.txt"};
    RunResult r = box.Run(sfx, options);
    ASSERT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(Str(kt::ReadFileBytes(box.work() + "/kept.txt")), "done\n");
    EXPECT_TRUE(Snapshot(box.tmp()).empty()) << r.Describe();
  }
  {
    SCOPED_TRACE("TMPDIR too long for a numbered name");
    Sandbox box;
    std::string sfx = box.InstallSfx(WithScript("TempMode\nSetup=sh install.sh", items));
    // A folder whose path leaves room for "/KelSF" and no more, and that
    // cut name taken already.
    std::string deep = box.tmp();
    while (deep.size() < 4089 - 200) deep += "/" + std::string(199, 'd');
    deep += "/" + std::string(4089 - deep.size() - 1, 'e');
    ASSERT_EQ(deep.size(), 4089u);
    ASSERT_EQ(system(("mkdir -p '" + deep + "/KelSF'").c_str()), 0);
    RunOptions options;
    options.env = {"TMPDIR=" + deep, "KEEP=" + box.work() + "/kept.txt"};
    options.during = [](pid_t pid) {
      for (int i = 0; i < 100; i++) {
        siginfo_t info = {};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) return;
        usleep(100000);
      }
      kill(pid, SIGKILL);
    };
    RunResult r = box.Run(sfx, options);
    EXPECT_EQ(r.status, 2) << r.Describe();
    EXPECT_NE(r.out.find("folder is not accessible"), std::string::npos) << r.Describe();
    EXPECT_NE(r.out.find("Choose another folder with --target DIR"), std::string::npos) << r.Describe();
    EXPECT_FALSE(kt::FileExists(box.work() + "/kept.txt"));
    EXPECT_TRUE(Snapshot(deep + "/KelSF").empty());
  }
}

// Where the Setup program comes from: a bare name only from PATH, never
// from the destination, where anyone who can write there (or the archive)
// could have put a program of that name; a program of the archive is named
// with its folder and started by its full path.
TEST(Script, SetupProgramsAreFoundOnPathOrByTheirFolder) {
  const std::string planted = "#!/bin/sh\necho planted > planted.txt\n";
  const std::string install = "#!/bin/sh\necho \"installed $0\" > done.txt\n";
  struct Case {
    const char* setup;
    int status;
    const char* done;  // done.txt afterwards, "" for none
  } cases[] = {
      {"sh install.sh", 0, "installed install.sh\n"},    // /bin/sh, not the archive's sh
      {"./install.sh", 0, "installed @WORK@/install.sh\n"},  // the archive's, by its full path
      {"bin\\install.sh", 0, "installed @WORK@/bin/install.sh\n"},
      {"install.sh", 127, ""},                           // not on PATH: not taken from the destination
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    std::vector<Item> items = {UnixFile("sh", planted, 0755), UnixFile("install.sh", install, 0755), UnixFolder("bin"),
                               UnixFile("bin\\install.sh", install, 0755)};
    Sandbox box;
    std::string sfx = box.InstallSfx(WithScript(std::string("Setup=") + c.setup + "\nSilent", items));
    RunResult r = box.Run(sfx, "");
    EXPECT_EQ(r.status, c.status) << r.Describe();
    EXPECT_FALSE(kt::FileExists(box.work() + "/planted.txt")) << r.Describe();
    std::string done = c.done;
    if (size_t at = done.find("@WORK@"); at != std::string::npos) done.replace(at, 6, box.work());
    if (done.empty()) {
      EXPECT_FALSE(kt::FileExists(box.work() + "/done.txt"));
    } else {
      EXPECT_EQ(Str(kt::ReadFileBytes(box.work() + "/done.txt")), done) << r.Describe();
    }
  }
}

TEST(Script, TempModeWithoutSetupLeavesTheFolder) {
  Sandbox box;
  std::string sfx = box.InstallSfx(WithScript("TempMode"));
  RunResult r = box.Run(sfx, "");
  ASSERT_EQ(r.status, 0) << r.Describe();
  Tree tmp = Snapshot(box.tmp());
  EXPECT_EQ(Str(tmp["KelSFX0/a.txt"].content), "alpha\n");
  EXPECT_EQ(tmp["KelSFX0"].mode, 0700u);
  EXPECT_TRUE(Snapshot(box.work()).empty());
}

// The question of TempMode: No ends the program at once, Yes (or a later
// Path) goes on; a claimed folder that is not used is removed again.
TEST(Script, TempModeQuestionAndReplacedFolder) {
  struct Case {
    const char* script;
    const char* input;
    const char* extracted;  // below the sandbox, or null
  };
  const Case cases[] = {
      {"TempMode=Install now?", "N\n", nullptr},  // No: cancelled
      {"TempMode=Install now?", "", nullptr},     // end of input: no answer
      {"TempMode=Install now?", "y\n", "tmp/KelSFX0/a.txt"},
      {"TempMode\nTempMode", "", "tmp/KelSFX1/a.txt"},
      {"TempMode\nPath=.\\here\nSilent", "", "work/here/a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Sandbox box;
    std::string sfx = box.InstallSfx(WithScript(c.script));
    RunResult r = box.Run(sfx, c.input);
    ASSERT_EQ(r.status, c.extracted ? 0 : 3) << r.Describe();
    Tree tmp = Snapshot(box.tmp());
    Tree work = Snapshot(box.work());
    if (c.extracted == nullptr) {
      EXPECT_TRUE(tmp.empty());
      EXPECT_TRUE(work.empty());
      EXPECT_TRUE(Contains(r.err, "Install now?")) << r.Describe();
      continue;
    }
    std::string where = c.extracted;
    bool inTmp = where.compare(0, 4, "tmp/") == 0;
    Tree& t = inTmp ? tmp : work;
    EXPECT_EQ(Str(t[where.substr(inTmp ? 4 : 5)].content), "alpha\n") << r.Describe();
    EXPECT_EQ(tmp.size() + work.size(), 2u) << r.Describe();
  }
}

}  // namespace
}  // namespace e2e
