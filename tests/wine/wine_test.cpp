// The Windows module as its users meet it: kelsfx.exe with an archive
// appended runs under Wine in a virtual display, and the tests press its
// buttons (posted commands, and posted keystrokes where the key itself is the
// point), read its message list and prompts, then check the files it
// wrote.  Screenshots of every dialog are kept under the build folder
// (tests/wine/artifacts) to be looked at; they assert nothing.
//
// The program exits with 77 (reported by ctest as skipped) when Wine, Xvfb,
// ImageMagick's import or a Windows build of the module is missing.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/format/format.h"
#include "kelpak/write/writer.h"
#include "tests/e2e/archives.h"
#include "tests/wine/wine_session.h"

namespace {

namespace fs = std::filesystem;
using e2e::Item;
using wine::Session;
using wine::WindowsPath;

constexpr const char* kStart = "Kelpak self-extracting archive";
constexpr const char* kReplace = "Confirm file replace";
constexpr const char* kRename = "Rename";
constexpr const char* kPassword = "Enter password";
constexpr const char* kError = "Error";
constexpr int kTimeout = 30000;

constexpr int IDOK_ = 1, IDCANCEL_ = 2, IDNO_ = 7;
constexpr int kBrowse = 102, kDestination = 101, kMessages = 103, kProgress = 104;
constexpr uint32_t kHorizontalScrollBar = 0x00100000;  // WS_HSCROLL: the list shows the bar

Session& W() { return Session::Get(); }

ByteVector ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteVector(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const std::string& path) {
  ByteVector b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

ByteVector Bytes(const std::string& text) { return ByteVector(text.begin(), text.end()); }

FileEntry Named(const std::string& name) {
  FileEntry entry;
  entry.name = name;
  return entry;
}

Item SetupItem() {
  Item item;
  item.name = "kelsetup.exe";
  item.data = ReadBytes(W().SetupExe());
  return item;
}

// Names below the case folder, found on disk (sorted, '/' separated).
std::set<std::string> Tree(const std::string& folder) {
  std::set<std::string> names;
  for (auto& e : fs::recursive_directory_iterator(folder)) names.insert(fs::relative(e.path(), folder).string());
  return names;
}

bool WaitForFile(const std::string& path, int ms) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fs::exists(path);
}

// Polls until the text of control id in the dialog with this caption reads
// text: the next prompt may take the place of the last one under the same
// caption.
bool WaitText(const std::string& caption, int id, const std::string& text, int ms = kTimeout) {
  std::string last = "(no window)";
  for (int waited = 0; waited < ms; waited += 100) {
    if (W().WaitWindow(caption, 100)) {
      auto answer = W().Poke({"text", caption, std::to_string(id)}, true);
      if (!answer.empty() && answer[0] == text) return true;
      last = answer.empty() ? "(no answer)" : answer[0];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // What stood there instead, for the report.
  std::string windows;
  for (const std::string& w : W().Poke({"windows"}, true)) windows += " [" + w + "]";
  ADD_FAILURE() << "waited for \"" << text << "\" in " << caption << " " << id << "; last seen: \"" << last
                << "\"; dialogs:" << windows;
  return false;
}

// Where the test Setup program of a run reports, and the script line that
// starts it with that folder.
std::string MarkersOf(const std::string& name) { return W().Root() + "/markers/" + name; }
// The program of the archive is named with its folder: a bare name is
// looked up in the system folder and along PATH only.
std::string SetupLine(const std::string& name) { return "Setup=.\\kelsetup.exe " + WindowsPath(MarkersOf(name)); }

// One run of the module: a folder of its own under the run's scratch
// folder, holding the module with its archive appended.
class ModuleRun {
 public:
  ModuleRun(const std::string& name, const ByteVector& archive, const std::string& exeName = "setup.exe")
      : folder_(W().Root() + "/cases/" + name), exe_(folder_ + "/" + exeName) {
    fs::create_directories(folder_);
    markers_ = MarkersOf(name);
    fs::create_directories(markers_);
    ByteVector module = ReadBytes(W().ModuleExe());
    module.insert(module.end(), archive.begin(), archive.end());
    std::ofstream(exe_, std::ios::binary).write(reinterpret_cast<const char*>(module.data()), long(module.size()));
  }
  ~ModuleRun() {
    if (pid_ > 0 && W().Running(pid_)) {
      ADD_FAILURE() << "the module was still running; killed";
      W().Kill(pid_);
    }
  }

  const std::string& Folder() const { return folder_; }
  const std::string& Markers() const { return markers_; }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  pid_t Pid() const { return pid_; }

  void Start(const std::vector<std::string>& args = {}) { pid_ = W().Run(exe_, folder_, args); }
  // Waits for the end and gives the exit status (-1 when it did not end).
  int Status(int ms = kTimeout) {
    int status = W().WaitStatus(pid_, ms);
    EXPECT_NE(status, -1) << "the module did not end";
    pid_ = -1;
    return status;
  }
  // Starts the module and waits for its start dialog.
  void StartAndWait(const std::string& caption = kStart) {
    Start();
    ASSERT_TRUE(W().WaitWindow(caption, 60000)) << "no window \"" << caption << "\"";
  }
  void ExpectExit(int ms = kTimeout) {
    EXPECT_TRUE(W().WaitExit(pid_, ms)) << "the module did not end";
  }

 private:
  std::string folder_, exe_, markers_;
  pid_t pid_ = -1;
};

time_t Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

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

// ---------------------------------------------------------------- overwrite prompt

struct Existing {
  std::string name;
  std::string content;
};

void PlaceExisting(const ModuleRun& run, const std::vector<Existing>& files) {
  for (const auto& f : files) {
    WriteText(run.Path(f.name), f.content);
    struct utimbuf t = {Utc(2010, 5, 6, 7, 8, 0), Utc(2010, 5, 6, 7, 8, 0)};
    utime(run.Path(f.name).c_str(), &t);
  }
}

// Yes, No, Esc (No for this file only), Rename with a new name, Rename
// cancelled (the question comes back), then Yes to All, which answers for
// the rest of the run.  The prompt shows both sizes grouped by thousands
// and both times.
TEST(Overwrite, EveryAnswer) {
  std::string big(12345, 'n');
  ModuleRun run("overwrite", e2e::Archive({e2e::File("e1.txt", big), e2e::File("e2.txt", "new e2"),
                                           e2e::File("e3.txt", "new e3"), e2e::File("e4.txt", "new e4"),
                                           e2e::File("e5.txt", "new e5"), e2e::File("e6.txt", "new e6")}));
  PlaceExisting(run, {{"e1.txt", std::string(1234, 'o')}, {"e2.txt", "old e2"}, {"e3.txt", "old e3"},
                      {"e4.txt", "old e4"}, {"e5.txt", "old e5"}, {"e6.txt", "old e6"}});
  run.StartAndWait();
  W().Press(kStart, IDOK_);

  ASSERT_TRUE(WaitText(kReplace, 101, "e1.txt"));
  EXPECT_EQ(W().Text(kReplace, 104), "1,234 bytes");
  EXPECT_EQ(W().Text(kReplace, 105), "12,345 bytes");
  std::string oldTime = W().Text(kReplace, 106), newTime = W().Text(kReplace, 107);
  EXPECT_EQ(oldTime.rfind("modified on ", 0), 0u) << oldTime;
  EXPECT_NE(oldTime.find("2010"), std::string::npos) << oldTime;
  EXPECT_EQ(newTime.rfind("modified on ", 0), 0u) << newTime;
  EXPECT_NE(newTime.find("2001"), std::string::npos) << newTime;
  EXPECT_NE(newTime.find("4:05"), std::string::npos) << newTime;  // hours and minutes, no seconds
  W().Shot(kReplace, "replace_dialog");
  W().Press(kReplace, 108);  // Yes

  ASSERT_TRUE(WaitText(kReplace, 101, "e2.txt"));
  W().Press(kReplace, 109);  // No

  ASSERT_TRUE(WaitText(kReplace, 101, "e3.txt"));
  W().Key(kReplace, 0x1B);  // Esc

  ASSERT_TRUE(WaitText(kReplace, 101, "e4.txt"));
  W().Press(kReplace, 110);  // Rename
  ASSERT_TRUE(WaitText(kRename, 102, "e4.txt"));
  EXPECT_EQ(W().Text(kRename, 101), "e4.txt");
  W().Shot(kRename, "rename_dialog");
  W().SetText(kRename, 102, "e4 renamed.txt");
  W().Press(kRename, IDOK_);

  ASSERT_TRUE(WaitText(kReplace, 101, "e5.txt"));
  W().Press(kReplace, 110);  // Rename, then Cancel: the question comes back
  ASSERT_TRUE(WaitText(kRename, 102, "e5.txt"));
  W().Press(kRename, IDCANCEL_);
  ASSERT_TRUE(W().WaitGone(kRename));
  ASSERT_TRUE(WaitText(kReplace, 101, "e5.txt"));
  W().Press(kReplace, 111);  // Yes to All: e6 is replaced without a question

  run.ExpectExit();
  EXPECT_EQ(ReadText(run.Path("e1.txt")), big);
  EXPECT_EQ(ReadText(run.Path("e2.txt")), "old e2");
  EXPECT_EQ(ReadText(run.Path("e3.txt")), "old e3");
  EXPECT_EQ(ReadText(run.Path("e4.txt")), "old e4");
  EXPECT_EQ(ReadText(run.Path("e4 renamed.txt")), "new e4");
  EXPECT_EQ(ReadText(run.Path("e5.txt")), "new e5");
  EXPECT_EQ(ReadText(run.Path("e6.txt")), "new e6");
}

// The bar under the message list shows how much of the archive has been
// read: held by the replace question between two large entries, it stands
// between its ends, and the picture shows it there.
TEST(Overwrite, TheBarStandsWhereTheRunWaits) {
  ByteVector a = e2e::Text(3'000'000, 3), b = e2e::Text(3'000'000, 4);
  std::string first(a.begin(), a.end()), second(b.begin(), b.end());
  ModuleRun run("bar", e2e::Archive({e2e::File("first.txt", first, true), e2e::File("asked.txt", "new"),
                                     e2e::File("second.txt", second, true)}));
  PlaceExisting(run, {{"asked.txt", "old"}});
  run.StartAndWait();
  EXPECT_EQ(W().Bar(kStart, kProgress), 0);
  W().Press(kStart, IDOK_);
  ASSERT_TRUE(WaitText(kReplace, 101, "asked.txt"));
  int held = W().Bar(kStart, kProgress);
  EXPECT_GT(held, 20) << "the first entry is read";
  EXPECT_LT(held, 80) << "the second is not";
  W().Shot(kStart, "progress_bar");
  W().Press(kReplace, 108);  // Yes
  run.ExpectExit();
  EXPECT_EQ(ReadText(run.Path("second.txt")), second);
}

// While one large entry is written the bar moves: read as fast as the test
// can, it shows several values between its ends before the run is over.
TEST(Overwrite, TheBarMovesWhileALargeEntryIsWritten) {
  ByteVector big = e2e::Text(40'000'000, 5);
  ModuleRun run("moving", e2e::Archive({e2e::File("big.txt", std::string(big.begin(), big.end()), true)}));
  run.StartAndWait();
  W().Press(kStart, IDOK_);
  std::set<int> seen;
  bool shot = false;
  while (W().Running(run.Pid())) {
    int value = W().Bar(kStart, kProgress);
    if (value <= 0 || value >= 100) continue;
    seen.insert(value);
    if (!shot && value >= 20) {
      W().Shot(kStart, "progress_bar_moving", 0);  // the window paints as it works
      shot = true;
    }
  }
  EXPECT_GE(seen.size(), 3u) << "the bar stood still while big.txt was written";
  std::printf("the bar showed %zu values between 0 and 100 while big.txt was written\n", seen.size());
  run.ExpectExit();
  EXPECT_EQ(ReadBytes(run.Path("big.txt")), big);
}

// With overwriting on, an entry that fails its check leaves the file it
// would replace as it was (the new one went to a temporary name, now gone);
// a whole one takes its place.  A symbolic link to a folder outside the
// destination is not entered, where the system shows it as a link.
TEST(Overwrite, ABadEntryLeavesTheFileItWouldReplace) {
  ArchiveWriter writer = e2e::BuildArchive({e2e::File("good.txt", "new good\n"), e2e::File("keep.txt", "new\n")},
                                           {.comment = "Overwrite=1\n"});
  const BlockInfo& bad = writer.blocks().back();
  writer.Patch32(bad.start + FileField::dataCrc, 0x12345678);
  writer.RefreshCheck(bad);
  ModuleRun run("bad-replace", writer.bytes());
  PlaceExisting(run, {{"good.txt", "old good\n"}, {"keep.txt", "old\n"}});
  run.StartAndWait();
  W().Press(kStart, IDOK_);
  ASSERT_TRUE(W().WaitWindow(kError));
  W().Press(kError, IDOK_);
  ASSERT_TRUE(W().WaitGone(kError));
  EXPECT_EQ(W().List(kStart), (std::vector<std::string>{"Extracting good.txt", "Extracting keep.txt",
                                                         "! CRC failed in keep.txt"}));
  W().Press(kStart, IDOK_);
  run.ExpectExit();
  EXPECT_EQ(ReadText(run.Path("good.txt")), "new good\n");
  EXPECT_EQ(ReadText(run.Path("keep.txt")), "old\n");
  EXPECT_EQ(Tree(run.Folder()), (std::set<std::string>{"setup.exe", "good.txt", "keep.txt"}));
}

// A link in the destination (a host symbolic link, which the system shows
// as a reparse point) is entered only when it leads inside the
// destination; one leading elsewhere gets the counted line.
TEST(Links, FolderLinksInTheDestination) {
  ModuleRun run("links", e2e::Archive({e2e::File("out\\f1.txt", "one\n"), e2e::File("in\\f2.txt", "two\n")}));
  const std::string elsewhere = W().Root() + "/cases/links-elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(run.Path("real"));
  fs::create_symlink(elsewhere, run.Path("out"));
  fs::create_symlink(run.Path("real"), run.Path("in"));
  run.StartAndWait();
  W().Press(kStart, IDOK_);
  ASSERT_TRUE(W().WaitWindow(kError));
  W().Press(kError, IDOK_);
  ASSERT_TRUE(W().WaitGone(kError));
  EXPECT_EQ(W().List(kStart), (std::vector<std::string>{"Extracting out\\f1.txt", "! Cannot create out\\f1.txt",
                                                         "Extracting in\\f2.txt"}));
  W().Press(kStart, IDOK_);
  run.ExpectExit();
  EXPECT_FALSE(fs::exists(elsewhere + "/f1.txt"));
  EXPECT_EQ(ReadText(run.Path("real/f2.txt")), "two\n");
}

// A folder of the destination swapped for a link to elsewhere while the
// replace question waits: the folder was looked at before the question, so
// only where the new file really landed tells.  It is deleted there, the
// entry cannot be created, and nothing is left outside.
TEST(Links, FolderSwappedWhileAQuestionWaits) {
  ModuleRun run("links-swap", e2e::Archive({e2e::File("d\\a.txt", "one\n"), e2e::File("d\\b.txt", "two\n")}));
  const std::string elsewhere = W().Root() + "/cases/links-swap-elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(run.Path("d"));
  WriteText(run.Path("d/b.txt"), "old\n");
  run.StartAndWait();
  W().Press(kStart, IDOK_);
  ASSERT_TRUE(WaitText(kReplace, 101, "d\\b.txt"));
  fs::rename(run.Path("d"), run.Path("d.old"));
  fs::create_symlink(elsewhere, run.Path("d"));
  W().Press(kReplace, 108);  // Yes
  ASSERT_TRUE(W().WaitWindow(kError));
  W().Press(kError, IDOK_);
  ASSERT_TRUE(W().WaitGone(kError));
  std::vector<std::string> list = W().List(kStart);
  EXPECT_NE(std::find(list.begin(), list.end(), "! Cannot create d\\b.txt"), list.end());
  W().Press(kStart, IDOK_);
  run.ExpectExit();
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(ReadText(run.Path("d.old/a.txt")), "one\n");
  EXPECT_EQ(ReadText(run.Path("d.old/b.txt")), "old\n");
}

// No to All keeps this and every later existing file without asking;
// Cancel ends the run at once, before the entries after it.
TEST(Overwrite, NoToAllAndCancel) {
  {
    SCOPED_TRACE("No to All");
    ModuleRun run("no-to-all", e2e::Archive({e2e::File("f1.txt", "new f1"), e2e::File("f2.txt", "new f2"),
                                             e2e::File("f3.txt", "new f3")}));
    PlaceExisting(run, {{"f1.txt", "old f1"}, {"f2.txt", "old f2"}, {"f3.txt", "old f3"}});
    run.StartAndWait();
    W().Press(kStart, IDOK_);
    ASSERT_TRUE(WaitText(kReplace, 101, "f1.txt"));
    W().Press(kReplace, 112);
    run.ExpectExit();
    for (const char* n : {"f1", "f2", "f3"}) EXPECT_EQ(ReadText(run.Path(std::string(n) + ".txt")), "old " + std::string(n));
  }
  {
    SCOPED_TRACE("Cancel");
    ModuleRun run("overwrite-cancel", e2e::Archive({e2e::File("g1.txt", "new g1"), e2e::File("g2.txt", "new g2")}));
    PlaceExisting(run, {{"g1.txt", "old g1"}});
    run.StartAndWait();
    W().Press(kStart, IDOK_);
    ASSERT_TRUE(WaitText(kReplace, 101, "g1.txt"));
    W().Press(kReplace, 113);
    run.ExpectExit();
    EXPECT_EQ(ReadText(run.Path("g1.txt")), "old g1");
    EXPECT_FALSE(fs::exists(run.Path("g2.txt")));
  }
}

// ---------------------------------------------------------------- password

// The right password extracts the encrypted entry; a wrong one gives the
// CRC error of an encrypted file and Close mode; Cancel ends the run without
// writing the entry or the ones after it.
TEST(Password, RightWrongCancelled) {
  struct Case {
    const char* name;
    const char* typed;  // null: Cancel
  } cases[] = {{"password-right", "sesame"}, {"password-wrong", "wrong"}, {"password-cancel", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string typed = c.typed ? c.typed : "";
    Item secret = e2e::File("secret.txt", "the treasure\n");
    secret.password = "sesame";
    ModuleRun run(c.name, e2e::Archive({secret, e2e::File("plain.txt", "plain\n")}));
    run.StartAndWait();
    W().Press(kStart, IDOK_);
    ASSERT_TRUE(WaitText(kPassword, 102, "secret.txt"));
    if (typed == "sesame") W().Shot(kPassword, "password_dialog");
    if (c.typed) {
      W().SetText(kPassword, 101, c.typed);
      W().Press(kPassword, IDOK_);
    } else {
      W().Press(kPassword, IDCANCEL_);
    }
    if (typed == "wrong") {
      ASSERT_TRUE(W().WaitWindow(kError));
      W().Press(kError, IDOK_);
      ASSERT_TRUE(W().WaitGone(kError));
      EXPECT_EQ(W().List(kStart), (std::vector<std::string>{"Extracting secret.txt",
                                                             "! CRC failed in the encrypted file secret.txt (wrong password ?)",
                                                             "Extracting plain.txt"}));
      W().Press(kStart, IDOK_);
    }
    run.ExpectExit();
    if (typed == "sesame") {
      EXPECT_EQ(ReadText(run.Path("secret.txt")), "the treasure\n");
    } else {
      EXPECT_FALSE(fs::exists(run.Path("secret.txt")));
    }
    EXPECT_EQ(fs::exists(run.Path("plain.txt")), c.typed != nullptr);
  }
}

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

// ---------------------------------------------------------------- volumes

// A set of three volumes beside the module (setup.exe, setup.k00,
// setup.k01) with an entry split across all of them.
TEST(Volumes, SetBesideTheModule) {
  ArchiveWriter v[3];
  v[0].BeginArchive({}, nullptr);
  v[1].BeginArchive();
  v[2].BeginArchive();
  ByteVector big = e2e::Text(150000, 9);
  v[0].AddStored(Named("first.txt"), Bytes("first\n"));
  e2e::AddSplitEntry({&v[0], &v[1], &v[2]}, Named("split.txt"), e2e::Pack(big, true), {3000, 9000});
  v[2].AddStored(Named("last.txt"), Bytes("last\n"));
  ModuleRun run("volumes", v[0].bytes());
  v[1].Save(run.Path("setup.k00"));
  v[2].Save(run.Path("setup.k01"));
  run.StartAndWait();
  W().Press(kStart, IDOK_);
  run.ExpectExit();
  EXPECT_EQ(ReadText(run.Path("first.txt")), "first\n");
  EXPECT_EQ(ReadBytes(run.Path("split.txt")), big);
  EXPECT_EQ(ReadText(run.Path("last.txt")), "last\n");
}

// ---------------------------------------------------------------- safe names

// Names Windows would not take as plain files in the destination (devices,
// streams, trailing dots and blanks) and names that leave it are refused
// with an error line each; the others are extracted.
TEST(SafeNames, RefusedWithErrorLines) {
  std::vector<std::string> refused = {"CON", "aux.txt", "lpt1", "data.txt:hidden", "trail.", "blank ",
                                      "dir\\NUL\\x.txt", "..\\..\\escape.txt",
                                      "a folder with a name long enough to need the horizontal scroll bar\\com3.log"};
  std::vector<Item> items;
  for (const auto& name : refused) items.push_back(e2e::File(name, "x"));
  items.push_back(e2e::File("ok.txt", "fine\n"));
  ModuleRun run("safe-names", e2e::Archive(items));
  run.StartAndWait();
  W().Press(kStart, IDOK_);
  ASSERT_TRUE(W().WaitWindow(kError));
  W().Press(kError, IDOK_);
  ASSERT_TRUE(W().WaitGone(kError));
  std::vector<std::string> lines = W().List(kStart);
  for (const auto& name : refused) {
    std::string expected = "! Cannot create " + (name == "..\\..\\escape.txt" ? std::string("..\\escape.txt") : name);
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  }
  EXPECT_NE(W().Style(kStart, kMessages) & kHorizontalScrollBar, 0u) << "no scroll bar for the long line";
  W().Shot(kStart, "safe_names");
  W().Press(kStart, IDOK_);
  run.ExpectExit();
  EXPECT_EQ(ReadText(run.Path("ok.txt")), "fine\n");
  std::set<std::string> tree = Tree(run.Folder());
  tree.erase("dir");  // made on the way to dir\NUL, which was refused
  tree.erase("a folder with a name long enough to need the horizontal scroll bar");
  EXPECT_EQ(tree, (std::set<std::string>{"setup.exe", "ok.txt"}));
  EXPECT_FALSE(fs::exists(W().Root() + "/cases/escape.txt"));
}

// ---------------------------------------------------------------- screen DPI

// The module declares that it draws for each monitor's DPI and takes long
// paths, and its dialogs grow with the DPI, as dialog units and the dialog
// font make them: 150 % and 200 % of their size at 96 DPI, within a tenth
// (dialog units follow the font's average character, which does not grow
// exactly with it, and the frame does not grow).  The pictures
// (start_dialog_96, _144, _192) show them crisp at each size.
TEST(ScreenDpi, DialogsGrowWithTheDpi) {
  ByteVector module = ReadBytes(W().ModuleExe());
  std::string bytes(module.begin(), module.end());
  for (const char* setting : {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>",
                              "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
                              "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"})
    EXPECT_NE(bytes.find(setting), std::string::npos) << "the manifest lacks " << setting;

  std::map<int, std::pair<int, int>> sizes;
  for (int dpi : {96, 144, 192}) {
    W().SetDpi(dpi);
    ModuleRun run("dpi" + std::to_string(dpi), e2e::Archive({e2e::File("a.txt", "alpha\n")}));
    run.StartAndWait();
    auto rect = W().Poke({"rect", kStart});
    ASSERT_FALSE(rect.empty());
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(rect[0].c_str(), "%d %d %d %d", &x, &y, &w, &h), 4) << rect[0];
    sizes[dpi] = {w, h};
    W().Shot(kStart, "start_dialog_" + std::to_string(dpi));
    W().Press(kStart, IDCANCEL_);
    run.ExpectExit();
  }
  W().SetDpi(96);
  for (int dpi : {144, 192}) {
    double scale = dpi / 96.0;
    EXPECT_NEAR(sizes[dpi].first, sizes[96].first * scale, sizes[96].first * scale / 10) << dpi << " DPI";
    EXPECT_NEAR(sizes[dpi].second, sizes[96].second * scale, sizes[96].second * scale / 10) << dpi << " DPI";
  }
  std::printf("start dialog at 96, 144 and 192 DPI: %dx%d, %dx%d, %dx%d pixels\n", sizes[96].first, sizes[96].second,
              sizes[144].first, sizes[144].second, sizes[192].first, sizes[192].second);
}

std::string wanted;  // --flavour=32 or --flavour=64

class WineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    W().Start(wanted);
    std::printf("Wine tests: %s module; screenshots in %s\n", W().Flavour().c_str(), W().Artifacts().c_str());
  }
  void TearDown() override { W().Stop(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--flavour=", 0) == 0) wanted = argv[i] + 10;
  std::string missing = wine::MissingPrerequisite(wanted);
  if (!missing.empty()) {
    std::printf("Wine tests skipped: %s\n", missing.c_str());
    return 77;
  }
  ::testing::AddGlobalTestEnvironment(new WineEnvironment);
  return RUN_ALL_TESTS();
}
