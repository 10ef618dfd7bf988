// Volumes split at every boundary: the same small tree is written with every
// volume size from the smallest that can hold a header to one volume, and
// each result must test whole with the archiver's reader and extract whole
// through the self-extractor's own driver (kelpak x, for every kind of
// split met and a spread of the other sizes).  The sweep meets every kind
// of split: inside and at the edge of a 16-byte cipher block, an entry
// ending exactly at the volume's end (its last byte moves on), parts in
// the middle of three volumes, solid and stored encrypted entries split,
// and the entries without data that follow a split.
#include <gtest/gtest.h>

#include "sweep_helpers.h"

namespace {

using namespace sweep;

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

