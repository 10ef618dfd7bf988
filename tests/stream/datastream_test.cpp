// The data stream: a stored copy writes exactly the entry's size whatever
// the packed size; decryption gives the same bytes however the reads are
// cut and across a volume switch inside a cipher block; the packed CRC of a
// continuing part covers the bytes as stored; the three write modes; and
// the fatal ends: a stop request while data moves and a short write both
// delete the unfinished output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

#include "sfx/walk/archive_walk.h"
#include "lib/common/crc32.h"
#include "lib/crypt/cipher20.h"
#include "kelpak/write/writer.h"
#include "sfx/services/services.h"
#include "sfx/walk/datastream.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/module_state.h"
#include "tests/support/ui_recorder.h"

namespace {

// Each test starts from fresh module records and a fresh UI recording. TearDown closes any archive
// or output file still held in the module's slots.
class DataStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kt::ResetModule();
    ResetRun();
  }
  void TearDown() override { kt::ResetModule(); }

  // Writes the archive, opens it and reads its first entry's header, leaving
  // the file at the entry's data, as the extraction driver does.
  void OpenEntry(const ArchiveWriter& w) {
    // count makes each OpenEntry call write a new file (a1.kel, a2.kel, ...), so a case loop never
    // overwrites an archive that may still be open.
    archivePath = dir / ("a" + std::to_string(++count) + ".kel");
    w.Save(archivePath);
    ArchiveFile = FileOpenSequential(archivePath.c_str());
    ASSERT_NE(ArchiveFile, nullptr);
    ASSERT_NE(FindArchive(), 0);
    ASSERT_NE(FindBlock(KIND_FILE, 1), 0);
    // nextBlock points just past the entry's data, so subtracting the packed size gives the data's
    // first byte; for example, nextBlock 105200 with packed size 105000 seeks to 200.
    FileSeek(ArchiveFile, Archive.nextBlock - int32_t(Archive.fileHeader.packedSize()), PLAT_SEEK_BEGIN);
  }

  // The stream set-up of the driver for the entry in fileHeader.
  void SetUpStream(int writeMode, const char* password = nullptr) {
    const FileHeader& h = Archive.fileHeader;
    DataStreamRecord& s = DataStream;
    // Both CRCs start at all ones and are kept uninverted. A stream that never updates a CRC
    // therefore reads back as 0 through Complement.
    s.UnpackedCRC = s.PackedCRC = 0xFFFFFFFFu;
    // Decrypt holds the entry's unpack version for encrypted entries and 0 otherwise; the cipher
    // key is set only when it is non-zero.
    s.Decrypt = (h.flags() & FILE_ENCRYPTED) ? h.unpackVersion() : 0;
    if (s.Decrypt) SetCipherKey(Cipher, password);
    s.PackedLeft = h.packedSize();
    s.UnpackedLeft = int32_t(h.unpackedSize());
    s.Source = ArchiveFile;
    s.Destination = OutputFile;
    s.WriteMode = writeMode;
    // DecodeOnly turns the CRC off, which is why WriteModes expects 0 for it.
    s.NoCRC = writeMode == DecodeOnly;
    s.SpansVolumes = (h.flags() & FILE_TO_NEXT) != 0;
  }

  // The name goes into OutputName because the fatal paths delete the unfinished output by that
  // name.
  void CreateOutput() {
    outputPath = dir / "out.bin";
    OutputFile = FileOpen(outputPath.c_str(), "w+b");
    ASSERT_NE(OutputFile, nullptr);
    strcpy(OutputName, outputPath.c_str());
  }

  // The slot and name are cleared so ResetModule does not close the file a second time, and the
  // bytes are then read back from disk.
  kt::Bytes FinishOutput() {
    FileClose(OutputFile);
    OutputFile = nullptr;
    OutputName[0] = 0;
    return kt::ReadFileBytes(outputPath);
  }

  kt::TempDir dir;
  std::string archivePath, outputPath;
  int count = 0;
};

FileEntry Entry(const std::string& name) {
  FileEntry e;
  e.name = name;
  return e;
}

// Undoes the uninverted form of UnpackedCRC and PackedCRC so they can be compared with Crc32Of.
uint32_t Complement(uint32_t crc) { return ~crc; }

