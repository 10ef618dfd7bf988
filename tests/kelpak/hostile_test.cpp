// kelpak against a hostile destination, hostile names and its own inputs
// and outputs: nothing written through a link, nothing lost on overwrite,
// nothing forged on the screen, no input replaced by an output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pack/writer.h"

#include "kp.h"

namespace {

// An archive of in/out/f1.txt and in/a.txt, made from a tree of real files.
std::string MakeTwoFiles(const kp::TempDir& tmp) {
  kp::MakeDirs(tmp / "src/out");
  kp::WriteFile(tmp / "src/out/f1.txt", "entry one");
  kp::WriteFile(tmp / "src/a.txt", "entry a");
  kp::RunResult r = kp::Kelpak({"a", "../ar.kel", "out", "a.txt"}, tmp / "src");
  EXPECT_EQ(r.code, 0) << r.err;
  return tmp / "ar.kel";
}

TEST(HostileDestination, ExtractWritesThroughNoLink) {
  kp::TempDir tmp;
  std::string archive = MakeTwoFiles(tmp);
  kp::MakeDirs(tmp / "elsewhere");
  kp::WriteFile(tmp / "elsewhere/target.txt", "outside");
  kp::MakeDirs(tmp / "dest");
  ASSERT_EQ(symlink((tmp / "elsewhere").c_str(), (tmp / "dest/out").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "elsewhere/target.txt").c_str(), (tmp / "dest/a.txt").c_str()), 0);
  kp::RunResult r = kp::Kelpak({"x", "-y", "-o", "dest", archive}, tmp.path());
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("! Cannot create out/f1.txt"), std::string::npos) << r.out;
  EXPECT_FALSE(kp::Exists(tmp / "elsewhere/f1.txt"));
  EXPECT_EQ(kp::ReadFile(tmp / "elsewhere/target.txt"), "outside");
  struct stat st;
  ASSERT_EQ(lstat((tmp / "dest/a.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(kp::ReadFile(tmp / "dest/a.txt"), "entry a");
}

TEST(HostileDestination, AFailingEntryLeavesTheFileItWouldReplace) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "src");
  kp::WriteFile(tmp / "src/a.txt", kp::Pseudo(20000, 3));
  ASSERT_EQ(kp::Kelpak({"a", "../ar.kel", "a.txt"}, tmp / "src").code, 0);
  std::string bytes = kp::ReadFile(tmp / "ar.kel");
  bytes[bytes.size() - 200] ^= 0x5A;
  kp::WriteFile(tmp / "bad.kel", bytes);
  kp::MakeDirs(tmp / "dest");
  kp::WriteFile(tmp / "dest/a.txt", "mine");
  kp::RunResult r = kp::Kelpak({"x", "-y", "-o", "dest", "bad.kel"}, tmp.path());
  EXPECT_NE(r.code, 0) << r.out;
  EXPECT_EQ(kp::ReadFile(tmp / "dest/a.txt"), "mine");
  EXPECT_EQ(kp::ListFiles(tmp / "dest"), std::vector<std::string>{"a.txt"});
  // The whole archive replaces it.
  r = kp::Kelpak({"x", "-y", "-o", "dest", "ar.kel"}, tmp.path());
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(kp::ReadFile(tmp / "dest/a.txt"), kp::Pseudo(20000, 3));
  EXPECT_EQ(kp::ListFiles(tmp / "dest"), std::vector<std::string>{"a.txt"});
}

bool Printable(const std::string& text) {
  for (char c : text)
    if ((uint8_t(c) < 0x20 && c != '\n') || c == 0x7f) return false;
  return true;
}

TEST(HostileNames, ListTestAndExtractShowControlCharactersEscaped) {
  kp::TempDir tmp;
  ArchiveWriter w;
  w.BeginArchive();
  FileEntry e;
  e.name = "evil\x1b]0;owned\x07\x1b[2K\rinnocent.txt";
  w.AddStored(e, {'x'});
  e.name = "a.txt\nExtracting ok.txt";
  w.AddStored(e, {'y'});
  const ByteVector& bytes = w.bytes();
  kp::WriteFile(tmp / "forged.kel", std::string(bytes.begin(), bytes.end()));
  for (const char* command : {"l", "t", "x"}) {
    SCOPED_TRACE(command);
    kp::RunResult r = kp::Kelpak({command, "-o", "dest", "forged.kel"}, tmp.path());
    if (command[0] != 'x') r = kp::Kelpak({command, "forged.kel"}, tmp.path());
    EXPECT_TRUE(Printable(r.out)) << r.out;
    EXPECT_TRUE(Printable(r.err)) << r.err;
    EXPECT_NE(r.out.find("evil^[]0;owned^G^[[2K^Minnocent.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("a.txt^JExtracting ok.txt"), std::string::npos) << r.out;
  }
  // Neither name reaches the disk.
  EXPECT_EQ(kp::ListFiles(tmp / "dest"), std::vector<std::string>{});
}

}  // namespace
