// The start dialog's states: initialisation with the help text and the
// script, Extract, Close mode after errors, a destination that cannot be
// entered, Cancel before and during an extraction, and what follows the
// dialog (Setup, and the removal of the TempMode folder it entered).
#include <stdlib.h>
#include <sys/stat.h>

#include "sfx/front/front.h"
#include "tests/driver/fixture.h"

namespace {

using Dialog = Module;

// The help text of the terminal, whose layer these tests run on.
std::vector<std::string> Help() {
  return {"   Press Enter to extract into the folder shown.",
          "",
          "   To extract elsewhere, type the folder and press Enter.",
          "A missing folder is created, ~ is your home folder.",
          "",
          "   Ctrl-C or Ctrl-D cancels. Run the program with",
          "--help to see the switches for installing without",
          "questions."};
}

ByteVector Plain(const std::string& comment = "") {
  ArchiveWriter w;
  CommentBlock c = CommentBlock::Stored(comment);
  w.BeginArchive({}, comment.empty() ? nullptr : &c);
  w.AddStored(NamedEntry("a.txt"), ByteVector{'a'});
  w.AddStored(NamedEntry("b.txt"), ByteVector{'b'});
  return w.bytes();
}

std::vector<kt::UiCall> Calls(kt::UiOp op) {
  std::vector<kt::UiCall> out;
  for (const kt::UiCall& c : kt::UiCalls())
    if (c.op == op) out.push_back(c);
  return out;
}

TEST_F(Dialog, InitialisationShowsHelpAndTheStartFolder) {
  Install(Plain());
  static int window;
  StartDialogInit(&window);
  EXPECT_EQ(Sfx.MainWindow, &window);
  EXPECT_EQ(kt::UiListLines(), Help());
  EXPECT_EQ(ListStarted, 0);
  EXPECT_EQ(kt::UiItemText(IDC_START_DESTINATION), dir_.path());
  EXPECT_EQ(kt::UiCount(kt::UiOp::EndStartDialog), 0);
}

TEST_F(Dialog, ExtractEndsTheDialog) {
  Install(Plain());
  StartDialogInit(nullptr);
  PlatSetItemText(IDC_START_DESTINATION, kt::Sys("one\\two\\three").c_str());
  StartDialogCommand(IDC_START_EXTRACT);
  EXPECT_EQ(Read("one/two/three/a.txt"), "a");
  EXPECT_EQ(kt::UiListLines(), (std::vector<std::string>{"Extracting a.txt", "Extracting b.txt"}));
  auto ended = Calls(kt::UiOp::EndStartDialog);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].id, 1);
  auto enabled = Calls(kt::UiOp::EnableItem);
  ASSERT_EQ(enabled.size(), 3u);
  EXPECT_EQ(enabled[0].id, IDC_START_BROWSE);
  EXPECT_EQ(enabled[1].id, IDC_START_EXTRACT);
  EXPECT_EQ(enabled[1].value, 0);
  EXPECT_EQ(enabled[2].value, 1);
  EXPECT_EQ(Sfx.Extracting, 0);
  EXPECT_EQ(Sfx.StopState, 0);
}

// A counted line while the comment is read (its header is broken) makes
// the extraction end in Close mode without the Setup command.
TEST_F(Dialog, ErrorsLeadToCloseMode) {
  ArchiveWriter w;
  CommentBlock c = CommentBlock::Stored("Setup=x");
  w.BeginArchive({}, &c);
  w.AddStored(NamedEntry("a.txt"), ByteVector{'a'});
  w.AddStored(NamedEntry("sub\\b.txt"), ByteVector{'b'});
  Install(w.bytes());
  kt::WriteFileBytes(dir_ / "sub", kt::BytesOf("a file where a folder must be"));
  strcpy(SetupCommand, "install");
  StartDialogInit(nullptr);
  StartDialogCommand(IDC_START_EXTRACT);
  EXPECT_EQ(kt::UiItemText(IDC_START_EXTRACT), "Close");
  auto boxes = Calls(kt::UiOp::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Errors encountered while performing the operation");
  EXPECT_EQ(boxes[0].caption, "Error");
  EXPECT_EQ(boxes[0].id, PLAT_BOX_WARNING);
  EXPECT_EQ(SetupCommand[0], 0);
  EXPECT_EQ(Sfx.ErrorsShown, 1);
  EXPECT_EQ(kt::UiCount(kt::UiOp::EndStartDialog), 0);
  EXPECT_EQ(Read("a.txt"), "a");
  // Close ends the dialog; nothing runs again.
  StartDialogCommand(IDC_START_EXTRACT);
  auto ended = Calls(kt::UiOp::EndStartDialog);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].id, 1);
  EXPECT_EQ(kt::UiListLines(), (std::vector<std::string>{"Extracting a.txt", "Extracting sub/b.txt", "! Cannot create sub/b.txt"}));
}

