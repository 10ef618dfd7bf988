// FindBlock walks from block to block by their lengths: it stops at file
// blocks (and at sub-blocks when asked), steps over comments, sub-blocks
// and blocks of unknown kinds with their data, checks file headers with
// their names (cut to 259 bytes), applies the fix-ups, reports a truncated
// archive, and ends quietly on lengths that cannot be walked.
#include <cstring>
#include <random>

#include "tests/reader/reader_fixture.h"

namespace {

struct Step {
  uint8_t kind;      // foundKind
  std::string name;  // the entry's name after the fix-ups, "" for other blocks
  int result;        // FindBlock's result
  size_t position;   // file position afterwards
  bool operator==(const Step&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Step& s) {
  return out << "{kind " << int(s.kind) << ", '" << s.name << "', " << s.result << ", at " << s.position << "}";
}

class BlockWalk : public ReaderTest {
 protected:
  // Opens the archive, finds it, skips the rest of the main header and
  // walks: after a file block the caller seeks to its data and then to the
  // next block, after any other block it steps over it; until FindBlock
  // gives 0.
  std::vector<Step> Walk(const ArchiveWriter& w, uint8_t wanted, int includeSubBlocks) {
    Open(w.bytes());
    EXPECT_NE(FindArchive(), 0);
    FileSeek(ArchiveFile, Archive.mainHeader.headerSize() - 13, PLAT_SEEK_CURRENT);
    std::vector<Step> steps;
    for (int guard = 0; guard < 100; guard++) {
      int n = FindBlock(wanted, includeSubBlocks);
      bool file = Archive.foundKind == KIND_FILE && wanted == KIND_FILE && n > 0;
      steps.push_back(Step{Archive.foundKind, file ? Archive.fileHeader.name : "", n, Position()});
      if (n == 0) break;
      if (file) {
        // The entry's data lies just before the next block.
        dataStarts.push_back(size_t(Archive.nextBlock) - Archive.fileHeader.packedSize());
      }
      FileSeek(ArchiveFile, Archive.nextBlock, PLAT_SEEK_BEGIN);
    }
    return steps;
  }
  std::vector<size_t> dataStarts;
};

FileEntry Entry(const std::string& name) {
  FileEntry e;
  e.name = name;
  return e;
}

TEST_F(BlockWalk, StepsOverEveryOtherKindWithItsData) {
  ArchiveWriter w;
  w.AddPrefix(ByteVector(33, 'm'));
  CommentBlock comment = CommentBlock::Stored("Title=x");
  comment.inMainHeaderSize = false;  // the walk meets the comment as a block
  w.BeginArchive(MainOptions{}, &comment);
  BlockInfo sub = w.AddSubBlock(kt::BytesOf("sub-block data"), ByteVector(5, 1));
  BlockInfo a = w.AddStored(Entry("a.txt"), kt::BytesOf("alpha"));
  BlockInfo odd = w.AddBlock(0x7A, 0, ByteVector(3, 2), kt::BytesOf("data of an unknown kind"));
  BlockInfo noData = w.AddBlock(0x76, 0, {}, {});
  BlockInfo d = w.AddDirectory(Entry("dir"));
  BlockInfo b = w.AddStored(Entry("dir/b.txt"), kt::RandomBytes(3000, 2));
  size_t end = w.bytes().size();

  std::vector<Step> files = {
      {KIND_FILE, "a.txt", 32 + 5, a.dataStart()},
      {KIND_FILE, "dir", 32 + 3, d.dataStart()},
      {KIND_FILE, kt::Sys("dir\\b.txt"), 32 + 9, b.dataStart()},
  };
  std::vector<Step> want = files;
  want.push_back({KIND_FILE, "", 0, end});
  EXPECT_EQ(Walk(w, KIND_FILE, 0), want);
  EXPECT_EQ(dataStarts, (std::vector<size_t>{a.dataStart(), d.dataStart(), b.dataStart()}));

  // With sub-blocks the walk also stops at the sub-block and goes back to
  // its first byte; the previous entry's header stays in place.
  want.insert(want.begin(), Step{KIND_SUBBLOCK, "", 32, sub.start});
  EXPECT_EQ(Walk(w, KIND_FILE, 1), want);

  // Wanting any kind stops at every block, the comment included.
  std::vector<Step> every = {
      {KIND_COMMENT, "", 32, w.blocks()[1].start}, {KIND_SUBBLOCK, "", 32, sub.start},
      {KIND_FILE, "", 32, a.start},                {0x7A, "", 32, odd.start},
      {0x76, "", 32, noData.start},                {KIND_FILE, "", 32, d.start},
      {KIND_FILE, "", 32, b.start},                {KIND_FILE, "", 0, end},
  };
  EXPECT_EQ(Walk(w, 0, 0), every);
  EXPECT_TRUE(Lines().empty());
}

// A file header whose kind byte was damaged no longer reads as a file, but
// its check still fails whatever kind it now claims: the walk reports it
// as damage and goes on by its length.
TEST_F(BlockWalk, FileHeaderWithADamagedKindIsDamageNotABlockToStepOver) {
  for (uint8_t kind : {uint8_t(0x75), uint8_t(0x70), uint8_t(0x34), uint8_t(0x73), uint8_t(0x77), uint8_t(0xF4)}) {
    SCOPED_TRACE(int(kind));
    kt::ResetModule();
    ArchiveWriter w;
    w.BeginArchive();
    BlockInfo a = w.AddStored(Entry("a"), ByteVector(10, 1));
    BlockInfo b = w.AddStored(Entry("b"), ByteVector(10, 2));
    w.Patch8(a.start + 2, kind);
    std::vector<Step> steps = Walk(w, KIND_FILE, 0);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].name, "b");
    EXPECT_EQ(steps[0].position, b.dataStart());
    EXPECT_EQ(Lines(), std::vector<std::string>{"! Archive header broken"});
    EXPECT_EQ(Archive.damage, 1);
    EXPECT_EQ(Archive.brokenBlocks, 1);
  }
}

