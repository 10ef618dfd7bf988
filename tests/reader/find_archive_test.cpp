// FindArchive finds the marker at offset 0 without a search, or by the
// search within the range after the first 7 bytes when the main header's
// kind follows at +9; decoys, markers at offsets 1 to 6 and candidates
// whose tested bytes lie past the data read are passed over.  A broken main
// header is reported and still found; FindArchiveOrStop stops for both
// failures.  ResetRun forgets the slots of a run.
#include <cstring>

#include "lib/common/crc32.h"
#include "tests/reader/reader_fixture.h"
#include "tests/support/child.h"

namespace {

ByteVector Archive1(const MainOptions& options = {}) {
  ArchiveWriter w;
  w.BeginArchive(options);
  FileEntry e;
  e.name = "a.txt";
  w.AddStored(e, kt::BytesOf("contents"));
  return w.bytes();
}

ByteVector WithPrefix(const ByteVector& prefix, const MainOptions& options = {}) {
  ByteVector bytes = prefix;
  ByteVector archive = Archive1(options);
  bytes.insert(bytes.end(), archive.begin(), archive.end());
  return bytes;
}

// A copy of the marker whose byte at +9 is not the main header's kind.
ByteVector Decoy() { return {'K', 'e', 'l', '!', 0x1A, 0x07, 0x00, 0xCF, 0x90, 0x74, 0, 0}; }

using ArchiveSearch = ReaderTest;

TEST_F(ArchiveSearch, Placements) {
  const uint32_t lastAccepted = 7 + uint32_t(kMarkerSearchRange) - 10;
  struct Case {
    const char* what;
    ByteVector prefix;
    int found;         // -1: no archive, else the marker's offset
  } cases[] = {
      {"at offset 0", {}, 0},
      {"at offset 3", ByteVector(3, 'x'), -1},
      {"at offset 6", ByteVector(6, 'x'), -1},
      {"at offset 7", ByteVector(7, 'x'), 7},
      {"after a module", kt::RandomBytes(40000, 5), 40000},
      {"K bytes before it", ByteVector(100, 'K'), 100},
      {"last offset whose kind byte is read", ByteVector(lastAccepted, 0), int(lastAccepted)},
      {"one further: its kind byte lies past the range", ByteVector(lastAccepted + 1, 0), -1},
  };
  for (const Case& c : cases) {
    kt::ResetModule();
    Open(WithPrefix(c.prefix));
    int result = FindArchive();
    EXPECT_EQ(result != 0, c.found >= 0) << c.what;
    if (c.found >= 0) {
      EXPECT_EQ(Position(), uint32_t(c.found + 20)) << c.what;
    }
    EXPECT_EQ(TempBuffer, nullptr) << c.what;
    EXPECT_TRUE(Lines().empty()) << c.what;
  }
}

TEST_F(ArchiveSearch, DecoysArePassedOver) {
  ByteVector prefix = kt::RandomBytes(500, 9);
  for (int i = 0; i < 3; i++) {
    ByteVector d = Decoy();
    prefix.insert(prefix.begin() + 100 * (i + 1), d.begin(), d.end());
  }
  // A decoy that overlaps the genuine marker's start area as well.
  ByteVector d = Decoy();
  prefix.insert(prefix.end(), d.begin(), d.end() - 3);
  size_t at = prefix.size();
  Open(WithPrefix(prefix));
  ASSERT_NE(FindArchive(), 0);
  EXPECT_EQ(Position(), at + 20);
  EXPECT_EQ(memcmp(Archive.marker, kMarker, kMarkerSize), 0);
  EXPECT_EQ(Archive.mainHeader.kind(), KIND_MAIN);
}

TEST_F(ArchiveSearch, CandidateCutByTheEndOfTheData) {
  // The marker's six bytes are there but the data ends before its +9 byte:
  // whatever the buffer holds beyond the data, it is not a match.
  for (size_t keep : {7, 8, 9}) {
    kt::ResetModule();
    ByteVector bytes = WithPrefix(ByteVector(50, 'x'));
    bytes.resize(50 + keep);
    Open(bytes);
    EXPECT_EQ(FindArchive(), 0) << keep;
  }
  // Found, but cut inside its main header: no archive either, as at the
  // start of a file.  With the whole header it is one.
  for (size_t keep : {10, 19, 20}) {
    kt::ResetModule();
    ByteVector bytes = WithPrefix(ByteVector(50, 'x'));
    bytes.resize(50 + keep);
    Open(bytes);
    EXPECT_EQ(FindArchive() != 0, keep == 20) << keep;
  }
}

TEST_F(ArchiveSearch, ShortFiles) {
  struct Case {
    const char* what;
    size_t size;  // bytes kept of a plain archive
  } cases[] = {{"empty", 0}, {"6 bytes", 6}, {"marker only", 7}, {"12 main header bytes", 19}};
  for (const Case& c : cases) {
    kt::ResetModule();
    ByteVector bytes = Archive1();
    bytes.resize(c.size);
    Open(bytes);
    EXPECT_EQ(FindArchive(), 0) << c.what;
    EXPECT_TRUE(Lines().empty()) << c.what;
  }
  kt::ResetModule();
  ByteVector bytes = Archive1();
  bytes.resize(20);
  Open(bytes);
  EXPECT_NE(FindArchive(), 0);
}

TEST_F(ArchiveSearch, FlagsOfTheMainHeader) {
  struct Case {
    MainOptions options;
    int solid, comment;
  } cases[] = {{{false, 0}, 0, 0}, {{true, 0}, 1, 0}, {{false, MAIN_HAS_COMMENT}, 0, 1}, {{true, 0xFFF7}, 1, 1}};
  for (const Case& c : cases) {
    kt::ResetModule();
    Open(WithPrefix(ByteVector(30, 'm'), c.options));
    ASSERT_NE(FindArchive(), 0);
    EXPECT_EQ(Archive.solidArchive, c.solid);
    EXPECT_EQ(Archive.hasComment, c.comment);
    EXPECT_EQ(Archive.mainHeaderBroken, 0);
  }
}

TEST_F(ArchiveSearch, BrokenMainHeaderIsReportedAndStillFound) {
  ArchiveWriter w;
  w.AddPrefix(ByteVector(64, 'm'));
  w.BeginArchive(MainOptions{true, 0});
  w.Patch8(w.mainHeaderStart() + 8, 1);  // a reserved byte: covered by the check
  Open(w.bytes());
  EXPECT_NE(FindArchive(), 0);
  EXPECT_EQ(Archive.mainHeaderBroken, 1);
  EXPECT_EQ(Archive.solidArchive, 1);
  EXPECT_EQ(Lines(), std::vector<std::string>{"! Archive header broken"});
  EXPECT_EQ(Sfx.ErrorCount, 1);
  // The next FindArchive clears the flag again.
  kt::UiReset();
  Open(Archive1());
  EXPECT_NE(FindArchive(), 0);
  EXPECT_EQ(Archive.mainHeaderBroken, 0);
}

TEST_F(ArchiveSearch, FindArchiveOrStop) {
  ArchiveWriter broken;
  broken.BeginArchive();
  broken.Patch8(broken.mainHeaderStart() + 12, 9);
  struct Case {
    const char* what;
    ByteVector bytes;
    std::vector<std::string> lines;
    bool stops;
  } cases[] = {
      {"no archive", kt::BytesOf("MZ just a program"), {"! The archive either in unknown format or damaged"}, true},
      {"broken main header", broken.bytes(), {"! Archive header broken"}, true},
      {"good archive", Archive1(), {}, false},
  };
  for (const Case& c : cases) {
    kt::ResetModule();
    Open(c.bytes);
    kt::ChildResult result = kt::RunInChild([] {
      kt::UiSetPumpHook([](int) { Sfx.StopState = 2; });
      int found = FindArchiveOrStop();
      kt::UiNote("returned " + std::to_string(found != 0) + " at " + std::to_string(FileTell(ArchiveFile)));
    });
    if (c.stops) {
      EXPECT_TRUE(result.EndedProcess(2)) << c.what << ": " << result.Describe();
      EXPECT_EQ(kt::UiItemText(1), "Close") << c.what;
    } else {
      EXPECT_TRUE(result.Returned()) << c.what << ": " << result.Describe();
      EXPECT_EQ(kt::UiNotes(), std::vector<std::string>{"returned 1 at 20"});
    }
    EXPECT_EQ(Lines(), c.lines) << c.what;
  }
}

TEST_F(ArchiveSearch, ResetRunForgetsTheSlotsOfARun) {
  Open(Archive1());
  FileRef open = ArchiveFile;
  OutputFile = open;
  strcpy(OutputName, "x.txt");
  strcpy(ArchivePassword, "secret");
  YesToAll = 1;
  memset(CRCTable, 0, sizeof CRCTable);
  ResetRun();
  EXPECT_EQ(ArchiveFile, nullptr);
  EXPECT_EQ(OutputFile, nullptr);
  EXPECT_EQ(OutputName[0], 0);
  EXPECT_EQ(YesToAll, 0);
  char zeros[kPasswordSize] = {};
  EXPECT_EQ(memcmp(ArchivePassword, zeros, kPasswordSize), 0);
  EXPECT_EQ(CRCTable[1], 0x77073096u);
  // Forgotten, not closed: the file is still usable.
  EXPECT_EQ(FileSeek(open, 0, PLAT_SEEK_BEGIN), 0);
  FileClose(open);
}

}  // namespace