TEST_F(Dialog, DestinationThatCannotBeEntered) {
  Install(Plain());
  kt::WriteFileBytes(dir_ / "f", kt::BytesOf("a file"));
  strcpy(SetupCommand, "install");
  strcpy(StartFolder, dir_.path().c_str());
  StartDialogInit(nullptr);
  PlatSetItemText(IDC_START_DESTINATION, "f");
  StartDialogCommand(IDC_START_EXTRACT);
  // The terminal reports it with the full path, the system's reason and the
  // switch that chooses another folder; no question waits for an answer.
  EXPECT_EQ(Calls(kt::UiOp::MessageBox).size(), 0u);
  EXPECT_EQ(kt::UiListLines(), (std::vector<std::string>{"! \"" + dir_.path() + "/f\" folder is not accessible: Not a directory",
                                                         "Choose another folder with --target DIR"}));
  auto ended = Calls(kt::UiOp::EndStartDialog);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].id, 0);
  EXPECT_STREQ(SetupCommand, "install");
  EXPECT_EQ(Sfx.StopState, 0);
  EXPECT_EQ(Sfx.ErrorCount, 1);
  // In TempMode the command is dropped: nothing was extracted for it.
  Reset();
  TempModeActive = 1;
  strcpy(SetupCommand, "install");
  StartDialogInit(nullptr);
  PlatSetItemText(IDC_START_DESTINATION, "f");
  StartDialogCommand(IDC_START_EXTRACT);
  EXPECT_EQ(SetupCommand[0], 0);
  EXPECT_EQ(kt::UiCount(kt::UiOp::EndStartDialog), 1);
}

TEST_F(Dialog, CancelBeforeExtracting) {
  Install(Plain());
  StartDialogInit(nullptr);
  StartDialogCommand(IDC_START_CANCEL);
  EXPECT_EQ(Sfx.StopState, 2);
  auto ended = Calls(kt::UiOp::EndStartDialog);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].id, 0);
  EXPECT_FALSE(kt::FileExists(dir_ / "a.txt"));
}

// Cancel while the driver runs: without errors the dialog ends and the run
// stops at its next check; after an error the dialog stays open.
TEST_F(Dialog, CancelDuringExtraction) {
  for (bool earlierError : {false, true}) {
    SCOPED_TRACE(earlierError ? "after an error" : "without errors");
    Reset();
    Install(Plain());
    StartDialogInit(nullptr);
    if (earlierError) Sfx.ErrorCount = 1;
    // At the first pump of the extraction, after the check of all data.
    kt::UiSetPumpHook([](int) {
      if (Sfx.Extracting && Sfx.StopState == 0) StartDialogCommand(IDC_START_CANCEL);
    });
    StartDialogCommand(IDC_START_EXTRACT);
    EXPECT_EQ(Sfx.StopState, earlierError ? 1 : 2);
    EXPECT_EQ(kt::UiListLines(), std::vector<std::string>{"Extracting a.txt"});
    EXPECT_FALSE(kt::FileExists(dir_ / "a.txt"));
    EXPECT_EQ(kt::UiItemText(IDC_START_EXTRACT) == "Close", earlierError);
  }
}

// Cancel during the check before writing: nothing is written, not even the
// destination, and the run counts as cancelled.
TEST_F(Dialog, CancelDuringTheCheckBeforeWriting) {
  Install(Plain());
  StartDialogInit(nullptr);
  PlatSetItemText(IDC_START_DESTINATION, "dest");
  kt::UiSetPumpHook([](int n) {
    if (n == 1) StartDialogCommand(IDC_START_CANCEL);
  });
  StartDialogCommand(IDC_START_EXTRACT);
  EXPECT_EQ(RunEnd, RunCancelled);
  EXPECT_FALSE(kt::FileExists(dir_ / "dest"));
  EXPECT_EQ(Sfx.ErrorCount, 0);
}

TEST_F(Dialog, BrowsePutsTheFolderIntoTheEdit) {
  Install(Plain());
  StartDialogInit(nullptr);
  kt::UiSetBrowseAnswer("D:\\chosen");
  StartDialogCommand(IDC_START_BROWSE);
  EXPECT_EQ(kt::UiItemText(IDC_START_DESTINATION), "D:\\chosen");
}

// TempMode: Setup is awaited, then the folder that the script claimed and
// the extraction entered is removed; a destination a later Path named
// below the temporary path is not.
TEST_F(Dialog, TempModeFolderIsRemovedAfterSetup) {
  struct Case {
    std::string script;
    bool removed;
  };
  kt::TempDir tmp;
  setenv("TMPDIR", tmp.path().c_str(), 1);
  std::string below = tmp.path() + "/mine";
  const Case cases[] = {{"TempMode\nSetup=sh -c \"echo ran > ran.txt\"", true},
                        {"TempMode\nPath=" + below + "\nSetup=sh -c \"echo ran > ran.txt\"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Reset();
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    Install(Plain(c.script));
    RunFrontEnd();
    EXPECT_EQ(Sfx.StopState, 0);
    if (c.removed) {
      EXPECT_FALSE(kt::FileExists(tmp / "KelSFX0"));
      char here[4096];
      ASSERT_NE(getcwd(here, sizeof here), nullptr);
      EXPECT_EQ(std::string(here), tmp.path());
    } else {
      kt::Bytes ran = kt::ReadFileBytes(tmp / "mine/ran.txt");
      EXPECT_EQ(std::string(ran.begin(), ran.end()), "ran\n");
      EXPECT_TRUE(kt::FileExists(tmp / "mine/a.txt"));
    }
  }
  unsetenv("TMPDIR");
}

}  // namespace
