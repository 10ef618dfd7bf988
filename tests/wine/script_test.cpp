// The Windows module under Wine: the comment script, the switches and the exit status.
#include "tests/wine/module_run.h"

namespace winetest {
namespace {

// ---------------------------------------------------------------- comment script

// Title and Text shape the dialog; Silent extracts without a question into
// the Path given.
TEST(Script, TitleTextAndSilent) {
  {
    SCOPED_TRACE("Title and Text");
    ModuleRun run("script-text", e2e::Archive({e2e::File("a.txt", "alpha\n")},
                                               {.comment = "Title=Kel Test Setup\r\nText=Hello from the script\r\n"
                                                           "Text=100%% sure\r\n"}));
    run.StartAndWait("Kel Test Setup");
    EXPECT_EQ(W().List("Kel Test Setup"), (std::vector<std::string>{"Hello from the script", "100% sure"}));
    W().Shot("Kel Test Setup", "script_dialog");
    W().Press("Kel Test Setup", IDCANCEL_);
    run.ExpectExit();
    EXPECT_FALSE(fs::exists(run.Path("a.txt")));
  }
  {
    SCOPED_TRACE("Silent");
    ModuleRun run("script-silent", e2e::Archive({e2e::File("a.txt", "alpha\n")},
                                                 {.comment = "Silent\nPath=.\\silent out\n"}));
    run.Start();
    run.ExpectExit();
    EXPECT_EQ(ReadText(run.Path("silent out/a.txt")), "alpha\n");
  }
  {
    SCOPED_TRACE("Path below Program Files");
    ModuleRun run("script-programs", e2e::Archive({e2e::File("a.txt", "alpha\n")},
                                                   {.comment = "Silent\nPath=Kel Test\\App\n"}));
    run.Start();
    run.ExpectExit();
    // The folder the registry names: a 32-bit program in a 64-bit prefix
    // reads the 32-bit view, which names "Program Files (x86)".
    std::string drive = W().Prefix() + "/drive_c/";
    bool wow = W().Flavour().rfind("32-bit", 0) == 0 && fs::exists(drive + "Program Files (x86)");
    std::string programs = drive + (wow ? "Program Files (x86)" : "Program Files");
    EXPECT_EQ(ReadText(programs + "/Kel Test/App/a.txt"), "alpha\n");
    fs::remove_all(programs + "/Kel Test");
  }
}

// TempMode: the archive goes into a fresh folder below the temporary path,
// the Setup program runs there while the module waits for it, and the
// folder is removed once it has ended.
TEST(Script, TempModeWaitsForSetupAndRemovesFolder) {
  ModuleRun real("tempmode", e2e::Archive({SetupItem(), e2e::File("data.txt", "payload\n")},
                                          {.comment = "TempMode\n" + SetupLine("tempmode") + "\n"}));
  real.Start();
  ASSERT_TRUE(WaitForFile(real.Markers() + "/started.txt", 60000)) << "Setup did not start";
  std::string report = ReadText(real.Markers() + "/started.txt");
  EXPECT_NE(report.find("file=data.txt"), std::string::npos) << report;
  size_t at = report.find("KelSFX");
  ASSERT_NE(at, std::string::npos) << report;
  std::string folderName = report.substr(at, report.find('\n', at) - at);
  std::string hostFolder = W().TempFolder() + "/" + folderName;
  EXPECT_EQ(ReadText(hostFolder + "/data.txt"), "payload\n");
  EXPECT_TRUE(W().Running(real.Pid())) << "the module did not wait for Setup";
  WriteText(real.Markers() + "/go", "");
  real.ExpectExit();
  EXPECT_TRUE(fs::exists(real.Markers() + "/done.txt"));
  EXPECT_FALSE(fs::exists(hostFolder)) << "the temporary folder stayed";
}

// A user whose TEMP folder is named outside every ANSI code page can use
// TempMode: the folder is made there, Setup runs from it and it goes.
TEST(Script, TempModeWithAUnicodeTempFolder) {
  const std::string name = "temp-\xCE\xA9mega-\xE6\x97\xA5\xE6\x9C\xAC";  // temp-Ωmega-日本
  std::string usual = W().TempFolder();
  std::string host = W().Prefix() + "/drive_c/" + name;
  fs::create_directories(host);
  W().SetTemp("C:\\" + name);
  ModuleRun run("tempmode-unicode", e2e::Archive({SetupItem(), e2e::File("data.txt", "payload\n")},
                                                 {.comment = "TempMode\n" + SetupLine("tempmode-unicode") + "\n"}));
  run.Start({"/S"});
  bool started = WaitForFile(run.Markers() + "/started.txt", 60000);
  std::string folders;
  for (auto& e : fs::directory_iterator(host)) folders += e.path().filename().string() + " ";
  WriteText(run.Markers() + "/go", "");
  int status = run.Status();
  // Back to the usual TEMP (C:\users\NAME\Temp) for the tests after this one.
  std::string usualWindows = "C:" + usual.substr((W().Prefix() + "/drive_c").size());
  for (char& c : usualWindows)
    if (c == '/') c = '\\';
  W().SetTemp(usualWindows);
  ASSERT_TRUE(started) << "Setup did not start";
  EXPECT_EQ(folders.rfind("KelSFX", 0), 0u) << "in " << host << ": " << folders;
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::is_empty(host)) << "the temporary folder stayed";
}

// A TempMode question answered No ends the program: nothing is extracted and
// the claimed folder does not stay behind.
TEST(Script, TempModeQuestionAnsweredNo) {
  std::set<std::string> before;
  for (auto& e : fs::directory_iterator(W().TempFolder())) before.insert(e.path().filename().string());
  ModuleRun run("tempmode-no", e2e::Archive({e2e::File("a.txt", "alpha\n")},
                                             {.comment = "TempMode=Install the test files now?\n"}));
  run.StartAndWait("");
  EXPECT_EQ(W().Statics(""), std::vector<std::string>{"Install the test files now?"});
  W().Shot("", "tempmode_question");
  W().Press("", IDNO_);
  run.ExpectExit();
  std::set<std::string> after;
  for (auto& e : fs::directory_iterator(W().TempFolder())) after.insert(e.path().filename().string());
  EXPECT_EQ(after, before);
}

// Setup without TempMode starts in the destination and the module ends
// without waiting for it.
TEST(Script, SetupNotAwaitedWithoutTempMode) {
  ModuleRun real("setup", e2e::Archive({SetupItem(), e2e::File("data.txt", "payload\n")},
                                       {.comment = "Silent\n" + SetupLine("setup") + "\n"}));
  real.Start();
  ASSERT_TRUE(WaitForFile(real.Markers() + "/started.txt", 60000)) << "Setup did not start";
  std::string report = ReadText(real.Markers() + "/started.txt");
  EXPECT_NE(report.find("folder=" + WindowsPath(real.Folder())), std::string::npos) << report;
  real.ExpectExit();  // while Setup still waits
  EXPECT_FALSE(fs::exists(real.Markers() + "/done.txt"));
  WriteText(real.Markers() + "/go", "");
  EXPECT_TRUE(WaitForFile(real.Markers() + "/done.txt", kTimeout));
}

// Unattended, Setup is waited for and its status is the installer's.
TEST(Script, SetupAwaitedUnderS) {
  ModuleRun real("setup-s", e2e::Archive({SetupItem(), e2e::File("data.txt", "payload\n")},
                                         {.comment = SetupLine("setup-s") + "\n"}));
  WriteText(real.Markers() + "/status.txt", "5");
  real.Start({"/S"});
  ASSERT_TRUE(WaitForFile(real.Markers() + "/started.txt", 60000)) << "Setup did not start";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(W().Running(real.Pid())) << "the module did not wait for Setup";
  WriteText(real.Markers() + "/go", "");
  EXPECT_EQ(real.Status(60000), 5);
  EXPECT_TRUE(fs::exists(real.Markers() + "/done.txt"));
}

// A bare Setup name is never taken from the installer's folder (where a
// download folder may hold an unrelated program of that name) nor from the
// destination: it is looked up in the system folder and along PATH only.
TEST(Script, BareSetupNameIsNotTakenFromBesideTheInstaller) {
  const std::string markers = MarkersOf("setup-planted");
  ModuleRun run("setup-planted", e2e::Archive({SetupItem(), e2e::File("data.txt", "payload\n")},
                                              {.comment = "Setup=kelsetup.exe " + WindowsPath(markers) + "\n"}));
  std::filesystem::copy_file(W().SetupExe(), run.Path("kelsetup.exe"));  // planted beside the installer
  WriteText(run.Markers() + "/go", "");
  run.Start({"/S", "/D=out"});
  EXPECT_EQ(run.Status(60000), 127);
  EXPECT_TRUE(fs::exists(run.Path("out/kelsetup.exe")));
  EXPECT_FALSE(fs::exists(run.Markers() + "/started.txt")) << "a program of that name was started";
}

// ---------------------------------------------------------------- switches and exit status

// The switches the Windows module knows, with its exit status: /S and /D=
// extract without a dialog, an unknown switch shows the usage in a message
// box (status 2), /? the usage alone (0); a CRC failure under /S is found
// by the check of all data before writing: nothing is written (2).
TEST(Switches, TableOfRuns) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool damaged;
    const char* box;  // text the message box starts with, or null when none comes
    std::string extracted;  // file expected afterwards (below the case folder), or ""
    int status;
    const char* holds = nullptr;  // text the message box holds further on
  };
  const Case cases[] = {
      {"/S extracts into the start folder", {"/S"}, false, nullptr, "a.txt", 0},
      {"/S with /D=", {"/S", "/D=out dir"}, false, nullptr, "out dir/a.txt", 0},
      {"--yes with --target", {"--yes", "--target", "there"}, false, nullptr, "there/a.txt", 0},
      {"/? shows the usage and the version", {"/?"}, false, "Usage: setup.exe [switches]", "", 0,
       "\nkelsfx " KEL_VERSION ", the self-extracting module of Kelpak"},
      {"--version shows the version alone", {"--version"}, false, "kelsfx " KEL_VERSION ",", "", 0},
      {"an unknown switch", {"--bogus"}, false, "Unknown switch: --bogus", "", 2},
      {"a CRC failure with /S writes nothing", {"/S"}, true, nullptr, "", 2},
      {"--list with /S writes nothing", {"--list", "/S"}, false, nullptr, "", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveWriter w = e2e::BuildArchive({e2e::File("a.txt", "alpha\n"), e2e::File("b.txt", "beta\n")});
    if (c.damaged) w.Patch8(w.blocks()[1].dataStart(), 'X');  // a.txt, after the main header
    ModuleRun run("switches-" + std::to_string(n++), w.bytes());
    run.Start(c.args);
    if (c.box != nullptr) {
      ASSERT_TRUE(W().WaitWindow(kStart, 60000)) << "no message box";
      std::vector<std::string> texts = W().Statics(kStart);
      bool found = false;
      for (const std::string& t : texts)
        found |= t.rfind(c.box, 0) == 0 && (c.holds == nullptr || t.find(c.holds) != std::string::npos);
      EXPECT_TRUE(found) << (texts.empty() ? "" : texts[0]);
      W().Press(kStart, IDOK_);
    }
    EXPECT_EQ(run.Status(), c.status);
    if (!c.extracted.empty()) {
      EXPECT_TRUE(fs::exists(run.Path(c.extracted)));
    } else {
      EXPECT_EQ(Tree(run.Folder()), std::set<std::string>{"setup.exe"});
    }
  }
}

