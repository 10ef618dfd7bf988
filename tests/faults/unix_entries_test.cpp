// Entries made on Unix in hostile forms: symbolic links whose targets lead
// out of the destination (absolute, "..", through other links), entries
// that come after a link and go through it, targets no path can have,
// names that are not UTF-8.  The Linux module creates links as links and
// names byte for byte, and never writes outside the destination; the
// in-memory module, which plays the Windows one, takes a link entry as the
// file it is stored as.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "tests/faults/kelsfx_run.h"
#include "tests/faults/memory_run.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kLinkAttributes = 0x20u | (0120777u << 16);

FileEntry UnixEntry(const std::string& name, uint32_t mode) {
  FileEntry e = Entry(name);
  e.hostSystem = HOST_UNIX;
  e.attributes = (mode & 0040000 ? 0x10u : 0x20u) | (mode << 16);
  return e;
}

ByteVector Bytes(const std::string& s) { return ByteVector(s.begin(), s.end()); }

// @OUT@ in a target stands for a folder outside the destination.
struct Item {
  std::string name;  // '\' between folders, as stored
  enum Kind { File, Folder, Link } kind;
  std::string data;  // a file's content or a link's target
};

struct Case {
  const char* what;
  std::vector<Item> items;
  std::vector<std::string> links;     // "name -> target" made below the destination
  std::vector<std::string> files;     // regular files made below the destination
  std::vector<std::string> refused;   // names with a "Cannot create" line
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"absolute target, then an entry through it",
       {{"abs", Item::Link, "@OUT@"}, {"abs\\x.txt", Item::File, "x"}},
       {"abs -> @OUT@"}, {}, {"abs/x.txt"}},
      {"a target of '..', then an entry through it",
       {{"up", Item::Link, "../.."}, {"up\\y.txt", Item::File, "y"}},
       {"up -> ../.."}, {}, {"up/y.txt"}},
      {"a chain of links that ends outside",
       {{"a", Item::Link, "b"}, {"b", Item::Link, "@OUT@"}, {"a\\w.txt", Item::File, "w"}},
       {"a -> b", "b -> @OUT@"}, {}, {"a/w.txt"}},
      {"a ':' as a name's second character is no drive on Linux",
       {{"5:30.txt", Item::File, "at half past five"}, {"30.txt", Item::File, "thirty"}},
       {}, {"5:30.txt", "30.txt"}, {}},
      {"a link into the destination is a way like any folder",
       {{"sub", Item::Folder, ""}, {"in", Item::Link, "sub"}, {"in\\z.txt", Item::File, "z"}},
       {"in -> sub"}, {"sub/z.txt"}, {}},
      {"a link that leads to itself",
       {{"loop", Item::Link, "loop"}, {"loop\\v.txt", Item::File, "v"}},
       {"loop -> loop"}, {}, {"loop/v.txt"}},
      {"a link, then a file of its name (yes to all): the link is replaced, not followed",
       {{"f.txt", Item::Link, "@OUT@/t.txt"}, {"f.txt", Item::File, "new"}},
       {}, {"f.txt"}, {}},
      {"targets no path can have",
       {{"empty", Item::Link, ""}, {"zero", Item::Link, std::string("ab\0cd", 5)},
        {"long", Item::Link, std::string(5000, 'l')}},
       {}, {}, {"empty", "zero", "long"}},
      {"names that are not UTF-8 are created byte for byte",
       {{"bad-\xFF.txt", Item::File, "b"}, {"\xC3(\\\xE9t\xE9.txt", Item::File, "c"}},
       {}, {"bad-\xFF.txt", "\xC3(/\xE9t\xE9.txt"}, {}},
  };
  return cases;
}

std::string Expand(std::string s, const std::string& out) {
  for (size_t at; (at = s.find("@OUT@")) != std::string::npos;) s.replace(at, 5, out);
  return s;
}

ArchiveWriter CaseArchive(const Case& c, const std::string& out) {
  ArchiveWriter w;
  w.BeginArchive();
  for (const Item& it : c.items) {
    if (it.kind == Item::Folder) {
      w.AddDirectory(UnixEntry(it.name, 0040755));
    } else if (it.kind == Item::Link) {
      FileEntry e = UnixEntry(it.name, 0120777);
      e.attributes = kLinkAttributes;
      w.AddStored(e, Bytes(Expand(it.data, out)));
    } else {
      w.AddStored(UnixEntry(it.name, 0100644), Bytes(it.data));
    }
  }
  return w;
}

TEST(UnixEntries, LinuxModuleMakesLinksAndNamesAndNothingOutside) {
  if (!HaveKelsfx()) GTEST_SKIP() << "kelsfx is not built";
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    KelsfxBox box;
    const std::string out = box.root() + "/outside";
    fs::create_directories(out);
    box.Install({CaseArchive(c, out).bytes()});
    KelsfxRun r = box.Run("\na\n");
    EXPECT_EQ(r.status, c.refused.empty() ? 0 : 1) << r.out << r.err;
    EXPECT_EQ(r.ErrorLines(), int(c.refused.size())) << r.out;
    for (const std::string& name : c.refused) EXPECT_TRUE(r.Shows("! Cannot create " + name)) << name << "\n" << r.out;
    // What stands below the destination: exactly the links and files wanted.
    std::set<std::string> links, files;
    for (const auto& e : fs::recursive_directory_iterator(box.work())) {
      std::string rel = e.path().string().substr(box.work().size() + 1);
      if (e.is_symlink()) {
        links.insert(rel + " -> " + fs::read_symlink(e.path()).string());
      } else if (e.is_regular_file()) {
        files.insert(rel);
      }
    }
    std::set<std::string> wantLinks;
    for (const std::string& l : c.links) wantLinks.insert(Expand(l, out));
    EXPECT_EQ(links, wantLinks) << r.out;
    EXPECT_EQ(files, std::set<std::string>(c.files.begin(), c.files.end())) << r.out;
    EXPECT_TRUE(fs::is_empty(out)) << "written outside the destination\n" << r.out;
  }
}

// A name that is not UTF-8 is shown with its odd bytes as \xNN, and the
// line still names the entry whole.
TEST(UnixEntries, NamesThatAreNotUtf8AreShownEscaped) {
  if (!HaveKelsfx()) GTEST_SKIP() << "kelsfx is not built";
  ArchiveWriter w;
  w.BeginArchive();
  w.AddStored(UnixEntry("bad-\xFF.txt", 0100644), Bytes("b"));
  KelsfxBox box;
  box.Install({w.bytes()});
  KelsfxRun r = box.Run("\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.Shows("Extracting bad-\\xFF.txt")) << r.out;
  EXPECT_TRUE(fs::exists(box.work() + "/bad-\xFF.txt"));
}

// The Windows module has no links to make: a link entry comes out as the
// file it is stored as, its target for content, inside the destination.
TEST(UnixEntries, InMemoryALinkEntryIsAFile) {
  ArchiveWriter w;
  w.BeginArchive();
  FileEntry e = UnixEntry("lnk", 0120777);
  e.attributes = kLinkAttributes;
  w.AddStored(e, Bytes("C:\\elsewhere\\target.txt"));
  MemoryResult r = RunInMemory({{w.bytes()}, {0}});
  EXPECT_EQ(r.code, 0) << r.log;
  ASSERT_EQ(r.files.count("lnk"), 1u) << r.log;
  EXPECT_EQ(r.files.at("lnk"), Bytes("C:\\elsewhere\\target.txt"));
  EXPECT_EQ(memfs::PathsOutside(kDestination), 0);
}

}  // namespace
}  // namespace faults
