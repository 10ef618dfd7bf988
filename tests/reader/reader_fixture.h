// A fixture for the reader tests: writes archive bytes to a file, opens it
// as ArchiveFile and reports what the message list got.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sfx/walk/archive_walk.h"
#include "kelpak/write/writer.h"
#include "sfx/services/services.h"
#include "tests/support/files.h"
#include "tests/support/module_state.h"
#include "tests/support/ui_recorder.h"

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kt::ResetModule();
    ResetRun();
  }
  void TearDown() override { kt::ResetModule(); }

  // Writes bytes to a new file and opens it as the archive (position 0).
  void Open(const ByteVector& bytes) {
    if (ArchiveFile != nullptr) FileClose(ArchiveFile);
    path_ = dir_ / ("archive" + std::to_string(++files_) + ".kel");
    kt::WriteFileBytes(path_, bytes);
    ArchiveFile = FileOpenSequential(path_.c_str());
    ASSERT_NE(ArchiveFile, nullptr);
  }
  uint32_t Position() const { return FileTell(ArchiveFile); }
  std::vector<std::string> Lines() const { return kt::UiListLines(); }
  const std::string& path() const { return path_; }

  kt::TempDir dir_;
  std::string path_;
  int files_ = 0;
};
