/*
 * Decodes the fields of a block header from bytes already read and tests its stored 16-bit check,
 * keeping no state between calls. DecodeBlock gives any block's kind, flags and length,
 * FileHeaderGood and DecodeCommentHeader the verdicts for file and comment headers.
 */
#include "lib/format/header.h"

#include "lib/common/crc32.h"

uint32_t HeaderCrcStart(const uint8_t* header, uint32_t fixedSize) {
  // The check field is the first 2 bytes, so the CRC covers the fixed part after it.
  return CRC32Update(0xFFFFFFFFu, header + 2, fixedSize - 2);
}

BlockStep DecodeBlock(const uint8_t* bytes, uint32_t count, uint64_t start) {
  BlockStep step{};
  if (count < 7) {
    step.problem = BLOCK_CUT_SHORT;
    return step;
  }
  step.kind = bytes[BlockField::kind];
  step.flags = Get16(bytes + BlockField::flags);
  step.headerSize = Get16(bytes + BlockField::headerSize);
  if (step.headerSize < 7) {
    step.problem = BLOCK_BAD_SIZE;
    return step;
  }
  // Only a block with data has the 4-byte size at offset 7, so 11 bytes are needed; otherwise
  // dataSize stays 0.
  if (step.flags & BLOCK_WITH_DATA) {
    if (count < 11) {
      step.problem = BLOCK_CUT_SHORT;
      return step;
    }
    step.dataSize = Get32(bytes + BlockField::dataSize);
  }
  // For example, start 100, header 32, data 500 gives next 632.
  step.next = start + step.headerSize + step.dataSize;
  return step;
}

bool FileHeaderGood(const uint8_t* fixed, uint32_t fixedBytesRead, uint32_t crc, uint32_t nameBytesRead) {
  const uint16_t nameSize = Get16(fixed + FileField::nameSize);
  return fixedBytesRead == uint32_t(kFileHeaderSize) && nameBytesRead == nameSize && HeaderCheckMatches(crc, Get16(fixed + FileField::check)) &&
         Get16(fixed + FileField::headerSize) == kFileHeaderSize + nameSize;
}

CommentStep DecodeCommentHeader(const uint8_t* bytes, uint32_t count) {
  CommentStep step{};
  // A header size of 0 when fewer than 7 bytes were read makes present false.
  const uint16_t headerSize = count >= 7 ? Get16(bytes + CommentField::headerSize) : 0;
  step.present = count >= 7 && bytes[CommentField::kind] == KIND_COMMENT && headerSize >= 7;
  if (!step.present) return step;
  step.checkOk = count >= uint32_t(kCommentHeaderSize) &&
                 HeaderCheckMatches(HeaderCrcStart(bytes, kCommentHeaderSize), Get16(bytes + CommentField::check));
  const uint8_t method = bytes[CommentField::method];
  const uint8_t version = bytes[CommentField::unpackVersion];
  // Stored comments ('0') pass at any version; packed ones only at versions 15..20.
  step.methodKnown = method == '0' || (version >= 15 && version <= 20 && method <= '5');
  // A header size of 7 gives 65530 here.
  step.dataSize = uint16_t(headerSize - kCommentHeaderSize);
  return step;
}