// The packed area is data plus packedExtra bytes. The amount written is the smaller of the
// unpacked size and the 100000 data bytes: with 70000 extra and unpacked 30000, 30000 are written;
// with unpacked 120000, only 100000 exist.
TEST_F(DataStreamTest, StoredCopyWritesExactlyTheUnpackedSize) {
  const kt::Bytes data = kt::RandomBytes(100000, 1);
  struct Case {
    const char* what;
    uint32_t packedExtra;  // packed bytes beyond the entry
    uint32_t unpacked;
    size_t written;
  } cases[] = {
      {"sizes equal", 0, 100000, 100000},
      {"packed size larger", 5000, 100000, 100000},
      {"packed size much larger", 70000, 30000, 30000},
      {"packed size smaller", 0, 120000, 100000},
      {"empty entry with data", 100, 0, 0},
  };
  for (const Case& c : cases) {
    kt::ResetModule();
    ArchiveWriter w;
    w.BeginArchive();
    FileEntry e = Entry("f");
    e.unpackedSize = c.unpacked;
    kt::Bytes packed = data;
    // Pads the packed area with 0xAB bytes, which must never reach the output.
    packed.insert(packed.end(), c.packedExtra, 0xAB);
    w.AddFileBlock(e, packed);
    // A second entry follows, so more archive bytes come after the first entry's data.
    w.AddStored(Entry("next"), kt::BytesOf("x"));
    OpenEntry(w);
    CreateOutput();
    SetUpStream(WriteToFile);
    CopyStored();
    kt::Bytes out = FinishOutput();
    kt::Bytes want(data.begin(), data.begin() + std::min<size_t>(c.written, data.size()));
    EXPECT_EQ(out, want) << c.what;
    EXPECT_EQ(Complement(DataStream.UnpackedCRC), Crc32Of(want)) << c.what;
    // In every case the whole packed area is consumed, even after enough bytes were written, and
    // no temp buffer or UI call is left behind.
    EXPECT_EQ(DataStream.PackedLeft, 0u) << c.what;
    EXPECT_EQ(TempBuffer, nullptr) << c.what;
    EXPECT_TRUE(kt::UiCalls().empty()) << c.what;
  }
}

// The 5000 plain bytes are stored as 5008 packed bytes. Every read size, from 16 up to 32768, must
// give back the same bytes.
TEST_F(DataStreamTest, EncryptedStoredEntryDecryptsWhateverTheReadSizes) {
  const kt::Bytes data = kt::RandomBytes(5000, 2);
  ArchiveWriter w;
  w.BeginArchive();
  w.AddStored(Entry("secret.bin"), data, "pass word");
  OpenEntry(w);
  int32_t dataStart = Archive.nextBlock - int32_t(Archive.fileHeader.packedSize());
  for (uint32_t piece : {16u, 32u, 48u, 8160u, 8192u, 32768u}) {
    FileSeek(ArchiveFile, dataStart, PLAT_SEEK_BEGIN);
    // SetUpStream resets PackedLeft and the key, so each pass decrypts again from the start of the
    // data.
    SetUpStream(KeepInMemory, "pass word");
    kt::Bytes got, buffer(piece);
    // Reads until ReadPackedData returns 0 and appends exactly n bytes from each read, since the
    // last read may be shorter than the piece.
    for (uint32_t n; (n = ReadPackedData(buffer.data(), piece)) != 0;) got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    ASSERT_EQ(got.size(), 5008u) << piece;
    got.resize(data.size());
    EXPECT_EQ(got, data) << piece;
  }
  // And through the stored copy, to a file.
  FileSeek(ArchiveFile, dataStart, PLAT_SEEK_BEGIN);
  CreateOutput();
  SetUpStream(WriteToFile, "pass word");
  CopyStored();
  EXPECT_EQ(FinishOutput(), data);
  // The CRC of the decrypted output must match the CRC stored in the entry's header.
  EXPECT_EQ(Complement(DataStream.UnpackedCRC), Archive.fileHeader.dataCrc());
}

