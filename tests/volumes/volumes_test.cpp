// Volume names follow the naming table row by row; the first volume gets
// its extension; drives come from a leading letter or the current folder.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "sfx/walk/archive_walk.h"
#include "sfx/services/services.h"
#include "sfx/walk/volumes.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/ui_recorder.h"

namespace {

std::string Next(const char* name) {
  strcpy(Archive.volumeName, name);
  NextVolumeName();
  return Archive.volumeName;
}

TEST(VolumeNames, NamingTable) {
  const char* table[][2] = {
      {"x.exe", "x.k00"}, {"x.EXE", "x.k00"}, {"x.kel", "x.k00"}, {"x.", "x.k00"},     {"x.k00", "x.k01"},
      {"x.k09", "x.k10"}, {"x.k99", "x.l00"}, {"x.999", "x.A00"}, {"x.a1", "x.a00"},   {"x.abcd", "x.a00"},
      {"x.k123", "x.k133"}, {"C:\\dir.old\\setup.kel", "C:\\dir.old\\setup.k00"},
      // A name without an extension (a module on this system may have none);
      // the '.' of a folder is no extension.
      {"x", "x.k00"}, {"dir.d\\setup", "dir.d\\setup.k00"},
  };
  for (auto& row : table) EXPECT_EQ(Next(kt::Sys(row[0]).c_str()), kt::Sys(row[1])) << row[0];
}

TEST(VolumeNames, SelfExtractorSequence) {
  strcpy(Archive.volumeName, "x.exe");
  std::vector<std::string> names;
  for (int i = 0; i < 102; i++) {
    NextVolumeName();
    names.push_back(Archive.volumeName);
  }
  EXPECT_EQ(names[0], "x.k00");
  EXPECT_EQ(names[1], "x.k01");
  EXPECT_EQ(names[99], "x.k99");
  EXPECT_EQ(names[100], "x.l00");
  EXPECT_EQ(names[101], "x.l01");
}

TEST(VolumeNames, FirstVolume) {
  kt::TempDir dir;
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  strcpy(Archive.volumeName, kt::Sys("C:\\dir.old\\setup").c_str());
  PrepareFirstVolume();
  EXPECT_EQ(std::string(Archive.volumeName), kt::Sys("C:\\dir.old\\setup.kel"));
  EXPECT_EQ(Archive.driveIndex, 2);
  // A file of the plain name is the module itself: it keeps its name.
  kt::WriteFileBytes(dir / "setup", kt::BytesOf("x"));
  strcpy(Archive.volumeName, "setup");
  PrepareFirstVolume();
  EXPECT_STREQ(Archive.volumeName, "setup");
  strcpy(Archive.volumeName, "a.exe");
  PrepareFirstVolume();
  EXPECT_STREQ(Archive.volumeName, "a.exe");
  // No drive letters here: the current folder gives none either.
  EXPECT_EQ(Archive.driveIndex, -1);
  ASSERT_EQ(chdir(here), 0);
}

TEST(VolumeNames, Drives) {
  EXPECT_EQ(DriveIndexOfPath("a:\\x"), 0);
  EXPECT_EQ(DriveIndexOfPath("Z:"), 25);
  EXPECT_EQ(DriveIndexOfPath("\\\\server\\x"), -1);
  EXPECT_EQ(DriveIndexOfPath("1:x"), -1);
  EXPECT_EQ(DriveIndexOfPath("C"), -1);
  EXPECT_EQ(CurrentDriveIndex(), -1);
  EXPECT_EQ(IsRemovableDrive(0), 0);
}

}  // namespace

namespace {

// The disk prompt names the whole volume path; OK returns, Cancel ends the
// program through the fatal stop.
TEST(VolumeNames, DiskPrompt) {
  kt::UiReset();
  Sfx = SfxState{};
  std::string longName = "A:\\" + std::string(240, 'd') + "\\setup.k07";
  strcpy(Archive.volumeName, longName.c_str());
  kt::UiQueueMessageBoxAnswer(PLAT_IDOK);
  PromptForDisk();
  std::vector<kt::UiCall> calls = kt::UiCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "Cannot find the next volume.\nInsert disk with " + longName);
  EXPECT_EQ(calls[0].caption, "Next volume");
  EXPECT_EQ(calls[0].id, PLAT_BOX_OKCANCEL_INFO);

  kt::UiReset();
  kt::UiQueueMessageBoxAnswer(PLAT_IDCANCEL);
  kt::UiSetPumpHook([](int) {
    if (Sfx.Fatal) Sfx.StopState = 2;
  });
  kt::ChildResult r = kt::RunInChild(PromptForDisk);
  EXPECT_TRUE(r.EndedProcess(2)) << r.Describe();
  EXPECT_EQ(kt::UiCount(kt::UiOp::ShowMainWindow), 1);
  EXPECT_TRUE(kt::UiListLines().empty());
}

}  // namespace
