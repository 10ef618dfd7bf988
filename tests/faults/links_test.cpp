// Links that someone put in the destination before the run: an entry is
// never written through one.  A link at an entry's name is an existing
// file (asked about, and replaced itself); a folder on the way is entered
// only when it is real or a link that leads inside the destination, else
// the entry gets its counted "Cannot create" line.  The same table runs
// over the in-memory module and the real Linux module.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/faults/kelsfx_run.h"
#include "tests/faults/memory_run.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

const ByteVector kOutside = Text(30, 77);

ArchiveWriter LinkArchive() {
  ArchiveWriter w;
  w.BeginArchive();
  w.AddStored(Entry("out\\f1.txt"), Text(10, 1));  // through a folder link leading outside
  w.AddStored(Entry("in\\f2.txt"), Text(11, 2));   // through a folder link leading inside
  w.AddStored(Entry("a.txt"), Text(12, 3));        // a link to a file outside
  w.AddStored(Entry("d.txt"), Text(13, 4));        // a link to nothing, outside
  w.AddStored(Entry("h.txt"), Text(14, 5));        // a hard link on the Linux module
  w.AddDirectory(Entry("out\\sub"));
  return w;
}

TEST(Links, InMemoryNothingIsWrittenThroughALink) {
  ArchiveWriter w = LinkArchive();
  for (bool all : {true, false}) {
    SCOPED_TRACE(all ? "yes to all" : "no to every question");
    MemoryCase c{{w.bytes()}, all ? std::vector<uint8_t>{0, 3} : std::vector<uint8_t>{0, 1, 1}};
    c.files = {{"C:\\elsewhere\\target.txt", kOutside}, {"C:\\start\\real\\keep", kOutside}};
    c.links = {{"C:\\start\\out", "C:\\elsewhere"},
               {"C:\\start\\in", "C:\\start\\real"},
               {"C:\\start\\a.txt", "C:\\elsewhere\\target.txt"},
               {"C:\\start\\d.txt", "C:\\elsewhere\\new.txt"}};
    MemoryResult r = RunInMemory(c);
    // out\f1.txt cannot be created: the run ends normally with a failed entry.
    EXPECT_EQ(r.code, 1);
    uint32_t size = 0;
    const uint8_t* data = memfs::FileData("C:\\elsewhere\\target.txt", &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(ByteVector(data, data + size), kOutside);
    EXPECT_FALSE(memfs::FileExists("C:\\elsewhere\\new.txt"));
    EXPECT_FALSE(memfs::FileExists("C:\\elsewhere\\f1.txt"));
    EXPECT_FALSE(memfs::FileExists("C:\\elsewhere\\sub"));
    EXPECT_TRUE(r.Shows("! Cannot create out\\f1.txt")) << r.log;
    EXPECT_TRUE(r.Shows("! Cannot create folder out\\sub")) << r.log;
    EXPECT_EQ(r.errors, 2) << r.log;
    EXPECT_EQ(r.files.count("real\\f2.txt"), 1u) << r.log;
    // Replaced, the links are files of their own now.
    EXPECT_EQ(r.files.count("a.txt"), all ? 1u : 0u);
    EXPECT_EQ(r.files.count("d.txt"), all ? 1u : 0u);
  }
}

std::string ReadAll(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return "<none>";
  std::string s;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

TEST(Links, LinuxModuleNothingIsWrittenThroughALink) {
  if (!HaveKelsfx()) GTEST_SKIP() << "kelsfx is not built";
  ArchiveWriter w = LinkArchive();
  KelsfxBox box;
  box.Install({w.bytes()});
  for (const char* answers : {"\na\n", "\nn\nn\nn\n"}) {
    SCOPED_TRACE(answers);
    bool all = answers[1] == 'a';
    box.ClearWork();
    const std::string dest = box.work();
    const std::string elsewhere = box.root() + "/elsewhere";
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    fs::create_directories(dest + "/real");
    FILE* f = fopen((elsewhere + "/target.txt").c_str(), "wb");
    fputs("outside", f);
    fclose(f);
    f = fopen((elsewhere + "/hard.txt").c_str(), "wb");
    fputs("shared", f);
    fclose(f);
    ASSERT_EQ(symlink(elsewhere.c_str(), (dest + "/out").c_str()), 0);
    ASSERT_EQ(symlink("real", (dest + "/in").c_str()), 0);
    ASSERT_EQ(symlink((elsewhere + "/target.txt").c_str(), (dest + "/a.txt").c_str()), 0);
    ASSERT_EQ(symlink((elsewhere + "/new.txt").c_str(), (dest + "/d.txt").c_str()), 0);
    // A hard link at an entry's name shares its file with one outside.
    ASSERT_EQ(link((elsewhere + "/hard.txt").c_str(), (dest + "/h.txt").c_str()), 0);
    KelsfxRun r = box.Run(answers);
    // out/f1.txt cannot be created: the run ends normally with a failed entry.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadAll(elsewhere + "/target.txt"), "outside");
    EXPECT_FALSE(fs::exists(elsewhere + "/new.txt"));
    EXPECT_FALSE(fs::exists(elsewhere + "/f1.txt"));
    EXPECT_FALSE(fs::exists(elsewhere + "/sub"));
    EXPECT_TRUE(r.Shows("! Cannot create out/f1.txt") || r.Shows("! Cannot create out\\f1.txt")) << r.out;
    EXPECT_EQ(r.ErrorLines(), 2) << r.out;
    EXPECT_TRUE(fs::exists(dest + "/real/f2.txt"));
    EXPECT_EQ(fs::is_symlink(dest + "/a.txt"), !all);
    EXPECT_EQ(fs::is_symlink(dest + "/d.txt"), !all);
    EXPECT_EQ(ReadAll(elsewhere + "/hard.txt"), "shared");
    if (all) {
      EXPECT_EQ(ReadAll(dest + "/a.txt").size(), 12u);
      EXPECT_EQ(ReadAll(dest + "/h.txt").size(), 14u);
    }
  }
}

}  // namespace
}  // namespace faults
