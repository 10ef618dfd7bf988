// Volumes split at every boundary: the same small tree is written with every
// volume size from the smallest that can hold a header to one volume, and
// each result must extract whole through the self-extractor's own driver
// (kelpak x) and test whole with the archiver's reader.  The sweep meets
// every kind of split: right after a header, inside and at the edge of a
// 16-byte cipher block, an entry ending exactly at the volume's end (its
// last byte moves on), parts in the middle of three volumes, and the
// entries without data that follow a split.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "archive/format.h"
#include "pack/archive_builder.h"
#include "pack/archive_reader.h"

#include "kp.h"

using namespace kelpak;

namespace {

class StringSource : public EntrySource {
 public:
  explicit StringSource(std::string data) : data_(std::move(data)) {}
  long Read(uint8_t* buffer, size_t size) override {
    size_t n = std::min(size, data_.size() - pos_);
    memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return long(n);
  }
  bool Rewind() override {
    pos_ = 0;
    return true;
  }
  std::string error() const override { return ""; }

 private:
  std::string data_;
  size_t pos_ = 0;
};

struct Item {
  std::string name;  // archive name, '\' separators
  bool dir;
  std::string data;
};

// A folder, entries with and without data, one that packs well and one
// that hardly does.
std::vector<Item> Tree() {
  return {
      {"d", true, ""},
      {"d\\a.txt", false, kp::Pseudo(160, 1)},
      {"d\\empty", false, ""},
      {"d\\sub", true, ""},
      {"d\\b.bin", false, kp::Pseudo(260, 2) + std::string("\x01\xFE\x77\x10", 4)},
      {"c.txt", false, std::string(90, 'c') + kp::Pseudo(40, 3)},
  };
}

struct Mode {
  const char* label;
  int level;
  bool solid;
  std::string password;
};

// Builds the tree into dir/a.kel with volumes of size bytes; the error when
// the builder refuses.
std::string Build(const std::string& dir, const Mode& mode, uint64_t size) {
  BuilderOptions o;
  o.firstVolume = dir + "/a.kel";
  o.volumeSize = size;
  o.level = mode.level;
  o.solid = mode.solid;
  o.password = mode.password;
  ArchiveBuilder b(o);
  if (!b.Begin()) return b.error();
  for (const Item& it : Tree()) {
    EntrySpec s;
    s.name = it.name;
    s.shown = it.name;
    s.isDirectory = it.dir;
    s.size = it.data.size();
    s.dosTime = 0x5A210000 | 6 << 11;
    s.attributes = it.dir ? 0x10 : 0x20;
    StringSource src(it.data);
    if (b.AddEntry(s, &src) != ArchiveBuilder::Result::Ok) return b.error();
  }
  if (!b.Finish()) return b.error();
  return "";
}

// Unpacks every entry with the archiver's reader; the problems, or "".
std::string TestWithReader(const std::string& first, const std::string& password, std::map<std::string, std::string>& out) {
  ArchiveListing listing = ReadArchive(first);
  std::string problems;
  for (const std::string& p : listing.problems) problems += p + "\n";
  TestOptions to;
  to.password = password;
  to.output = [&](const ArchiveEntry& e, const uint8_t* d, size_t n) { out[e.name].append(reinterpret_cast<const char*>(d), n); };
  ArchiveTester tester(listing, to);
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    EntryResult r = tester.TestEntry(i);
    if (!r.ok) problems += r.problem + "\n";
  }
  return problems;
}

struct SplitKinds {
  std::set<std::string> seen;
  // Notes the kinds of split in listing; true when one of them is new.
  bool Note(const ArchiveListing& listing, bool encrypted) {
    const size_t before = seen.size();
    for (const ArchiveEntry& e : listing.entries) {
      for (size_t i = 0; i < e.parts.size(); ++i) {
        const EntryPart& p = e.parts[i];
        if (p.flags & FILE_TO_NEXT) {
          if (p.packedSize == 0) seen.insert("part without data");
          if (encrypted) seen.insert(p.packedSize % 16 ? "inside a cipher block" : "at a cipher block's edge");
          if ((p.flags & FILE_FROM_PREVIOUS)) seen.insert("middle part");
        }
        if (i + 1 == e.parts.size() && i > 0 && p.packedSize == 1) seen.insert("last byte moved on");
      }
      if (e.isSplit() && e.isSolid()) seen.insert("solid entry split");
      if (e.isSplit() && e.isEncrypted() && e.method == '0') seen.insert("stored encrypted entry split");
    }
    return seen.size() > before;
  }
};

