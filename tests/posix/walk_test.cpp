// Names below the destination are reached folder by folder, never through
// a link: a folder that someone swaps for a link to elsewhere while files
// come out receives nothing more, whatever the operation, and nothing
// outside changes.  The layer's calls are made as the extraction makes
// them, with the destination as the current folder, and the folder is
// swapped between two calls (as another user could at any moment).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "sfx/platform/platform.h"
#include "tests/support/files.h"

namespace {

class Walk : public ::testing::Test {
 protected:
  void SetUp() override {
    char base[] = "/tmp/kel-walk-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    base_ = base;
    ASSERT_EQ(mkdir((base_ + "/dest").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base_ + "/outside").c_str(), 0755), 0);
    kt::WriteFileBytes(base_ + "/outside/victim", kt::BytesOf("keep"));
    ASSERT_EQ(chmod((base_ + "/outside/victim").c_str(), 0600), 0);
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_TRUE(PlatSetCurrentDirectory((base_ + "/dest").c_str()));
  }
  void TearDown() override {
    ASSERT_EQ(chdir(previous_), 0);
    std::string cleanup = "rm -rf " + base_;
    EXPECT_EQ(system(cleanup.c_str()), 0);
  }
  // The folder d of the destination, checked and used, then swapped for a
  // link to the folder outside.
  void SwapFolderForLink() {
    std::string d = base_ + "/dest/d";
    ASSERT_EQ(rename(d.c_str(), (d + ".old").c_str()), 0);
    ASSERT_EQ(symlink((base_ + "/outside").c_str(), d.c_str()), 0);
  }
  // Everything outside is as it was: one file, unchanged.
  void OutsideUntouched() {
    EXPECT_EQ(kt::ReadFileBytes(base_ + "/outside/victim"), kt::BytesOf("keep"));
    struct stat st;
    ASSERT_EQ(stat((base_ + "/outside/victim").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(base_ + "/outside")) {
      (void)entry;
      count++;
    }
    EXPECT_EQ(count, 1);
  }
  std::string base_;
  char previous_[4096];
};

TEST_F(Walk, AFolderSwappedForALinkReceivesNothingMore) {
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"a new file", [] {
         FileRef f = PlatCreateNew("d/new.txt");
         if (f != nullptr) {
           PlatWrite(f, "x", 1);
           PlatClose(f);
         }
       }},
      {"a file truncated", [] {
         FileRef f = PlatOpenWrite("d/victim");
         if (f != nullptr) PlatClose(f);
       }},
      {"a folder", [] { PlatCreateDirectory("d/sub"); }},
      {"a link", [] { PlatCreateLink("/etc", "d/link"); }},
      {"permissions", [] { PlatSetPermissions("d/victim", 0777); }},
      {"attributes", [] { PlatSetAttributes("d/victim", 0x01); }},
      {"a delete", [] { PlatDeleteFile("d/victim"); }},
      {"a replace", [] {
         FileRef f = PlatCreateNew("mine.tmp");
         if (f != nullptr) PlatClose(f);
         PlatReplaceFile("mine.tmp", "d/victim");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A file in d first: d is walked, and kept open as the folder of the
    // names that follow.
    ASSERT_EQ(mkdir((base_ + "/dest/d").c_str(), 0755), 0);
    FileRef first = PlatCreateNew("d/first.txt");
    ASSERT_NE(first, nullptr);
    PlatClose(first);
    SwapFolderForLink();
    c.call();
    OutsideUntouched();
    // A fresh walk, as after a change of folder, refuses the link itself.
    ASSERT_TRUE(PlatSetCurrentDirectory((base_ + "/dest").c_str()));
    c.call();
    OutsideUntouched();
    std::string reset = "rm -rf " + base_ + "/dest/d " + base_ + "/dest/d.old " + base_ + "/dest/mine.tmp";
    ASSERT_EQ(system(reset.c_str()), 0);
    ASSERT_TRUE(PlatSetCurrentDirectory((base_ + "/dest").c_str()));
  }
}

// A link whose text stays below its own folder is a way like a folder; one
// that climbs out or is absolute is not followed.
TEST_F(Walk, OnlyLinksThatStayBelowAreFollowed) {
  ASSERT_EQ(mkdir((base_ + "/dest/real").c_str(), 0755), 0);
  ASSERT_EQ(symlink("real", (base_ + "/dest/in").c_str()), 0);
  ASSERT_EQ(symlink("../outside", (base_ + "/dest/up").c_str()), 0);
  ASSERT_EQ(symlink((base_ + "/outside").c_str(), (base_ + "/dest/abs").c_str()), 0);
  ASSERT_EQ(symlink("loop", (base_ + "/dest/loop").c_str()), 0);
  FileRef in = PlatCreateNew("in/x.txt");
  ASSERT_NE(in, nullptr);
  PlatClose(in);
  EXPECT_TRUE(kt::FileExists(base_ + "/dest/real/x.txt"));
  for (const char* name : {"up/x.txt", "abs/x.txt", "loop/x.txt"}) {
    EXPECT_EQ(PlatCreateNew(name), nullptr) << name;
    EXPECT_EQ(PlatCreateDirectory((std::string(name) + ".d").c_str()), PLAT_CREATE_FAILED) << name;
  }
  OutsideUntouched();
}

}  // namespace