// Only WriteToFile puts bytes in the output file. Every mode reads the same pieces, three for
// 70000 bytes, and pumps one UI message per piece.
TEST_F(DataStreamTest, WriteModes) {
  const kt::Bytes data = kt::RandomBytes(70000, 3);
  for (int mode : {WriteToFile, DecodeOnly, KeepInMemory}) {
    kt::ResetModule();
    ArchiveWriter w;
    w.BeginArchive();
    w.AddStored(Entry("f"), data);
    OpenEntry(w);
    CreateOutput();
    SetUpStream(mode);
    CopyStored();
    kt::Bytes out = FinishOutput();
    EXPECT_EQ(out.size(), mode == WriteToFile ? data.size() : 0u) << mode;
    // The CRC is kept unless the entry is only decoded.
    EXPECT_EQ(Complement(DataStream.UnpackedCRC), mode == DecodeOnly ? 0u : Crc32Of(data)) << mode;
    // The last piece: 70000 = 32768 + 32768 + 4464.
    EXPECT_EQ(DataStream.LastSize, 4464) << mode;
    EXPECT_EQ(kt::UiPumpCount(), 3) << mode;
  }
}

// KeepInMemory copies nothing: LastBuffer points at the caller's array. The size passed is 11,
// leaving out the terminating NUL.
TEST_F(DataStreamTest, KeepInMemoryLeavesTheLastBuffer) {
  uint8_t text[] = "Title=Setup";
  DataStream.WriteMode = KeepInMemory;
  DataStream.UnpackedCRC = 0xFFFFFFFFu;
  EXPECT_EQ(WriteUnpackedData(text, 11), 11u);
  EXPECT_EQ(DataStream.LastBuffer, text);
  EXPECT_EQ(DataStream.LastSize, 11);
  EXPECT_EQ(Complement(DataStream.UnpackedCRC), Crc32Of(text, 11));
}

// 3000 plain bytes become 3008 stored bytes. The packed CRC is computed only when the entry
// continues (FILE_TO_NEXT) and covers the stored bytes, not the decrypted ones.
TEST_F(DataStreamTest, PackedCrcOfAContinuingPartCoversTheStoredBytes) {
  const kt::Bytes data = kt::RandomBytes(3000, 4);
  for (uint16_t flags : {uint16_t(0), FILE_TO_NEXT}) {
    kt::ResetModule();
    ArchiveWriter w;
    w.BeginArchive();
    FileEntry e = Entry("part");
    e.flags = flags;
    BlockInfo b = w.AddStored(e, data, "pw");
    // The block's data bytes exactly as written into the archive, before any decryption.
    kt::Bytes stored(w.bytes().begin() + b.dataStart(), w.bytes().begin() + b.end());
    OpenEntry(w);
    SetUpStream(KeepInMemory, "pw");
    DataStream.SpansVolumes = 0;  // no next volume here: the part just ends
    kt::Bytes buffer(4096);
    EXPECT_EQ(ReadPackedData(buffer.data(), 4096), 3008u);
    buffer.resize(3000);
    EXPECT_EQ(buffer, data);
    EXPECT_EQ(Complement(DataStream.PackedCRC), flags ? Crc32Of(stored) : 0u) << flags;
  }
}

// A zero-length read returns 0. The 100-byte entry comes back in one read, and the read after it
// returns 0.
TEST_F(DataStreamTest, EndsOfData) {
  ArchiveWriter w;
  w.BeginArchive();
  w.AddStored(Entry("f"), kt::RandomBytes(100, 5));
  OpenEntry(w);
  SetUpStream(KeepInMemory);
  uint8_t buffer[128];
  EXPECT_EQ(ReadPackedData(buffer, 0), 0u);
  EXPECT_EQ(ReadPackedData(buffer, 128), 100u);
  EXPECT_EQ(ReadPackedData(buffer, 128), 0u);
  // A part that continues while nothing can switch volumes simply ends.
  DataStream.SpansVolumes = 1;
  EXPECT_EQ(ReadPackedData(buffer, 128), 0u);
  // Without an archive file nothing is read.
  FileRef keep = ArchiveFile;
  // With no archive file, a read returns 0 even though PackedLeft claims 10 more bytes.
  ArchiveFile = nullptr;
  DataStream.PackedLeft = 10;
  EXPECT_EQ(ReadPackedData(buffer, 128), 0u);
  // The file is restored so TearDown closes it.
  ArchiveFile = keep;
}

// Two volumes of one encrypted entry, split inside a cipher block; the hook
// stands in for the volume switch.
class VolumeSwitch : public DataStreamTest {
 protected:
  // The hook lambda captures nothing, so it reaches the fixture through this pointer, set in
  // SetUp.
  static VolumeSwitch* current;
  void SetUp() override {
    DataStreamTest::SetUp();
    current = this;
  }

