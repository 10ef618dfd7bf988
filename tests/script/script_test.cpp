// The comment script line by line: how lines are cut and split at '=',
// which names match, and what each command leaves in the front end's
// state.  The start dialog is the recording one; Extract is only noted.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "sfx/front/dialogs.h"
#include "sfx/front/front.h"
#include "sfx/services/services.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/prompt_answers.h"
#include "tests/support/ui_recorder.h"

namespace {

class Script : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* saved = getenv("TMPDIR");
    hadTmp_ = saved != nullptr;
    if (hadTmp_) savedTmp_ = saved;
    Sfx = SfxState{};
    SetupCommand[0] = 0;
    TempModeActive = 0;
    TempFolder[0] = 0;
    ListStarted = 1;
    kt::UiReset();
    kt::PromptsReset();
    kt::SetSendCommandHook([](int) {});
    PlatSetItemText(IDC_START_DESTINATION, "start");
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  // The temporary folder of the scripts is this test's own.
  void TearDown() override {
    if (hadTmp_) {
      setenv("TMPDIR", savedTmp_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  void Run(const std::string& text) { RunCommentScript(nullptr, text.c_str()); }
  std::string Destination() { return kt::UiItemText(IDC_START_DESTINATION); }
  std::string TmpSystem() {
    return tmp_.path();
  }
  bool hadTmp_ = false;
  std::string savedTmp_;
  kt::TempDir tmp_;
};

TEST_F(Script, LinesAndNames) {
  Run(std::string("Text=one\r\n\n\r\rText=two=2\nTEXT=three\n Text=blank first\nText =blank after\n") +
      "Setup=run a=b\nTextual=no\nText=last");
  EXPECT_EQ(kt::UiListLines(), (std::vector<std::string>{"one", "three", "last"}));
  EXPECT_EQ(std::string(SetupCommand), "");  // its name is "Setup=run a"
  EXPECT_EQ(ListStarted, 0);
  EXPECT_TRUE(kt::SentCommands().empty());
}

// A line ends after 4096 characters; the rest is read as the next line.
TEST_F(Script, LongLineIsCut) {
  // A script line holds twice the longest path (at least 4096 bytes); what
  // follows starts the next line.  A shown line holds kLineSize - 1.
  const int fill = std::max(4096, 2 * kPathSize) - 5;
  std::string text = "Text=" + std::string(fill, 'a') + "Text=tail";
  Run(text);
  std::vector<std::string> lines = kt::UiListLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(std::min(fill, kLineSize - 1), 'a'));
  EXPECT_EQ(lines[1], "tail");
}

TEST_F(Script, TextConversionsWithoutArguments) {
  Run("Text=100%% sure\nText=%s%d%c%\nText=%");
  EXPECT_EQ(kt::UiListLines(), (std::vector<std::string>{"100% sure", "%s%d%c%", "%"}));
}

TEST_F(Script, TitleSilentOverwriteSetup) {
  Run("Title=Setup 1\nTitle=Setup 2\nOverwrite=0\nSilent=0\nSetup=first\nSetup=install.exe /q");
  EXPECT_EQ(kt::UiCount(kt::UiOp::SetCaption), 2);
  EXPECT_EQ(kt::UiCalls().back().text, "Setup 2");
  EXPECT_EQ(Sfx.OverwriteAll, 0);
  EXPECT_TRUE(kt::SentCommands().empty());
  EXPECT_STREQ(SetupCommand, "install.exe /q");
  Run("Title = Setup 3\nTitle =Setup 4");  // blanks around the keyword: ignored
  EXPECT_EQ(kt::UiCount(kt::UiOp::SetCaption), 2);
  Run("overwrite\nsilent");
  EXPECT_EQ(Sfx.OverwriteAll, 1);
  EXPECT_EQ(kt::SentCommands(), std::vector<int>{IDC_START_EXTRACT});
  // A command that does not fit is ignored, not cut.
  Run("Setup=" + std::string(kPathSize, 'x'));
  EXPECT_STREQ(SetupCommand, "install.exe /q");
  Run("Setup=" + std::string(kPathSize - 1, 'y'));
  EXPECT_EQ(std::string(SetupCommand), std::string(kPathSize - 1, 'y'));
}

TEST_F(Script, PathRules) {
  const char* cases[][2] = {
      // The script writes folders apart with '\\' or '/'; here they are '/'.
      {"Path=.\\data", "data"},     {"Path=\\data", "/data"}, {"Path=D:data", "D:data"},
      {"Path=./data", "data"},      {"Path=/opt/app", "/opt/app"},
      {"Path=Tools\\App", "Tools/App"},  // no Program Files folder here
      {"Path=", ""},                {"Path=a\nPath=b", "b"},
      // Blanks around the keyword: the line is ignored (kelpak warns).
      {"Path = Program Files\\App", "start"},
  };
  for (auto& c : cases) {
    PlatSetItemText(IDC_START_DESTINATION, "start");
    Run(c[0]);
    EXPECT_EQ(Destination(), c[1]) << c[0];
  }
  PlatSetItemText(IDC_START_DESTINATION, "start");
  Run("Path=" + std::string(kPathSize, 'p'));
  EXPECT_EQ(Destination(), "start");
  EXPECT_TRUE(kt::SentCommands().empty());
}

TEST_F(Script, TempModeClaimsAPrivateFolder) {
  mkdir((tmp_ / "KelSFX0").c_str(), 0755);
  Run("TempMode");
  EXPECT_EQ(Destination(), TmpSystem() + "/KelSFX1");
  EXPECT_EQ(std::string(TempFolder), Destination());
  struct stat st;
  ASSERT_EQ(stat((tmp_ / "KelSFX1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(TempModeActive, 1);
  EXPECT_EQ(kt::SentCommands(), std::vector<int>{IDC_START_EXTRACT});
  EXPECT_EQ(kt::UiCount(kt::UiOp::MessageBox), 0);
}

// A later TempMode or Path replaces the destination: the folder claimed
// before is removed again.
TEST_F(Script, ReplacedTempFolderIsRemoved) {
  Run("TempMode\nTempMode");
  EXPECT_FALSE(kt::FileExists(tmp_ / "KelSFX0"));
  EXPECT_TRUE(kt::FileExists(tmp_ / "KelSFX1"));
  EXPECT_EQ(Destination(), TmpSystem() + "/KelSFX1");
  Run("Path=.\\here");
  EXPECT_FALSE(kt::FileExists(tmp_ / "KelSFX1"));
  EXPECT_EQ(TempFolder[0], 0);
  EXPECT_EQ(TempModeActive, 1);
}

// When nothing can be created there, the name is still the destination,
// unclaimed, and entering it fails later.
TEST_F(Script, TempModeWithoutAWritableTemporaryFolder) {
  setenv("TMPDIR", (tmp_ / "missing").c_str(), 1);
  Run("TempMode");
  EXPECT_EQ(Destination(), TmpSystem() + "/missing/KelSFX0");
  EXPECT_EQ(TempFolder[0], 0);
}

TEST_F(Script, TempModeQuestion) {
  kt::UiQueueMessageBoxAnswer(PLAT_IDYES);
  Run("TempMode=Go on?");
  std::vector<kt::UiCall> calls = kt::UiCalls();
  ASSERT_EQ(kt::UiCount(kt::UiOp::MessageBox), 1);
  for (const kt::UiCall& c : calls) {
    if (c.op != kt::UiOp::MessageBox) continue;
    EXPECT_EQ(c.text, "Go on?");
    EXPECT_EQ(c.caption, "");
    EXPECT_EQ(c.id, PLAT_BOX_YESNO_QUESTION);
  }
  EXPECT_EQ(TempModeActive, 1);

  // No ends the process at once, after removing the folder it claimed.
  kt::UiReset();
  kt::UiQueueMessageBoxAnswer(PLAT_IDNO);
  kt::ChildResult r = kt::RunInChild([] { RunCommentScript(nullptr, "TempMode=Go on?\nText=never"); });
  EXPECT_TRUE(r.EndedProcess(3)) << r.Describe();
  EXPECT_TRUE(kt::UiListLines().empty());
  EXPECT_FALSE(kt::FileExists(tmp_ / "KelSFX1"));
}

}  // namespace
