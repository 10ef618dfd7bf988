// The reporting services: texts come from the one string table through a
// ring of eight buffers; the first line after the help texts clears the
// list; lines are cut at 1024 bytes; error lines are prefixed and counted;
// the fatal stop shows its line, releases every slot, turns Extract into
// Close, waits for the exit request and ends the process with code 0.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sfx/services/services.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/module_state.h"
#include "tests/support/ui_recorder.h"

namespace {

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { kt::ResetModule(); }
  void TearDown() override { kt::ResetModule(); }
};

TEST_F(ServicesTest, LoadTextGivesTheTableTexts) {
  struct Case {
    int id;
    const char* text;
  } cases[] = {
      {kTextSelectDestinationFolder, "Select destination folder"},
      {kTextExtracting, "Extracting %s"},
      {kTextFileHeaderBroken, "File \"%s\" header broken"},
      {kTextCrcFailedWrongPassword, "CRC failed in the encrypted file %s (wrong password ?)"},
      {kTextInsertDiskWithNextVolume, "Cannot find the next volume.\nInsert disk with %s"},
      {kTextClose, "Close"},
      {kTextHelpPressExtract, "   Press \"Extract\" button to start extraction."},
      {kTextHelpCreatedAutomatically, "created automatically before extraction."},
      // Ids without a text (the help's empty lines among them) give an
      // empty one.
      {115, ""},
      {151, ""},
      {155, ""},
      {0, ""},
      {99, ""},
      {158, ""},
  };
  // Each text is compared right after its call, while the returned buffer still holds it.
  for (const Case& c : cases) EXPECT_STREQ(LoadText(c.id), c.text) << c.id;
}

// The first call takes one slot and seven more calls fill the remaining seven; the ninth call
// reuses the first slot, so its pointer equals first and "Close" is overwritten with "Next
// volume".
TEST_F(ServicesTest, NinthLoadTextOverwritesTheFirst) {
  const char* first = LoadText(kTextClose);
  const char* held[7];
  for (int i = 0; i < 7; i++) held[i] = LoadText(kTextError);
  EXPECT_STREQ(first, "Close");  // still valid after seven further calls
  const char* ninth = LoadText(kTextNextVolume);
  EXPECT_EQ(ninth, first);
  EXPECT_STREQ(first, "Next volume");
  for (int i = 0; i < 7; i++) EXPECT_NE(held[i], first);
}

// Two clears are expected: one with the help line and one with "one 1" once ListStarted is back at
// 0; "two x" finds ListStarted at 1 and is appended.
TEST_F(ServicesTest, FirstLineClearsTheListOnce) {
  ShowLine("%s", "help");
  ListStarted = 0;  // what the start dialog does after the help texts
  ShowLine("one %d", 1);
  ShowLine("two %s", "x");
  EXPECT_EQ(kt::UiCount(kt::UiOp::ListClear), 2);
  EXPECT_EQ(kt::UiListLines(), (std::vector<std::string>{"one 1", "two x"}));
  EXPECT_EQ(ListStarted, 1);
}

// The cut keeps kLineSize - 1 characters plus the terminator: "Extracting " is 11 characters, 11 +
// (kLineSize - 12) = kLineSize - 1; the "! " prefix and "Cannot create " make 16, 16 + (kLineSize
// - 17) = kLineSize - 1, so the prefix counts toward the limit.
TEST_F(ServicesTest, LinesAreCutAtTheLineSizeWithTheTerminator) {
  std::string name(kLineSize + 500, 'n');
  ShowLine("Extracting %s", name.c_str());
  ShowError("Cannot create %s", name.c_str());
  std::vector<std::string> lines = kt::UiListLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Extracting " + std::string(kLineSize - 12, 'n'));
  EXPECT_EQ(lines[1], "! Cannot create " + std::string(kLineSize - 17, 'n'));
}

// Even an empty message gets the "! " prefix and is counted, while ShowLine leaves the count
// alone.
TEST_F(ServicesTest, ShowErrorPrefixesAndCounts) {
  ShowError(LoadText(kTextCrcFailed), "a.txt");
  ShowError("%s", "");
  EXPECT_EQ(kt::UiListLines(), (std::vector<std::string>{"! CRC failed in a.txt", "! "}));
  EXPECT_EQ(Sfx.ErrorCount, 2);
  ShowLine("plain");
  EXPECT_EQ(Sfx.ErrorCount, 2);
}

// kt::Sys gives the name with the system separator, shown here as '/'; a second argument of 0
// shows "Extracting" and 1 shows "Skipping"; each call pumps once and returns 1 until a stop is
// set.
TEST_F(ServicesTest, ShowFileActionShowsPumpsAndReportsTheStop) {
  EXPECT_EQ(ShowFileAction(kt::Sys("a\\b.txt").c_str(), 0), 1);
  EXPECT_EQ(ShowFileAction("c.txt", 1), 1);
  EXPECT_EQ(kt::UiPumpCount(), 2);
  // The user presses Cancel while the next line is shown.
  kt::UiSetPumpHook([](int) { Sfx.StopState = 1; });
  // The line is still shown before the pump sets the stop, and then the call returns 0.
  EXPECT_EQ(ShowFileAction("d.txt", 0), 0);
  EXPECT_EQ(kt::UiListLines(), (std::vector<std::string>{"Extracting a/b.txt", "Skipping c.txt", "Extracting d.txt"}));
}