TEST_F(BlockWalk, CommentCountedInTheMainHeaderIsNotMet) {
  ArchiveWriter w;
  CommentBlock comment = CommentBlock::Stored("Title=x");
  w.BeginArchive(MainOptions{}, &comment);
  BlockInfo a = w.AddStored(Entry("a"), kt::BytesOf("x"));
  std::vector<Step> steps = Walk(w, 0, 0);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps[0], (Step{KIND_FILE, "", 32, a.start}));
}

TEST_F(BlockWalk, KeptHeaderAfterOtherBlocks) {
  ArchiveWriter w;
  w.BeginArchive();
  w.AddStored(Entry("first.txt"), kt::BytesOf("1"));
  w.AddSubBlock(ByteVector(40, 9));
  Open(w.bytes());
  ASSERT_NE(FindArchive(), 0);
  ASSERT_EQ(FindBlock(KIND_FILE, 1), 32 + 9);
  uint8_t header[32];
  memcpy(header, Archive.fileHeader.bytes, 32);
  FileSeek(ArchiveFile, Archive.nextBlock, PLAT_SEEK_BEGIN);
  ASSERT_EQ(FindBlock(KIND_FILE, 1), 32);
  EXPECT_EQ(Archive.foundKind, KIND_SUBBLOCK);
  EXPECT_EQ(memcmp(header, Archive.fileHeader.bytes, 32), 0);
  EXPECT_STREQ(Archive.fileHeader.name, "first.txt");
}

// The reader keeps as many name bytes as a path of the system holds (259
// on Windows, 4095 on Linux, where a name in UTF-8 takes up to 4 bytes a
// character); the rest is cut.
TEST_F(BlockWalk, LongNamesAreCutToTheLongestPath) {
  const int limit = kPathSize - 1;
  ArchiveWriter w;
  w.BeginArchive();
  std::string name(limit + 41, 'n');
  BlockInfo e = w.AddStored(Entry(name), kt::BytesOf("payload"));
  BlockInfo next = w.AddStored(Entry("next"), kt::BytesOf("x"));
  Open(w.bytes());
  ASSERT_NE(FindArchive(), 0);
  EXPECT_EQ(FindBlock(KIND_FILE, 1), 32 + limit);
  EXPECT_EQ(Archive.fileHeader.nameSize(), limit);
  EXPECT_EQ(std::string(Archive.fileHeader.name), std::string(limit, 'n'));
  // The check covered all the bytes, the reader only the first ones.
  EXPECT_EQ(Lines(), std::vector<std::string>{"! File \"" + std::string(limit, 'n') + "\" header broken"});
  EXPECT_EQ(size_t(Archive.nextBlock) - Archive.fileHeader.packedSize(), e.dataStart());
  FileSeek(ArchiveFile, Archive.nextBlock, PLAT_SEEK_BEGIN);
  EXPECT_EQ(FindBlock(KIND_FILE, 1), 32 + 4);
  EXPECT_EQ(size_t(Archive.blockStart), next.start);
}