  // 1000 plain bytes, which EncryptPacked turns into 1008 packed bytes.
  kt::Bytes plain = kt::RandomBytes(1000, 6);
  std::vector<std::string> volumes;
  std::vector<uint32_t> sizes;
  int switches = 0;
  int failAt = -1;   // switch number that cannot open the volume
  int emptyUntil = 0;  // switches that find a file without an archive

  // The cuts are offsets into the packed bytes, and each volume file holds only its slice; for
  // example, {509} gives a first volume of 509 bytes and a second of 499. The stream is then set
  // up by hand for the first volume.
  void MakeVolumes(const std::vector<uint32_t>& cuts) {
    ByteVector packed = EncryptPacked("pw", plain);
    size_t from = 0;
    for (size_t i = 0; i <= cuts.size(); i++) {
      size_t to = i < cuts.size() ? cuts[i] : packed.size();
      std::string name = dir / ("v" + std::to_string(i));
      kt::WriteFileBytes(name, kt::Bytes(packed.begin() + from, packed.begin() + to));
      volumes.push_back(name);
      sizes.push_back(uint32_t(to - from));
      from = to;
    }
    ArchiveFile = FileOpenSequential(volumes[0].c_str());
    Archive.fileHeader.setFlags(FILE_TO_NEXT);  // CRC of the parts as they go
    DataStream = DataStreamRecord{};
    DataStream.PackedCRC = DataStream.UnpackedCRC = 0xFFFFFFFFu;
    DataStream.PackedLeft = sizes[0];
    DataStream.Source = ArchiveFile;
    DataStream.WriteMode = KeepInMemory;
    DataStream.Decrypt = 20;
    DataStream.SpansVolumes = volumes.size() > 1;
    SetCipherKey(Cipher, "pw");
    NextVolumeHook = [] { return current->Switch(); };
  }

  // Closes the current volume first. Switch number failAt fails with no file open. Numbers up to
  // emptyUntil open a file that holds no archive and fail. Later numbers open volume number -
  // emptyUntil, reset PackedLeft and SpansVolumes for it, and restart PackedCRC for the new part.
  int Switch() {
    int number = ++switches;
    FileClose(ArchiveFile);
    ArchiveFile = nullptr;
    if (number == failAt) return 0;
    if (number <= emptyUntil) {
      ArchiveFile = FileOpenSequential(volumes[0].c_str());  // any file: no archive in it
      return 0;
    }
    size_t next = size_t(number - emptyUntil);
    ArchiveFile = FileOpenSequential(volumes[next].c_str());
    DataStream.Source = ArchiveFile;
    DataStream.PackedLeft = sizes[next];
    DataStream.SpansVolumes = next + 1 < volumes.size();
    DataStream.PackedCRC = 0xFFFFFFFFu;
    return 1;
  }

  // Reads in pieces of the given size until a read returns 0.
  kt::Bytes ReadAll(uint32_t piece) {
    kt::Bytes got, buffer(piece);
    for (uint32_t n; (n = ReadPackedData(buffer.data(), piece)) != 0;)
      got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    return got;
  }
};
VolumeSwitch* VolumeSwitch::current;

// Each case must read back all 1008 bytes and switch once per cut. {100, 101, 102, 103, 104} makes
// five one-byte volumes in a row, between volumes of 100 and 904 bytes.
TEST_F(VolumeSwitch, OneReadCrossesIntoTheNextVolumes) {
  struct Case {
    const char* what;
    std::vector<uint32_t> cuts;
    uint32_t piece;
  } cases[] = {
      {"inside a cipher block", {509}, 1008},
      {"at a block edge, then inside one", {512, 777}, 64},
      {"one byte per volume for a while", {100, 101, 102, 103, 104}, 32},
      {"part ends where a read ends", {512}, 512},
  };
  for (const Case& c : cases) {
    kt::ResetModule();
    // The volume lists and switch count belong to the fixture, so they are cleared before each
    // case.
    volumes.clear(), sizes.clear(), switches = 0;
    MakeVolumes(c.cuts);
    kt::Bytes got = ReadAll(c.piece);
    ASSERT_EQ(got.size(), 1008u) << c.what;
    got.resize(1000);
    EXPECT_EQ(got, plain) << c.what;
    EXPECT_EQ(switches, int(c.cuts.size())) << c.what;
  }
}

// A single read asks for all 1008 bytes; it gets them all across the volume end, with one switch.
TEST_F(VolumeSwitch, FullCountAcrossAVolumeEnd) {
  MakeVolumes({512});
  uint8_t buffer[1008];
  EXPECT_EQ(ReadPackedData(buffer, 1008), 1008u);
  EXPECT_EQ(switches, 1);
}