// Unattended, nobody is there to press a button: a destination that cannot
// be made (a file on its way) and a wrong switch end the run with status 2
// and no box.
TEST(Switches, UnattendedErrorsNeverWaitForAPerson) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"/D= below a file", {"/S", "/D=a file\\sub"}},
      {"/D= naming a file", {"/S", "/D=a file"}},
      {"an unknown switch after /S", {"/S", "--bogus"}},
      {"an unknown switch before --yes", {"--bogus", "--yes"}},
      {"a destination of 400 characters", {"/S", "/D=" + std::string(400, 'd')}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModuleRun run("unattended-" + std::to_string(n++), e2e::Archive({e2e::File("a.txt", "alpha\n")}));
    WriteText(run.Path("a file"), "mine\n");
    run.Start(c.args);
    EXPECT_EQ(run.Status(), 2);
    EXPECT_EQ(Tree(run.Folder()), (std::set<std::string>{"setup.exe", "a file"}));
  }
}

// Names the archive's code page holds but Windows reserves for devices:
// each fails (never reaching a device), the rest is extracted, status 1,
// and no box waits under /S.
TEST(Switches, ReservedNamesUnderS) {
  ModuleRun run("reserved", e2e::Archive({e2e::File("con.txt", "x\n"), e2e::File("aux", "y\n"),
                                          e2e::File("ok.txt", "fine\n")}));
  run.Start({"/S", "/D=out"});
  EXPECT_EQ(run.Status(), 1);
  EXPECT_EQ(Tree(run.Path("out")), std::set<std::string>{"ok.txt"});
}