TEST_F(BlockWalk, NameOf259BytesIsWhole) {
  ArchiveWriter w;
  w.BeginArchive();
  w.AddStored(Entry(std::string(259, 'n')), kt::BytesOf("payload"));
  Open(w.bytes());
  ASSERT_NE(FindArchive(), 0);
  EXPECT_EQ(FindBlock(KIND_FILE, 1), 32 + 259);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(BlockWalk, BrokenFileHeaderIsReportedAndReturned) {
  struct Case {
    const char* what;
    size_t offset;  // patched byte, from the block's start
  } cases[] = {{"packed size", 8}, {"attributes", 29}, {"name", 33}, {"check", 0}};
  for (const Case& c : cases) {
    kt::ResetModule();
    ArchiveWriter w;
    w.BeginArchive();
    BlockInfo b = w.AddStored(Entry("ab/cd"), ByteVector(10, 1));
    w.Patch8(b.start + c.offset, uint8_t(w.bytes()[b.start + c.offset] ^ 0x10));
    Open(w.bytes());
    ASSERT_NE(FindArchive(), 0);
    EXPECT_EQ(FindBlock(KIND_FILE, 1), 32 + 5) << c.what;
    std::string shown = c.offset == 33 ? "ar/cd" : "ab/cd";  // the name as read, before the fix-ups
    EXPECT_EQ(Lines(), std::vector<std::string>{"! File \"" + shown + "\" header broken"}) << c.what;
    EXPECT_EQ(Sfx.ErrorCount, 1);
  }
}

TEST_F(BlockWalk, TruncatedArchiveGivesUnexpectedEnd) {
  ArchiveWriter w;
  w.BeginArchive();
  w.AddStored(Entry("a"), ByteVector(100, 1));
  BlockInfo last = w.AddStored(Entry("b"), ByteVector(1000, 2));
  // A header cut short is still taken as an entry: its check fails (the
  // name is missing), and the walk then finds the end too early.
  const std::string end = "! Unexpected end of archive", broken = "! File \"\" header broken";
  struct Case {
    const char* what;
    size_t size;
    int entries;  // entries found before the end
    std::vector<std::string> lines;
  } cases[] = {
      {"whole", w.bytes().size(), 2, {}},
      {"data of the last entry cut", last.end() - 1, 2, {end}},
      {"right after its header", last.dataStart(), 2, {end}},
      {"inside its name", last.start + 32, 2, {broken, end}},
      {"inside its fixed header", last.start + 20, 2, {broken, end}},
      {"before its header", last.start, 1, {}},
  };
  for (const Case& c : cases) {
    kt::ResetModule();
    ArchiveWriter cut = w;
    cut.Truncate(c.size);
    std::vector<Step> steps = Walk(cut, KIND_FILE, 1);
    int entries = 0;
    for (const Step& s : steps) entries += s.result > 0;
    EXPECT_EQ(entries, c.entries) << c.what;
    EXPECT_EQ(steps.back().result, 0) << c.what;
    EXPECT_EQ(Lines(), c.lines) << c.what;
  }
}

// A length that cannot be walked ends the walk; it is damage, and says so.
TEST_F(BlockWalk, LengthsThatCannotBeWalkedEndTheWalkAsDamage) {
  struct Case {
    const char* what;
    size_t offset;  // from the second block's start
    int size;       // 2 or 4 bytes
    uint32_t value;
  } cases[] = {
      {"header size 0", 5, 2, 0},
      {"header size 6", 5, 2, 6},
      {"data size wraps back", 7, 4, 0xFFFFFFF0u},
      {"data size wraps onto the start", 7, 4, 0xFFFFFFFFu - 32 - 1 + 1},
  };
  for (const Case& c : cases) {
    kt::ResetModule();
    ArchiveWriter w;
    w.BeginArchive();
    w.AddStored(Entry("a"), ByteVector(10, 1));
    BlockInfo bad = w.AddSubBlock(ByteVector(10, 2));
    w.AddStored(Entry("c"), ByteVector(10, 3));
    if (c.size == 2) {
      w.Patch16(bad.start + c.offset, uint16_t(c.value));
    } else {
      w.Patch32(bad.start + c.offset, c.value);
    }
    std::vector<Step> steps = Walk(w, KIND_FILE, 0);
    ASSERT_EQ(steps.size(), 2u) << c.what;
    EXPECT_EQ(steps[0].name, "a") << c.what;
    EXPECT_EQ(steps[1].result, 0) << c.what;
    EXPECT_EQ(Lines(), std::vector<std::string>{"! Archive header broken"}) << c.what;
    EXPECT_EQ(Archive.damage, 1) << c.what;
  }
}

TEST_F(BlockWalk, DirectoryRulesAndFixUps) {
  struct Case {
    const char* what;
    uint16_t flags;
    uint8_t version;
    uint32_t attributes;
    bool directory;
  } cases[] = {
      {"all three directory bits", FILE_DIRECTORY, 20, 0x20, true},
      {"two of them", 0x60, 20, 0x10, false},
      {"attribute only, version 20", 0, 20, 0x10, false},
      {"attribute only, version 15", 0, 15, 0x10, true},
      {"version 15 without the attribute", 0, 15, 0x20, false},
      {"version 13", 0, 13, 0x31, true},
  };
  for (const Case& c : cases) {
    kt::ResetModule();
    ArchiveWriter w;
    w.BeginArchive();
    FileEntry e = Entry("x/y/z");
    e.flags = c.flags;
    e.unpackVersion = c.version;
    e.attributes = c.attributes;
    e.hostSystem = HOST_MSDOS;
    w.AddStored(e, {});
    Open(w.bytes());
    ASSERT_NE(FindArchive(), 0);
    ASSERT_EQ(FindBlock(KIND_FILE, 1), 32 + 5);
    EXPECT_EQ(IsDirectoryEntry() != 0, c.directory) << c.what;
    EXPECT_EQ(std::string(Archive.fileHeader.name), kt::Sys("x\\y\\z")) << c.what;
    EXPECT_TRUE(Lines().empty()) << c.what;
  }
}

TEST_F(BlockWalk, AttributesByHostSystem) {
  struct Case {
    uint8_t host;
    uint16_t flags;
    uint32_t attributes;
    uint32_t normalised;
    bool label;
  } cases[] = {
      {0, 0, 0x21, 0x21, false},
      {2, 0, 0x08, 0x08, true},
      {1, 0, 0x28, 0x28, true},
      {3, 0, 0x81A4, 0x20, false},
      {3, 0, 0x08, 0x20, false},
      {3, FILE_DIRECTORY, 0x41ED, 0x10, false},
      {5, 0, 0xFFFFFFFF, 0x20, false},
  };
  for (const Case& c : cases) {
    kt::ResetModule();
    ArchiveWriter w;
    w.BeginArchive();
    FileEntry e = Entry("f");
    e.hostSystem = c.host;
    e.flags = c.flags;
    e.attributes = c.attributes;
    w.AddStored(e, {});
    Open(w.bytes());
    ASSERT_NE(FindArchive(), 0);
    ASSERT_NE(FindBlock(KIND_FILE, 1), 0);
    EXPECT_EQ(IsVolumeLabel() != 0, c.label) << int(c.host) << " " << c.attributes;
    NormaliseAttributes();
    EXPECT_EQ(Archive.fileHeader.attributes(), c.normalised) << int(c.host) << " " << c.attributes;
  }
}

}  // namespace