// The first switch fails, so the read returns 0 instead of the 512 bytes already available, and
// the next read also returns 0 without trying another switch.
TEST_F(VolumeSwitch, MissingVolumeEndsEveryLaterRead) {
  failAt = 1;
  MakeVolumes({512});
  uint8_t buffer[1024];
  EXPECT_EQ(ReadPackedData(buffer, 1024), 0u);
  EXPECT_EQ(ReadPackedData(buffer, 1024), 0u);
  EXPECT_EQ(switches, 1);
}

// Switches 1 and 2 find no archive, yet reading keeps switching; switch 3 cannot open its volume,
// so the read ends with 0 after three switches.
TEST_F(VolumeSwitch, VolumesWithoutAnArchiveAreSwitchedPastUntilOneIsMissing) {
  emptyUntil = 2;
  failAt = 3;
  MakeVolumes({512});
  uint8_t buffer[1024];
  EXPECT_EQ(ReadPackedData(buffer, 1024), 0u);
  EXPECT_EQ(switches, 3);
}

// The fatal stop ends the process, so the copy runs in a child. Pump 2 sets StopState 1 and later
// pumps set 2. The parent expects exit code 3, the output deleted, and the Cancelled line and
// Close item text.
TEST_F(DataStreamTest, StopWhileDataMovesDeletesTheOutput) {
  const kt::Bytes data = kt::RandomBytes(200000, 7);
  ArchiveWriter w;
  w.BeginArchive();
  w.AddStored(Entry("big"), data);
  OpenEntry(w);
  CreateOutput();
  SetUpStream(WriteToFile);
  std::string output = outputPath;
  kt::ChildResult result = kt::RunInChild([] {
    // Cancel arrives with the second piece written; then Close.
    kt::UiSetPumpHook([](int number) {
      if (number == 2) Sfx.StopState = 1;
      if (number > 2) Sfx.StopState = 2;
    });
    CopyStored();
  });
  EXPECT_TRUE(result.EndedProcess(3)) << result.Describe();
  EXPECT_FALSE(kt::FileExists(output));
  // A stop has no line of its own; the terminal's last line says it was
  // cancelled.
  EXPECT_EQ(kt::UiListLines(), std::vector<std::string>{"Cancelled"});
  EXPECT_EQ(kt::UiItemText(1), "Close");
}

// StopState 2 already set when a read starts ends the process with code 3.
TEST_F(DataStreamTest, StopBeforeAReadIsFatal) {
  ArchiveWriter w;
  w.BeginArchive();
  w.AddStored(Entry("f"), kt::RandomBytes(100, 8));
  OpenEntry(w);
  SetUpStream(KeepInMemory);
  kt::ChildResult result = kt::RunInChild([] {
    Sfx.StopState = 2;
    uint8_t buffer[128];
    ReadPackedData(buffer, 128);
  });
  EXPECT_TRUE(result.EndedProcess(3)) << result.Describe();
}

// The parent expects exit code 2, the single disk-full line and the unfinished output deleted.
TEST_F(DataStreamTest, ShortWriteIsFatalAndDeletesTheOutput) {
  const kt::Bytes data = kt::RandomBytes(300000, 9);
  ArchiveWriter w;
  w.BeginArchive();
  w.AddStored(Entry("big"), data);
  OpenEntry(w);
  CreateOutput();
  SetUpStream(WriteToFile);
  std::string output = outputPath;
  kt::ChildResult result = kt::RunInChild([] {
    // The disk fills up after 100000 bytes.
    signal(SIGXFSZ, SIG_IGN);
    // Caps file size at 100000 bytes. SIGXFSZ is ignored, so the write past the cap comes back
    // short instead of killing the child.
    struct rlimit limit = {100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    // At the next pump, a pending Fatal is turned into StopState 2, which makes the module stop.
    kt::UiSetPumpHook([](int) {
      if (Sfx.Fatal) Sfx.StopState = 2;
    });
    CopyStored();
  });
  EXPECT_TRUE(result.EndedProcess(2)) << result.Describe();
  EXPECT_EQ(kt::UiListLines(), std::vector<std::string>{"! Write error. Probably the disk is full"});
  EXPECT_FALSE(kt::FileExists(output));
}

}  // namespace