// The password is zeroed under all four flag values, including 0; ReleaseFiles closes both files
// and deletes the output but keeps the archive; ReleaseFree frees both buffers and nulls their
// pointers.
TEST_F(ServicesTest, ReleaseResourcesByFlags) {
  kt::TempDir dir;
  std::string archive = dir / "a.kel", output = dir / "out.txt";
  kt::WriteFileBytes(archive, kt::BytesOf("archive"));
  struct Case {
    int flags;
    bool filesGone, buffersGone;
  } cases[] = {{0, false, false}, {ReleaseFree, false, true}, {ReleaseFiles, true, false},
               {ReleaseFree | ReleaseFiles, true, true}};
  for (const Case& c : cases) {
    strcpy(ArchivePassword, "secret");
    ArchiveFile = FileOpen(archive.c_str(), "rb");
    OutputFile = FileOpen(output.c_str(), "w+b");
    strcpy(OutputName, output.c_str());
    UnpackWindow = static_cast<uint8_t*>(MemAlloc(0x100000));
    TempBuffer = static_cast<uint8_t*>(MemAlloc(32768));
    ASSERT_TRUE(ArchiveFile && OutputFile && UnpackWindow && TempBuffer);
    ReleaseResources(c.flags);
    char zeros[kPasswordSize] = {};
    EXPECT_EQ(memcmp(ArchivePassword, zeros, kPasswordSize), 0) << c.flags;
    EXPECT_EQ(ArchiveFile == nullptr, c.filesGone) << c.flags;
    EXPECT_EQ(OutputFile == nullptr, c.filesGone) << c.flags;
    EXPECT_EQ(kt::FileExists(output), !c.filesGone) << c.flags;
    EXPECT_TRUE(kt::FileExists(archive)) << c.flags;
    EXPECT_EQ(UnpackWindow == nullptr, c.buffersGone) << c.flags;
    EXPECT_EQ(TempBuffer == nullptr, c.buffersGone) << c.flags;
    // The reset releases whatever the case kept, so the next case starts empty.
    kt::ResetModule();
  }
}

// The fatal stop in a child process: the pump hook plays the user, who
// reads the lines and presses Close on the third message.
void CloseOnThirdPump(int number) {
  // The check runs at the third pump, after the stop has released everything; StopState 2 then
  // ends its wait.
  if (number != 3) return;
  char zeros[kPasswordSize] = {};
  bool released = memcmp(ArchivePassword, zeros, kPasswordSize) == 0 && ArchiveFile == nullptr &&
                  OutputFile == nullptr && OutputName[0] == 0 && UnpackWindow == nullptr && TempBuffer == nullptr;
  kt::UiNote(std::string("released ") + (released ? "yes" : "no"));
  // At that point Fatal is 1 and Extracting has been set back to 0.
  kt::UiNote("fatal " + std::to_string(Sfx.Fatal) + " extracting " + std::to_string(Sfx.Extracting));
  Sfx.StopState = 2;
}

// In all four cases the partial output is deleted, item 1 reads "Close", the main window is shown
// once and exactly three pumps occur; NoMessage shows no line.
TEST_F(ServicesTest, FatalStopReleasesShowsCloseAndWaitsForTheExit) {
  struct Case {
    FatalKind kind;
    const char* line;  // null: no line
  } cases[] = {{NoMessage, nullptr},
               {WriteFailed, "! Write error. Probably the disk is full"},
               {CloseFailed, "! File close error"},
               {NoMemory, "! Not enough memory"}};
  for (const Case& c : cases) {
    kt::ResetModule();
    kt::TempDir dir;
    std::string output = dir / "partial.bin";
    // FatalStop does not return, so each case runs in its own child with a fresh temporary folder.
    kt::ChildResult result = kt::RunInChild([&] {
      Sfx.Extracting = 1;
      strcpy(ArchivePassword, "secret");
      OutputFile = FileOpen(output.c_str(), "w+b");
      FileWrite(OutputFile, "half", 4);
      strcpy(OutputName, output.c_str());
      UnpackWindow = static_cast<uint8_t*>(MemAlloc(0x100000));
      kt::UiSetPumpHook(CloseOnThirdPump);
      FatalStop(c.kind);
    });
    EXPECT_TRUE(result.EndedProcess(2)) << c.kind << ": " << result.Describe();
    std::vector<std::string> lines = kt::UiListLines();
    if (c.line != nullptr) {
      EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.kind;
    } else {
      EXPECT_TRUE(lines.empty()) << c.kind;
    }
    EXPECT_FALSE(kt::FileExists(output)) << c.kind;
    EXPECT_EQ(kt::UiItemText(1), "Close") << c.kind;
    EXPECT_EQ(kt::UiCount(kt::UiOp::ShowMainWindow), 1) << c.kind;
    EXPECT_EQ(kt::UiPumpCount(), 3) << c.kind;
    EXPECT_EQ(kt::UiNotes(), (std::vector<std::string>{"released yes", "fatal 1 extracting 0"})) << c.kind;
  }
}

// With StopState already 2 before the stop, there is no pump; "Cancelled" is shown, item 1 still
// becomes "Close", and the end code is 3 instead of 2.
TEST_F(ServicesTest, FatalStopAfterTheExitRequestEndsAtOnce) {
  kt::ChildResult result = kt::RunInChild([] {
    Sfx.StopState = 2;
    FatalStop(NoMessage);
  });
  EXPECT_TRUE(result.EndedProcess(3)) << result.Describe();  // cancelled
  EXPECT_EQ(kt::UiPumpCount(), 0);
  EXPECT_EQ(kt::UiListLines(), std::vector<std::string>{"Cancelled"});
  EXPECT_EQ(kt::UiItemText(1), "Close");
}

}  // namespace
