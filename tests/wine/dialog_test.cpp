// The Windows module under Wine: the start dialog, and what it shows after an error.
#include "tests/wine/module_run.h"

namespace winetest {
namespace {

// ---------------------------------------------------------------- start dialog

// Without a comment the dialog waits with the help text and the start folder
// as destination; Cancel ends the program and nothing is written.
TEST(StartDialog, ShowsHelpAndCancels) {
  ModuleRun run("help", e2e::Archive({e2e::File("a.txt", "alpha\n")}));
  run.StartAndWait();
  std::vector<std::string> help = {
      "   Press \"Extract\" button to start extraction.",
      "",
      "   \"Browse\" button allows to select the destination",
      "folder from the folders tree. It also can be entered",
      "manually.",
      "",
      "   If the destination folder does not exist, it will be",
      "created automatically before extraction."};
  EXPECT_EQ(W().List(kStart), help);
  EXPECT_EQ(W().Text(kStart, kDestination), WindowsPath(run.Folder()));
  EXPECT_EQ(W().Text(kStart, IDOK_), "Extract");
  EXPECT_TRUE(W().Enabled(kStart, kBrowse));
  EXPECT_EQ(W().Style(kStart, kMessages) & kHorizontalScrollBar, 0u) << "a scroll bar for lines that fit";
  W().Shot(kStart, "start_dialog");
  W().Press(kStart, IDCANCEL_);
  run.ExpectExit();
  EXPECT_EQ(Tree(run.Folder()), std::set<std::string>{"setup.exe"});
}

// Extract into the folder shown: stored, packed, read-only, nested and
// directory entries, with their stored times.
TEST(StartDialog, ExtractsIntoShownFolder) {
  ByteVector text = e2e::Text(40000, 7);
  Item packed;
  packed.name = "docs\\packed.txt";
  packed.data = text;
  packed.packed = true;
  Item readOnly = e2e::File("docs\\read-only.txt", "keep me\n");
  readOnly.attributes = 0x21;
  readOnly.time = e2e::kTime2;
  ModuleRun run("shown", e2e::Archive({e2e::File("a.txt", "alpha\n"), packed, readOnly, e2e::Folder("empty")}));
  run.StartAndWait();
  W().Press(kStart, IDOK_);
  run.ExpectExit();
  EXPECT_EQ(ReadText(run.Path("a.txt")), "alpha\n");
  EXPECT_EQ(ReadBytes(run.Path("docs/packed.txt")), text);
  EXPECT_EQ(ReadText(run.Path("docs/read-only.txt")), "keep me\n");
  EXPECT_TRUE(fs::is_directory(run.Path("empty")));
  struct stat st;
  ASSERT_EQ(stat(run.Path("a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, Utc(2001, 2, 3, 4, 5, 6));  // the stored local time; the run's zone is UTC
  ASSERT_EQ(stat(run.Path("docs/read-only.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, Utc(2019, 12, 31, 23, 59, 58));
  EXPECT_EQ(st.st_mode & 0222, 0u) << "the read-only attribute was not applied";
}

// A destination typed into the edit is created, with every folder before
// it, and receives the files.  Browse opens the folder browser, and
// cancelling it leaves the destination alone.
TEST(StartDialog, TypedDestinationAndBrowse) {
  ModuleRun run("typed", e2e::Archive({e2e::File("b.txt", "beta\n")}));
  run.StartAndWait();
  W().Press(kStart, kBrowse);
  auto windows = [] { return W().Poke({"windows"}); };
  std::string browser;
  for (int i = 0; i < 100 && browser.empty(); ++i) {
    for (const auto& caption : windows())
      if (caption != kStart && !caption.empty() && caption.find(' ') != std::string::npos) browser = caption;
    if (browser.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(browser.empty()) << "the folder browser did not open";
  W().Shot(browser, "browse_for_folder");
  W().Press(browser, IDCANCEL_);
  ASSERT_TRUE(W().WaitGone(browser));
  EXPECT_EQ(W().Text(kStart, kDestination), WindowsPath(run.Folder()));

  std::string typed = WindowsPath(run.Folder()) + "\\typed\\one\\two";
  W().SetText(kStart, kDestination, typed);
  W().Press(kStart, IDOK_);
  run.ExpectExit();
  EXPECT_EQ(ReadText(run.Path("typed/one/two/b.txt")), "beta\n");
  EXPECT_FALSE(fs::exists(run.Path("b.txt")));
}

// Cancel pressed before Extract is handled first thing in the run, between
// entries: nothing is written and the Setup command does not start.  Cancel
// that arrives while an entry's data moves stops at once and deletes the
// unfinished file.
TEST(StartDialog, CancelDuringRun) {
  {
    SCOPED_TRACE("between entries");
    ModuleRun real("cancel-between", e2e::Archive({SetupItem(), e2e::File("a.txt", "alpha\n")},
                                                  {.comment = SetupLine("cancel-between")}));
    real.StartAndWait();
    W().Press(kStart, IDOK_);
    W().Press(kStart, IDCANCEL_);  // waits in the queue until the run pumps
    real.ExpectExit();
    EXPECT_EQ(Tree(real.Folder()), std::set<std::string>{"setup.exe"});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_FALSE(fs::exists(real.Markers() + "/started.txt")) << "Setup ran after Cancel";
  }
  {
    SCOPED_TRACE("while data moves");
    Item big;
    big.name = "big.bin";
    big.data = e2e::Text(4 << 20, 3);
    ModuleRun run("cancel-data", e2e::Archive({big, e2e::File("after.txt", "after\n")}));
    run.StartAndWait();
    // The run handles one waiting message per entry and one per block
    // written: the empty messages let it start on the big entry's data
    // before Cancel comes.
    W().Press(kStart, IDOK_);
    for (int i = 0; i < 3; ++i) W().Post(kStart, 0);
    W().Press(kStart, IDCANCEL_);
    run.ExpectExit();
    EXPECT_EQ(Tree(run.Folder()), std::set<std::string>{"setup.exe"}) << "the unfinished file stayed";
  }
}

// ---------------------------------------------------------------- errors

// Cancel during a run that has already shown an error only asks the run to
// stop: the dialog stays open for the list to be read.  Here the run waits
// in the password prompt when Cancel arrives; cancelling the prompt ends
// the run, which then enters Close mode.  Cancel once more ends the program.
TEST(Errors, CancelAfterAnErrorKeepsTheDialog) {
  Item secret = e2e::File("secret.txt", "hidden\n");
  secret.password = "sesame";
  ArchiveWriter writer = e2e::BuildArchive({e2e::File("bad.txt", "bad\n"), secret});
  const BlockInfo& bad = writer.blocks()[1];
  writer.Patch32(bad.start + FileField::dataCrc, 0x12345678);
  writer.RefreshCheck(bad);
  ModuleRun run("cancel-after-error", writer.bytes());
  run.StartAndWait();
  W().Press(kStart, IDOK_);
  ASSERT_TRUE(WaitText(kPassword, 102, "secret.txt"));
  W().Press(kStart, IDCANCEL_);  // handled by the prompt's loop, as a click would be
  W().Press(kPassword, IDCANCEL_);
  ASSERT_TRUE(W().WaitWindow(kError));
  W().Press(kError, IDOK_);
  ASSERT_TRUE(W().WaitGone(kError));
  EXPECT_EQ(W().List(kStart),
            (std::vector<std::string>{"Extracting bad.txt", "! CRC failed in bad.txt", "Extracting secret.txt"}));
  EXPECT_TRUE(W().Running(run.Pid()));
  W().Press(kStart, IDCANCEL_);
  run.ExpectExit();
  EXPECT_EQ(Tree(run.Folder()), std::set<std::string>{"setup.exe"});
}

// A CRC error: the bad file is deleted, a message box says so, the dialog
// stays open in Close mode with the error on the list, Browse stays off and
// the Setup command is dropped.
TEST(Errors, CloseModeAfterCrcError) {
  ArchiveWriter writer = e2e::BuildArchive({SetupItem(), e2e::File("good.txt", "good\n"), e2e::File("bad.txt", "bad\n")},
                                           {.comment = SetupLine("crc")});
  const BlockInfo& bad = writer.blocks().back();
  writer.Patch32(bad.start + FileField::dataCrc, 0x12345678);
  writer.RefreshCheck(bad);
  ModuleRun real("crc", writer.bytes());
  real.StartAndWait();
  W().Press(kStart, IDOK_);
  ASSERT_TRUE(W().WaitWindow(kError));
  EXPECT_EQ(W().Statics(kError), std::vector<std::string>{"Errors encountered while performing the operation"});
  W().Shot(kError, "error_message_box");
  W().Press(kError, IDOK_);
  ASSERT_TRUE(W().WaitGone(kError));
  EXPECT_EQ(W().List(kStart), (std::vector<std::string>{"Extracting kelsetup.exe", "Extracting good.txt",
                                                         "Extracting bad.txt", "! CRC failed in bad.txt"}));
  EXPECT_EQ(W().Text(kStart, IDOK_), "Close");
  EXPECT_TRUE(W().Enabled(kStart, IDOK_));
  EXPECT_FALSE(W().Enabled(kStart, kBrowse));
  W().Shot(kStart, "close_mode");
  W().Press(kStart, IDOK_);
  real.ExpectExit();
  EXPECT_EQ(ReadText(real.Path("good.txt")), "good\n");
  EXPECT_FALSE(fs::exists(real.Path("bad.txt")));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_FALSE(fs::exists(real.Markers() + "/started.txt")) << "Setup ran after errors";
}

// The fatal stop.  During a run (an entry of an old method): the line stays,
// the file being written is deleted, the button reads "Close" and stays
// disabled, and Cancel ends the program.  At start (a module without an
// archive): the dialog shows the error with "Close" enabled; Close shows the
// error box, then the program ends.
TEST(Errors, FatalStop) {
  {
    SCOPED_TRACE("during a run");
    ArchiveWriter writer;
    writer.BeginArchive();
    FileEntry old;
    old.name = "old.bin";
    old.unpackVersion = 15;
    old.method = '3';
    writer.AddPacked(old, ByteVector(64, 0x55), 1000, 0);
    ModuleRun run("fatal-run", writer.bytes());
    run.StartAndWait();
    W().Press(kStart, IDOK_);
    ASSERT_TRUE(WaitText(kStart, IDOK_, "Close"));
    EXPECT_EQ(W().List(kStart), std::vector<std::string>{"Extracting old.bin"});
    EXPECT_FALSE(W().Enabled(kStart, IDOK_));
    W().Shot(kStart, "fatal_stop");
    EXPECT_FALSE(fs::exists(run.Path("old.bin")));
    W().Press(kStart, IDCANCEL_);
    run.ExpectExit();
  }
  {
    SCOPED_TRACE("at start");
    ModuleRun run("fatal-start", {});
    run.StartAndWait();
    EXPECT_EQ(W().List(kStart), std::vector<std::string>{"! The archive either in unknown format or damaged"});
    EXPECT_EQ(W().Text(kStart, IDOK_), "Close");
    EXPECT_TRUE(W().Enabled(kStart, IDOK_));
    W().Shot(kStart, "fatal_stop_at_start");
    W().Press(kStart, IDOK_);
    ASSERT_TRUE(W().WaitWindow(kError));
    W().Press(kError, IDOK_);
    run.ExpectExit();
  }
}

}  // namespace
}  // namespace winetest