namespace {

// Damage anywhere never makes the walk read outside its buffers (the
// sanitizer build watches that), loop, or return a name longer than 259
// bytes: every block found lies further on than the one before.
TEST_F(BlockWalk, RandomDamageEndsTheWalk) {
  ArchiveWriter w;
  w.AddPrefix(kt::RandomBytes(300, 1));
  CommentBlock comment = CommentBlock::Stored("Title=x");
  comment.inMainHeaderSize = false;
  w.BeginArchive(MainOptions{true, 0}, &comment);
  w.AddSubBlock(kt::RandomBytes(50, 2));
  for (int i = 0; i < 6; i++) w.AddStored(Entry("dir/file" + std::to_string(i)), kt::RandomBytes(97 * i, 3 + i));
  w.AddDirectory(Entry("dir"));
  const ByteVector good = w.bytes();
  const uint32_t seed = 20240611;
  std::mt19937 rng(seed);
  for (int round = 0; round < 300; round++) {
    kt::ResetModule();
    ByteVector bytes = good;
    int damage = 1 + int(rng() % 8);
    for (int k = 0; k < damage; k++) bytes[300 + rng() % (bytes.size() - 300)] = uint8_t(rng());
    if (rng() % 4 == 0) bytes.resize(300 + rng() % (bytes.size() - 300));
    Open(bytes);
    if (FindArchive() == 0) continue;
    FileSeek(ArchiveFile, Archive.mainHeader.headerSize() - 13, PLAT_SEEK_CURRENT);
    int32_t last = -1;
    int steps = 0;
    for (;; steps++) {
      ASSERT_LT(steps, int(bytes.size())) << "seed " << seed << " round " << round;
      int n = FindBlock(KIND_FILE, round & 1);
      if (n == 0) break;
      ASSERT_GT(Archive.blockStart, last) << "seed " << seed << " round " << round;
      last = Archive.blockStart;
      ASSERT_LE(strlen(Archive.fileHeader.name), size_t(kPathSize - 1));
      FileSeek(ArchiveFile, Archive.nextBlock, PLAT_SEEK_BEGIN);
    }
  }
}

}  // namespace
