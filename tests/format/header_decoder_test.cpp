// The header decoder: the verdict both readers give a block header.  The
// headers are built here field by field, so that each case shows the one
// byte that makes the difference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/common/crc32.h"
#include "lib/format/header.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file header: 32 fixed bytes, then the name; the check filled in.
Bytes FileHeader(const std::string& name, uint32_t packedSize = 5) {
  Bytes h(kFileHeaderSize, 0);
  h[FileField::kind] = KIND_FILE;                                            // kind
  Put16(&h[FileField::flags], BLOCK_WITH_DATA);                              // flags
  Put16(&h[FileField::headerSize], uint16_t(kFileHeaderSize + name.size()));  // header size
  Put32(&h[FileField::packedSize], packedSize);                              // packed size (data size)
  h[FileField::unpackVersion] = 20;
  h[FileField::method] = '0';
  Put16(&h[FileField::nameSize], uint16_t(name.size()));
  h.insert(h.end(), name.begin(), name.end());
  Put16(&h[FileField::check], uint16_t(~CRC32Update(0xFFFFFFFFu, h.data() + 2, uint32_t(h.size() - 2))));
  return h;
}

bool Good(const Bytes& h, uint32_t fixedRead, uint32_t nameRead) {
  uint32_t crc = CRC32Update(HeaderCrcStart(h.data(), kFileHeaderSize), h.data() + kFileHeaderSize, nameRead);
  return FileHeaderGood(h.data(), fixedRead, crc, nameRead);
}

class HeaderDecoder : public ::testing::Test {
 protected:
  void SetUp() override { BuildCRCTable(); }
};

TEST_F(HeaderDecoder, BlockLengthAndWhereTheWalkStops) {
  Bytes h = FileHeader("a.txt", 100);
  BlockStep s = DecodeBlock(h.data(), uint32_t(h.size()), 1000);
  EXPECT_EQ(s.problem, BLOCK_OK);
  EXPECT_EQ(s.kind, KIND_FILE);
  EXPECT_EQ(s.headerSize, 37);
  EXPECT_EQ(s.dataSize, 100u);
  EXPECT_EQ(s.next, 1000u + 37 + 100);
  // Without BLOCK_WITH_DATA the data size is not read, even when present.
  Put16(&h[BlockField::flags], 0);
  EXPECT_EQ(DecodeBlock(h.data(), uint32_t(h.size()), 0).next, 37u);
  // A data size near 4 GiB still gives the true end: the caller decides
  // whether its file positions reach it.
  Put16(&h[BlockField::flags], BLOCK_WITH_DATA);
  Put32(&h[BlockField::dataSize], 0xFFFFFFF0u);
  EXPECT_EQ(DecodeBlock(h.data(), uint32_t(h.size()), 0x10).next, 0x10 + 37 + uint64_t(0xFFFFFFF0u));

  struct Case {
    const char* what;
    uint32_t count;
    uint16_t headerSize;
    uint16_t flags;
    BlockProblem problem;
  } cases[] = {
      {"six bytes", 6, 37, 0, BLOCK_CUT_SHORT},
      {"data size missing", 10, 37, BLOCK_WITH_DATA, BLOCK_CUT_SHORT},
      {"seven bytes, no data", 7, 7, 0, BLOCK_OK},
      {"header size 6", 32, 6, 0, BLOCK_BAD_SIZE},
      {"header size 0", 32, 0, BLOCK_WITH_DATA, BLOCK_BAD_SIZE},
      // A file header shorter than its fixed bytes is walked past; the
      // file header's own verdict says it is broken.
      {"file header of 20 bytes", 32, 20, 0, BLOCK_OK},
  };
  for (const Case& c : cases) {
    Bytes b = FileHeader("n");
    Put16(&b[BlockField::headerSize], c.headerSize);
    Put16(&b[BlockField::flags], c.flags);
    EXPECT_EQ(DecodeBlock(b.data(), c.count, 0).problem, c.problem) << c.what;
  }
}

TEST_F(HeaderDecoder, FileHeaderVerdict) {
  const Bytes good = FileHeader("dir\\name.txt");
  EXPECT_TRUE(Good(good, 32, 12));
  struct Case {
    const char* what;
    size_t offset;    // byte changed; the check is not recomputed unless refresh
    uint8_t value;
    bool refresh;     // the check recomputed after the change
    uint32_t fixedRead, nameRead;
  } cases[] = {
      {"the check itself", 0, 0x5A, false, 32, 12},
      {"the kind", FileField::kind, 0x75, false, 32, 12},
      {"an attribute", FileField::attributes, 0x01, false, 32, 12},
      {"a name byte", 33, 'x', false, 32, 12},
      {"the name cut by the file's end", 1, good[1], false, 32, 11},
      {"the fixed part cut", 1, good[1], false, 31, 12},
      {"a header longer than fixed part and name", FileField::headerSize, 45, true, 32, 12},
  };
  for (const Case& c : cases) {
    Bytes h = good;
    h[c.offset] = c.value;
    if (c.refresh)
      Put16(&h[FileField::check], uint16_t(~CRC32Update(0xFFFFFFFFu, h.data() + 2, uint32_t(h.size() - 2))));
    EXPECT_FALSE(Good(h, c.fixedRead, c.nameRead)) << c.what;
  }
}

TEST_F(HeaderDecoder, CommentHeader) {
  // 13 fixed bytes: check, kind, flags, header size, unpacked size,
  // version, method, text check.
  auto comment = [](uint8_t kind, uint16_t headerSize, uint8_t version, uint8_t method) {
    Bytes h(kCommentHeaderSize, 0);
    h[CommentField::kind] = kind;
    Put16(&h[CommentField::headerSize], headerSize);
    h[CommentField::unpackVersion] = version;
    h[CommentField::method] = method;
    Put16(&h[CommentField::check], uint16_t(~CRC32Update(0xFFFFFFFFu, h.data() + 2, kCommentHeaderSize - 2)));
    return h;
  };
  Bytes h = comment(KIND_COMMENT, 13 + 11, 0, '0');
  CommentStep s = DecodeCommentHeader(h.data(), 13);
  EXPECT_TRUE(s.present && s.checkOk && s.methodKnown);
  EXPECT_EQ(s.dataSize, 11u);
  // The check covers the 13 fixed bytes only.
  h[CommentField::unpackedSize] ^= 1;
  EXPECT_FALSE(DecodeCommentHeader(h.data(), 13).checkOk);
  EXPECT_FALSE(DecodeCommentHeader(h.data(), 12).checkOk);  // cut inside the fixed part
  EXPECT_FALSE(DecodeCommentHeader(comment(KIND_FILE, 24, 0, '0').data(), 13).present);
  EXPECT_FALSE(DecodeCommentHeader(comment(KIND_COMMENT, 6, 0, '0').data(), 13).present);
  EXPECT_FALSE(DecodeCommentHeader(h.data(), 6).present);
  // Packed: versions 15 to 20 and methods up to '5' are known.
  EXPECT_TRUE(DecodeCommentHeader(comment(KIND_COMMENT, 20, 20, '3').data(), 13).methodKnown);
  EXPECT_FALSE(DecodeCommentHeader(comment(KIND_COMMENT, 20, 29, '3').data(), 13).methodKnown);
  EXPECT_FALSE(DecodeCommentHeader(comment(KIND_COMMENT, 20, 20, '6').data(), 13).methodKnown);
  // A header size below the fixed part wraps as a 16-bit size.
  EXPECT_EQ(DecodeCommentHeader(comment(KIND_COMMENT, 12, 0, '0').data(), 13).dataSize, 0xFFFFu);
}

}  // namespace
