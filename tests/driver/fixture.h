// A fresh module state, a private current folder and the recording user
// interface for the comment reader, the start dialog and the driver.
#pragma once
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sfx/walk/archive_walk.h"
#include "sfx/front/dialogs.h"
#include "sfx/front/front.h"
#include "kelpak/write/writer.h"
#include "sfx/services/services.h"
#include "tests/support/files.h"
#include "tests/support/prompt_answers.h"
#include "tests/support/ui_recorder.h"

inline FileEntry NamedEntry(const std::string& name) {
  FileEntry e;
  e.name = name;
  return e;
}

class Module : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    start_ = here;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    // The running module's path is absolute, as the system gives it.
    strcpy(ModulePath, (dir_ / "module.exe").c_str());
  }
  // A fresh module state, for each run within a test.
  void Reset() {
    Sfx = SfxState{};
    Archive = ArchiveState{};  // as in a new process: the walk's end test reads its last value
    YesToAll = 0;
    ListStarted = 0;
    SetupCommand[0] = 0;
    TempModeActive = 0;
    TempFolder[0] = 0;
    TempFolderEntered = 0;
    Switches = SwitchState{};
    RunEnd = RunOk;
    FilesDone = 0;
    BytesDone = 0;
    TargetFolder[0] = 0;
    kt::UiReset();
    kt::PromptsReset();
  }
  void TearDown() override { ASSERT_EQ(chdir(start_.c_str()), 0); }
  // The archive becomes the running module.
  void Install(const ByteVector& bytes) { kt::WriteFileBytes(dir_ / "module.exe", bytes); }
  std::string Read(const std::string& name) {
    kt::Bytes b = kt::ReadFileBytes(dir_ / name);
    return std::string(b.begin(), b.end());
  }
  static ByteVector Bytes(const std::string& s) { return ByteVector(s.begin(), s.end()); }
  kt::TempDir dir_;
  std::string start_;
};