void Sweep(const Mode& mode, int extractEvery) {
  kp::TempDir tmp;
  // The whole archive in one volume gives the upper end of the sweep.
  ASSERT_EQ(Build(tmp.path(), mode, 0), "");
  struct stat st;
  ASSERT_EQ(stat((tmp / "a.kel").c_str(), &st), 0);
  const uint64_t whole = uint64_t(st.st_size);
  if (!mode.password.empty()) kp::WriteFile(tmp / "pw", mode.password);
  kp::MakeDirs(tmp / "want/d/sub");
  for (const Item& it : Tree()) {
    std::string path = it.name;
    for (char& c : path)
      if (c == '\\') c = '/';
    if (!it.dir) kp::WriteFile(tmp / ("want/" + path), it.data);
  }

  SplitKinds kinds;
  bool accepted = false;
  int extracted = 0;
  for (uint64_t size = 40; size <= whole + 1; ++size) {
    const std::string dir = tmp / std::to_string(size);
    kp::MakeDirs(dir);
    std::string error = Build(dir, mode, size);
    if (!error.empty()) {
      // Too small for the headers; once a size works, every larger one must.
      EXPECT_FALSE(accepted) << "size " << size << ": " << error;
      EXPECT_NE(error.find("too small"), std::string::npos) << error;
      EXPECT_TRUE(kp::ListFiles(dir).empty()) << "size " << size << " left files behind";
      continue;
    }
    accepted = true;
    for (const std::string& f : kp::ListFiles(dir)) {
      struct stat vs;
      stat((dir + "/" + f).c_str(), &vs);
      EXPECT_LE(uint64_t(vs.st_size), size) << f;
    }
    std::map<std::string, std::string> out;
    EXPECT_EQ(TestWithReader(dir + "/a.kel", mode.password, out), "") << "size " << size;
    for (const Item& it : Tree())
      if (!it.dir) {
        EXPECT_EQ(out[it.name], it.data) << it.name << " at size " << size;
      }
    const bool newKind = kinds.Note(ReadArchive(dir + "/a.kel"), !mode.password.empty());

    // The extractor's own driver sees every kind of split the sweep makes,
    // and a spread of the other sizes.
    if (newKind || size % uint64_t(extractEvery) == 0) {
      std::vector<std::string> args = {"x", "-o", dir + "/out"};
      if (!mode.password.empty()) args.insert(args.end(), {"--password-file", tmp / "pw"});
      args.push_back(dir + "/a.kel");
      kp::RunResult r = kp::Kelpak(args, tmp.path());
      EXPECT_EQ(r.code, 0) << "size " << size << "\n" << r.out << r.err;
      // Times and attributes are the round-trip tests' business.
      for (const Item& it : Tree()) {
        std::string path = it.name;
        for (char& c : path)
          if (c == '\\') c = '/';
        if (it.dir) {
          EXPECT_TRUE(kp::Exists(dir + "/out/" + path)) << path << " at size " << size;
        } else {
          EXPECT_EQ(kp::ReadFile(dir + "/out/" + path), it.data) << path << " at size " << size;
        }
      }
      ++extracted;
    }
    if (::testing::Test::HasFailure()) break;
    kp::RemoveTree(dir);
  }
  EXPECT_TRUE(accepted);
  EXPECT_GT(extracted, 10);
  // The sweep must have produced the splits it claims to cover.
  std::set<std::string> wanted = {"middle part", "last byte moved on"};
  if (!mode.password.empty()) wanted.insert({"inside a cipher block", "at a cipher block's edge"});
  if (mode.solid) wanted.insert("solid entry split");
  if (mode.level == 0 && !mode.password.empty()) wanted.insert("stored encrypted entry split");
  for (const std::string& w : wanted) EXPECT_TRUE(kinds.seen.count(w)) << "no split " << w;
}

}  // namespace

TEST(Volumes, EncryptedSolidSplitsAtEveryBoundary) { Sweep({"packed, solid, encrypted", 3, true, "volume key"}, 17); }
TEST(Volumes, StoredEncryptedSplitsAtEveryBoundary) { Sweep({"stored, encrypted", 0, false, "k"}, 17); }
TEST(Volumes, PackedSplitsAtEveryBoundary) { Sweep({"packed", 3, false, ""}, 17); }

TEST(Volumes, TooSmallForAHeaderIsRefusedAndLeavesNothing) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "in");
  kp::WriteFile(tmp / "in/a-rather-long-file-name-that-needs-room.txt", "data");
  kp::RunResult r = kp::Kelpak({"a", "-v", "60", "out.kel", "in"}, tmp.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("too small"), std::string::npos) << r.err;
  EXPECT_EQ(kp::ListFiles(tmp.path()), std::vector<std::string>{"in"});
}
