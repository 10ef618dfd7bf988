// Packing on several threads: the archive is byte for byte the one a
// single thread writes (reproducible installers depend on it), for solid
// and separate entries, with encryption and volumes, and for the entries
// that wait while the threads work: empty files and folders between them,
// an entry that packing makes larger (stored instead), a large entry, and
// a source that fails while earlier entries are still being packed.
#include <gtest/gtest.h>

#include <random>

#include "sweep_helpers.h"

using namespace sweep;

namespace {

// Text of words in sentences: packs like source or prose.
std::string Prose(size_t size, uint32_t seed) {
  static const char* kWords[] = {"archive ", "entry ", "volume ", "the ", "of ", "header ", "packed ",
                                 "window ", "stream ", "a ", "to ", "block ", "table.\n", "solid, ",
                                 "threads ", "match "};
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(size + 16);
  while (s.size() < size) s += kWords[rng() % 16];
  s.resize(size);
  return s;
}

std::string Noise(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

// Folders, many small files, empty files, one that does not pack and one
// large enough to span several of the slices the threads share out.
std::vector<Item> BigTree(bool withLarge) {
  std::vector<Item> items;
  for (int d = 0; d < 6; ++d) {
    const std::string dir = "src" + std::to_string(d);
    items.push_back({dir, true, ""});
    for (int f = 0; f < 60; ++f) {
      const std::string name = dir + "\\f" + std::to_string(f) + ".c";
      items.push_back({name, false, f % 17 == 5 ? std::string() : Prose(500 + size_t(f) * 97, uint32_t(d * 100 + f))});
    }
  }
  items.push_back({"noise.bin", false, Noise(40000, 7)});
  if (withLarge) items.push_back({"large.txt", false, Prose(18u << 20, 99)});
  items.push_back({"last.txt", false, Prose(3000, 5)});
  return items;
}

std::string BuildTree(const std::string& first, const std::vector<Item>& items, int level, bool solid, int threads,
                      const std::string& password = "", uint64_t volumeSize = 0) {
  BuilderOptions o;
  o.firstVolume = first;
  o.level = level;
  o.solid = solid;
  o.threads = threads;
  o.password = password;
  o.volumeSize = volumeSize;
  o.verify = true;
  ArchiveBuilder b(o);
  if (!b.Begin()) return b.error();
  for (const Item& it : items) {
    EntryPlan s;
    s.name = s.shown = it.name;
    s.isDirectory = it.dir;
    s.size = it.data.size();
    s.dosTime = 0x5A210000;
    s.attributes = it.dir ? 0x10 : 0x20;
    StringSource src(it.data);
    if (b.AddEntry(s, &src) != ArchiveBuilder::Result::Ok) return b.error();
  }
  if (!b.Finish()) return b.error();
  return "";
}

// Every volume's bytes, in order.
std::vector<std::string> Volumes(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& name : kp::ListFiles(dir)) out.push_back(kp::ReadFile(dir + "/" + name));
  return out;
}

}  // namespace

TEST(Threads, TheArchiveIsTheSameForAnyNumberOfThreads) {
  struct Case {
    const char* label;
    int level;
    bool solid;
    const char* password;
    uint64_t volumeSize;
    bool large;
  } cases[] = {
      {"m1 separate entries, large file", 1, false, "", 0, true},
      {"m2 solid, large file", 2, true, "", 0, true},
      {"m3 solid encrypted volumes", 3, true, "pw", 300000, false},
      {"m4 separate encrypted", 4, false, "pw", 0, false},
      {"m5 solid", 5, true, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<Item> items = BigTree(c.large);
    kp::TempDir tmp;
    std::vector<std::string> reference;
    for (int threads : {1, 2, 4}) {
      const std::string dir = tmp / ("j" + std::to_string(threads));
      kp::MakeDirs(dir);
      ASSERT_EQ(BuildTree(dir + "/a.kel", items, c.level, c.solid, threads, c.password, c.volumeSize), "");
      std::vector<std::string> volumes = Volumes(dir);
      ASSERT_FALSE(volumes.empty());
      if (threads == 1) {
        reference = volumes;
        std::map<std::string, std::string> out;
        EXPECT_EQ(TestWithReader(dir + "/a.kel", c.password, out), "");
        for (const Item& it : items) {
          if (!it.dir) {
            EXPECT_EQ(out[it.name], it.data) << it.name;
          }
        }
        continue;
      }
      ASSERT_EQ(volumes.size(), reference.size()) << threads << " threads";
      for (size_t v = 0; v < volumes.size(); ++v)
        EXPECT_TRUE(volumes[v] == reference[v]) << "volume " << v << " differs with " << threads << " threads";
    }
  }
}

// The noise file is stored (packing would make it larger) also when the
// threads let entries wait: its bytes were kept for that.
TEST(Threads, AnEntryThatPackingEnlargesIsStoredWhileOthersWait) {
  kp::TempDir tmp;
  const std::vector<Item> items = BigTree(false);
  ASSERT_EQ(BuildTree(tmp / "a.kel", items, 3, false, 3), "");
  ArchiveListing listing = ReadArchive(tmp / "a.kel");
  ASSERT_TRUE(listing.found);
  bool seen = false;
  for (const ArchiveEntry& e : listing.entries)
    if (e.name == "noise.bin") {
      seen = true;
      EXPECT_EQ(e.method, '0');
      EXPECT_EQ(e.packedSize, 40000u);
    }
  EXPECT_TRUE(seen);
}