// /LOG=FILE (and --log FILE): the report and the exit status in a file
// whose folder is made; one that cannot be written ends an unattended run
// with status 2 and no box.
TEST(Switches, LogOfAnUnattendedRun) {
  ModuleRun run("log", e2e::Archive({e2e::File("a.txt", "alpha\n")}));
  run.Start({"/S", "/D=out", "/LOG=logs\\run.log"});
  EXPECT_EQ(run.Status(), 0);
  EXPECT_EQ(ReadText(run.Path("logs/run.log")), "Extracting a.txt\r\nExit status 0\r\n");
  WriteText(run.Path("a file"), "mine\n");
  run.Start({"--yes", "--log", "a file\\x.log", "/D=never"});
  EXPECT_EQ(run.Status(), 2);
  EXPECT_FALSE(fs::exists(run.Path("never")));
}

// Host paths take any character and any length the system takes: under /S
// the module installs into a folder whose name is outside every ANSI code
// page and into one over 260 characters deep, started from a folder of such
// a name, and keeps its log there.  The archive's names come out of code
// page 437 as the characters they are ("\xEA" is the Greek capital omega).
TEST(Switches, UnicodeAndLongDestinations) {
  ByteVector archive = e2e::Archive({e2e::File("\xEAmega.txt", "omega\n"), e2e::File("sub\\a.txt", "a\n")});
  ModuleRun run("unicode-\xCE\xA9mega-\xE6\x97\xA5\xE6\x9C\xAC", archive);
  const std::string greek = "kelpak-\xCE\xA9mega-\xE6\x97\xA5\xE6\x9C\xAC";  // kelpak-Ωmega-日本
  std::string drive = W().Prefix() + "/drive_c/" + greek;
  fs::remove_all(drive);
  run.Start({"/S", "/D=C:\\" + greek, "--log", "C:\\" + greek + "\\logs\\install.log"});
  EXPECT_EQ(run.Status(), 0);
  EXPECT_EQ(ReadText(drive + "/\xCE\xA9mega.txt"), "omega\n");
  EXPECT_EQ(ReadText(drive + "/sub/a.txt"), "a\n");
  EXPECT_NE(ReadText(drive + "/logs/install.log").find("Exit status 0"), std::string::npos);

  std::string deep = "deep";
  for (int i = 0; deep.size() < 300; i++) deep += "\\folder-" + greek + "-" + std::to_string(i);
  run.Start({"/S", "/D=" + deep});
  EXPECT_EQ(run.Status(), 0);
  std::string host = deep;
  for (char& c : host)
    if (c == '\\') c = '/';
  EXPECT_GT(WindowsPath(run.Path(host)).size(), 300u);
  EXPECT_EQ(ReadText(run.Path(host + "/\xCE\xA9mega.txt")), "omega\n");
  EXPECT_EQ(ReadText(run.Path(host + "/sub/a.txt")), "a\n");
}

