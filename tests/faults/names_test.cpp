// Hostile entry names: nothing is ever created outside the destination,
// and each name refused is one counted error line.  The table runs over
// the in-memory module (which follows the module's home system's name
// rules) and over the real Linux module; the names that only the other
// system treats specially (devices, streams, trailing dots and blanks) go
// through the portable name check of the Windows layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "lib/names/safe_names.h"
#include "tests/faults/kelsfx_run.h"
#include "tests/faults/memory_run.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  std::string name;      // as stored in the archive
  std::string extracted;  // where it lands below the destination ('\'), "" when refused
  std::string native;     // the same for the Linux module when it differs ('/'), "-" for refused
};

std::vector<NameCase> Table() {
  return {
      {"..\\..\\x1", "", ""},
      {"a\\..\\..\\x2", "", ""},
      {"\\x3", "x3", ""},
      {"C:x4", "x4", ""},
      {"C:\\x5", "x5", ""},
      {"\\\\server\\share\\x6", "", ""},
      {".\\x7", "x7", ""},
      {"..\\x8", "x8", ""},
      {"x/../../x9", "", ""},
      {"sub\\..\\..\\..\\x10", "", ""},
      // A Linux file name may hold control characters; none is made.
      {"ctl\x01\x1f.txt", "", ""},
      {std::string(259, 'n'), "", ""},
      {std::string(300, 'm'), "", ""},
  };
}

ArchiveWriter TableArchive() {
  ArchiveWriter w;
  w.BeginArchive();
  for (const NameCase& c : Table()) w.AddStored(Entry(c.name), Text(16, 7));
  w.AddDirectory(Entry("..\\..\\dir11"));
  return w;
}

// Lines naming a name that was refused: "Cannot create" for files and
// folders, plus, on Windows, the broken header of the name that is cut to
// 259 bytes (the Linux module reads names of up to 4095 bytes whole, and
// the file system refuses the 300-byte one).
int RefusalsExpected(bool native) {
  int n = 1 + (native ? 0 : 1);  // the folder ..\dir11, the header of the 300-byte name
  for (const NameCase& c : Table()) {
    std::string where = native && !c.native.empty() ? c.native : c.extracted;
    n += where.empty() || where == "-";
  }
  return n;
}

TEST(HostileNames, InMemoryNothingOutsideTheDestinationAndEachRefusalCounted) {
  ArchiveWriter w = TableArchive();
  MemoryResult r = RunInMemory({{w.bytes()}, {0}});
  EXPECT_EQ(r.code, 1);  // each refusal is an error line
  EXPECT_EQ(memfs::PathsOutside(kDestination), 0);
  std::set<std::string> wanted;
  for (const NameCase& c : Table())
    if (!c.extracted.empty()) wanted.insert(c.extracted);
  std::set<std::string> got;
  for (const auto& [name, data] : r.files) got.insert(name);
  EXPECT_EQ(got, wanted) << r.log;
  EXPECT_EQ(r.errors, RefusalsExpected(false)) << r.log;
  EXPECT_TRUE(r.Shows("! Cannot create ..\\x1")) << r.log;
  EXPECT_TRUE(r.Shows("! Cannot create folder ..\\dir11")) << r.log;
}

TEST(HostileNames, LinuxModuleNothingOutsideTheDestinationAndEachRefusalCounted) {
  if (!HaveKelsfx()) GTEST_SKIP() << "kelsfx is not built";
  ArchiveWriter w = TableArchive();
  KelsfxBox box;
  box.Install({w.bytes()});
  KelsfxRun r = box.Run("\n");
  EXPECT_EQ(r.status, 1);  // each refusal is an error line
  // Outside work/dest only what the test itself put there.
  for (const auto& e : fs::recursive_directory_iterator(box.root())) {
    std::string p = e.path().string();
    bool ours = p.rfind(box.work(), 0) == 0 || p.rfind(box.media(), 0) == 0 || p == box.root() + "/work" ||
                p == box.root() + "/tmp" || p == box.root() + "/stdin" || p == box.root() + "/stdout" ||
                p == box.root() + "/stderr";
    EXPECT_TRUE(ours) << "made outside the destination: " << p;
  }
  std::set<std::string> wanted;
  for (const NameCase& c : Table()) {
    std::string where = !c.native.empty() ? c.native : c.extracted;
    if (!where.empty() && where != "-") wanted.insert(where);
  }
  std::set<std::string> got;
  for (const auto& [name, data] : box.Files(box.work())) got.insert(name);
  EXPECT_EQ(got, wanted) << r.out;
  EXPECT_EQ(r.ErrorLines(), RefusalsExpected(true)) << r.out;
}

// Names that would forge the screen or the report: shown in caret
// notation on every line, never created.
const char* const kForged[] = {"evil\x1b]0;owned\x07\x1b[2K\rinnocent.txt", "a.txt\nExtracting ok.txt",
                               "del\x7f.txt"};
const char* const kForgedShown[] = {"evil^[]0;owned^G^[[2K^Minnocent.txt", "a.txt^JExtracting ok.txt",
                                    "del^?.txt"};

ArchiveWriter ForgedArchive() {
  ArchiveWriter w;
  w.BeginArchive();
  for (const char* name : kForged) w.AddStored(Entry(name), Text(8, 1));
  return w;
}

// Every byte of the report is printable, lines apart.
bool Printable(const std::string& text) {
  for (char c : text)
    if ((uint8_t(c) < 0x20 && c != '\n') || c == 0x7f) return false;
  return true;
}

TEST(HostileNames, ControlCharactersAreShownEscapedAndNeverCreated) {
  MemoryResult m = RunInMemory({{ForgedArchive().bytes()}, {0}});
  EXPECT_TRUE(Printable(m.log)) << m.log;
  EXPECT_TRUE(m.files.empty()) << m.log;
  EXPECT_EQ(m.errors, 3) << m.log;
  if (!HaveKelsfx()) GTEST_SKIP() << "kelsfx is not built";
  KelsfxBox box;
  box.Install({ForgedArchive().bytes()});
  KelsfxRun r = box.Run("\n");
  EXPECT_TRUE(Printable(r.out)) << r.out;
  EXPECT_TRUE(box.Files(box.work()).empty()) << r.out;
  EXPECT_EQ(r.ErrorLines(), 3) << r.out;
  for (const char* shown : kForgedShown) {
    EXPECT_TRUE(m.Shows(std::string("Extracting ") + shown)) << m.log;
    EXPECT_TRUE(m.Shows(std::string("! Cannot create ") + shown)) << m.log;
    EXPECT_TRUE(r.Shows(std::string("! Cannot create ") + shown)) << r.out;
  }
}

TEST(HostileNames, WindowsOnlyNamesFailThePortableCheck) {
  for (const char* name : {"CON", "nul", "NUL.txt", "COM1", "lpt1.log", "dir\\AUX", "name:stream", "trailing.",
                           "trailing ", "dir.\\x", "a\\con .txt", "wild*", "q?", "ctl\x01"})
    EXPECT_EQ(IsPlainPath(name), 0) << name;
  for (const char* name : {"plain.txt", "dir\\file", "COM10", "console", "C:\\x", "a..b", ".hidden"})
    EXPECT_EQ(IsPlainPath(name), 1) << name;
}

}  // namespace
}  // namespace faults
