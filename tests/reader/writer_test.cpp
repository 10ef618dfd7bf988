// The archive writer lays out headers byte for byte as the format fixes
// them, with correct checks.
#include <gtest/gtest.h>

#include "lib/format/format.h"
#include "kelpak/write/writer.h"

namespace {

// With no prefix and default options the expected bytes are compared whole, so any extra, missing
// or moved byte fails; the main header is expected to start seven bytes in.
TEST(ArchiveWriter, MainHeaderBytes) {
  ArchiveWriter w;
  w.BeginArchive();
  const ByteVector want = {'K', 'e', 'l', '!', 0x1A, 0x07, 0x00,
                           0xCF, 0x90, 0x73, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(w.bytes(), want);
  EXPECT_EQ(w.mainHeaderStart(), 7u);
}

TEST(ArchiveWriter, FileHeaderFields) {
  ArchiveWriter w;
  // Five prefix bytes shift the marker to offset 5; every header field below is read relative to
  // b.start, so the prefix does not move those offsets.
  w.AddPrefix(ByteVector(5, 0xEE));
  w.BeginArchive(MainOptions{true, 0});
  FileEntry e;
  e.name = "dir\\a.txt";
  e.dosDateTime = 0x12345678;
  e.attributes = 0x21;
  e.hostSystem = HOST_MSDOS;
  ByteVector data = {'h', 'e', 'l', 'l', 'o'};
  BlockInfo b = w.AddStored(e, data);
  const uint8_t* h = w.bytes().data() + b.start;
  EXPECT_EQ(w.markerStart(), 5u);
  EXPECT_EQ(Get16(w.bytes().data() + w.mainHeaderStart() + 3), MAIN_SOLID);
  EXPECT_EQ(h[2], KIND_FILE);
  EXPECT_EQ(Get16(h + 3), BLOCK_WITH_DATA);
  // The header size is 32 fixed bytes plus the 9-byte name ("dir\\a.txt" holds one backslash): 32
  // + 9 = 41.
  EXPECT_EQ(Get16(h + 5), 32 + 9);
  // Stored data is not packed, so both the packed size at offset 7 and the unpacked size at offset
  // 11 are the 5 bytes of "hello".
  EXPECT_EQ(Get32(h + 7), 5u);
  EXPECT_EQ(Get32(h + 11), 5u);
  EXPECT_EQ(h[15], HOST_MSDOS);
  EXPECT_EQ(Get32(h + 16), 0x3610A686u);  // CRC-32 of "hello"
  EXPECT_EQ(Get32(h + 20), 0x12345678u);
  EXPECT_EQ(h[24], 20);
  EXPECT_EQ(h[25], '0');
  EXPECT_EQ(Get16(h + 26), 9);
  EXPECT_EQ(Get32(h + 28), 0x21u);
  EXPECT_EQ(std::string(h + 32, h + 41), "dir\\a.txt");
  // The header check is the low 16 bits of the CRC-32 over the header after its own two check
  // bytes: 41 - 2 = 39 bytes.
  EXPECT_EQ(Get16(h), uint16_t(Crc32Of(h + 2, 39)));
  EXPECT_EQ(ByteVector(h + 41, h + 46), data);
  EXPECT_EQ(b.end(), w.bytes().size());
}

TEST(ArchiveWriter, EncryptedDataIsPaddedToWholeBlocks) {
  // The sizes straddle the 16-byte boundary: 0 stays 0, 1 and 15 and 16 give 16, 17 gives 32, and
  // 100 gives 112.
  for (size_t size : {0, 1, 15, 16, 17, 100}) {
    ArchiveWriter w;
    w.BeginArchive();
    FileEntry e;
    e.name = "s";
    BlockInfo b = w.AddStored(e, ByteVector(size, 7), "pw");
    const uint8_t* h = w.bytes().data() + b.start;
    EXPECT_EQ(b.dataSize, (size + 15) / 16 * 16) << size;
    EXPECT_EQ(Get32(h + 7), b.dataSize) << size;
    // Only the packed size at offset 7 is padded; the unpacked size at offset 11 keeps the length
    // before padding.
    EXPECT_EQ(Get32(h + 11), size) << size;
    EXPECT_EQ(Get16(h + 3), BLOCK_WITH_DATA | FILE_ENCRYPTED) << size;
  }
}

// "Title=Setup" is 11 bytes and the comment block is 24, so its header is 13 bytes; the main
// header size is 13 + 24 = 37 when the comment counts inside it and 13 when it does not.
TEST(ArchiveWriter, CommentInsideOrOutsideTheMainHeaderSize) {
  for (bool inside : {true, false}) {
    ArchiveWriter w;
    CommentBlock c = CommentBlock::Stored("Title=Setup");
    c.inMainHeaderSize = inside;
    w.BeginArchive(MainOptions{}, &c);
    const uint8_t* m = w.bytes().data() + w.mainHeaderStart();
    EXPECT_EQ(Get16(m + 3), MAIN_HAS_COMMENT);
    EXPECT_EQ(Get16(m + 5), inside ? 13 + 24 : 13);
    // In both cases the comment block starts right after the 13-byte main header.
    const uint8_t* h = m + 13;
    EXPECT_EQ(h[2], KIND_COMMENT);
    EXPECT_EQ(Get16(h + 5), 24);
    EXPECT_EQ(Get16(h + 7), 11);
    EXPECT_EQ(h[10], '0');
    // The comment block carries two checks: the one at offset 11 covers the 11 text bytes, and the
    // one at offset 0 covers header bytes 2 to 12.
    EXPECT_EQ(Get16(h + 11), uint16_t(Crc32Of(h + 13, 11)));
    EXPECT_EQ(Get16(h), uint16_t(Crc32Of(h + 2, 11)));
  }
}

// A block of another kind: the data size follows the 7 common bytes only
// when the block has data, the extra header bytes come after it, and the
// check covers the whole header but not the data.
TEST(ArchiveWriter, BlockHeaderWithAndWithoutData) {
  struct Case {
    const char* what;
    uint8_t kind;
    uint16_t flags;
    ByteVector extra, data;
    uint16_t wantFlags;
    size_t wantSize;
  } cases[] = {
      {"bare sub-block", KIND_SUBBLOCK, 0, {}, {}, 0, 7},
      {"sub-block with header bytes", KIND_SUBBLOCK, 0, {1, 2, 3}, {}, 0, 10},
      {"unknown kind with data", 0x7A, 0, {9}, {'d', 'a', 't', 'a'}, BLOCK_WITH_DATA, 12},
      {"data flag without data", 0x76, BLOCK_WITH_DATA, {}, {}, BLOCK_WITH_DATA, 11},
  };
  // Expected sizes: 7 common bytes alone; 7 + 3 extra bytes = 10; 7 + 4 size bytes + 1 extra = 12;
  // and 7 + 4 = 11 when the flag is set without data, so the size field depends on the flag, not
  // on the data.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveWriter w;
    w.BeginArchive();
    BlockInfo b = w.AddBlock(c.kind, c.flags, c.extra, c.data);
    const uint8_t* h = w.bytes().data() + b.start;
    EXPECT_EQ(b.headerSize, c.wantSize);
    EXPECT_EQ(b.dataSize, c.data.size());
    EXPECT_EQ(b.end(), w.bytes().size());
    EXPECT_EQ(h[2], c.kind);
    EXPECT_EQ(Get16(h + 3), c.wantFlags);
    EXPECT_EQ(Get16(h + 5), c.wantSize);
    if (c.wantFlags & BLOCK_WITH_DATA) {
      EXPECT_EQ(Get32(h + 7), c.data.size());
    }
    // The extra bytes end the header, directly before the data.
    EXPECT_EQ(ByteVector(h + c.wantSize - c.extra.size(), h + c.wantSize), c.extra);
    EXPECT_EQ(ByteVector(h + c.wantSize, h + c.wantSize + c.data.size()), c.data);
    // The check runs over the header minus its two check bytes and does not include the data.
    EXPECT_EQ(Get16(h), uint16_t(Crc32Of(h + 2, c.wantSize - 2)));
  }
}

}  // namespace