// Unattended, the Windows module too walks every header first: with the
// next volume missing it writes nothing and ends with status 2.
TEST(Switches, MissingVolumeWithSWritesNothing) {
  ArchiveWriter v[2];
  for (auto& w : v) w.BeginArchive();
  v[0].AddStored(e2e::NamedEntry("a.txt"), Bytes("alpha\n"));
  e2e::AddSplitEntry({&v[0], &v[1]}, e2e::NamedEntry("big.txt"), e2e::Pack(e2e::Text(30000, 4), false), {1000});
  ModuleRun run("switches-missing", v[0].bytes());  // setup.k00 is not there
  run.Start({"/S"});
  EXPECT_EQ(run.Status(), 2);
  EXPECT_EQ(Tree(run.Folder()), std::set<std::string>{"setup.exe"});
}

// Setup waited for in TempMode: its exit status is the module's, it gets
// the arguments after "--" and the installer's variables.
TEST(Switches, SetupStatusArgumentsAndVariables) {
  ModuleRun run("switches-setup", e2e::Archive({SetupItem(), e2e::File("data.txt", "payload\n")},
                                               {.comment = "TempMode\n" + SetupLine("switches-setup") + "\n"}));
  WriteText(run.Markers() + "/status.txt", "7");
  WriteText(run.Markers() + "/go", "");
  run.Start({"/S", "--", "one", "two"});
  EXPECT_EQ(run.Status(60000), 7);
  std::string report = ReadText(run.Markers() + "/started.txt");
  EXPECT_NE(report.find("args=one two\n"), std::string::npos) << report;
  EXPECT_NE(report.find("archive=" + WindowsPath(run.Path("setup.exe")) + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("start=" + WindowsPath(run.Folder()) + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("target=C:\\"), std::string::npos) << report;  // the temporary folder
  EXPECT_NE(report.find("KelSFX"), std::string::npos) << report;
}

}  // namespace
}  // namespace winetest
