// A fresh front-end state and a private current folder for each test.
#pragma once
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "sfx/front/dialogs.h"
#include "sfx/services/services.h"
#include "tests/support/files.h"
#include "tests/support/prompt_answers.h"
#include "tests/support/ui_recorder.h"

// Each test starts from fresh front-end globals and empty recordings of the dialogs and prompts,
// and runs with dir_ as the current folder, so the relative names that tests pass land inside the
// temporary folder.
class InFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    Sfx = SfxState{};
    YesToAll = 0;
    ThousandsSeparator[0] = 0;
    kt::UiReset();
    kt::PromptsReset();
    // The starting folder is saved before the chdir so that TearDown can return to it; later tests
    // would otherwise run inside a folder that has been removed.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    start_ = here;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(start_.c_str()), 0); }
  void Write(const std::string& name, const std::string& text) { kt::WriteFileBytes(dir_ / name, kt::BytesOf(text)); }
  std::string Read(const std::string& name) {
    kt::Bytes b = kt::ReadFileBytes(dir_ / name);
    return std::string(b.begin(), b.end());
  }
  // Built with the fixture, before SetUp runs, so its path already exists when SetUp changes into
  // it.
  kt::TempDir dir_;
  std::string start_;
};
