// The header decoder: what the bytes of a block header say, and the verdict
// of its check.  Stateless and on memory: the module's walk and the
// archiver's reader both hand it the bytes they read, so that both judge a
// damaged archive alike.  The decoder decides; each reader reports in its
// own words.
#pragma once
#include <cstdint>

#include "lib/format/format.h"

// The header check: the low 16 bits of the complemented CRC-32 over the
// header from offset 2.  The running CRC (not complemented) over the fixed
// bytes; a file header's name goes on from there (CRC32Update).
uint32_t HeaderCrcStart(const uint8_t* header, uint32_t fixedSize);
inline bool HeaderCheckMatches(uint32_t runningCrc, uint16_t stored) { return uint16_t(~runningCrc) == stored; }
// How many bytes of a block's header its check covers: the 13 fixed bytes
// of a main or a comment header (what follows is the comment, or the
// comment's data), every header byte of a block of any other kind (a file
// header's name included).  Every block's check is tested, whatever its
// kind: a file header whose kind byte was damaged must not pass for a
// block to step over.
inline uint32_t CheckedHeaderSize(uint8_t kind, uint32_t headerSize) {
  return kind == KIND_MAIN || kind == KIND_COMMENT ? uint32_t(kMainHeaderSize) : headerSize;
}

// Why the walk cannot go on past a block.
enum BlockProblem {
  BLOCK_OK = 0,
  BLOCK_CUT_SHORT,  // fewer than the 7 bytes every block header has, or its data size missing
  BLOCK_BAD_SIZE,   // a header size below 7
};

// The common prefix of every block, read from count bytes at its start.
struct BlockStep {
  BlockProblem problem;
  uint8_t kind;
  uint16_t flags;
  uint16_t headerSize;
  uint32_t dataSize;  // 0 unless the block says it carries data
  uint64_t next;      // where the block after it starts, from start
};
BlockStep DecodeBlock(const uint8_t* bytes, uint32_t count, uint64_t start);

// The verdict on a file header: its 32 fixed bytes and the whole stored
// name could be read, its check over both matches, and the header is as
// long as the two.  crc is the running CRC over both (HeaderCrcStart, then
// the name's nameBytesRead bytes).  A broken header does not stop the walk:
// the block's length still leads to the next one.
bool FileHeaderGood(const uint8_t* fixed, uint32_t fixedBytesRead, uint32_t crc, uint32_t nameBytesRead);

// The comment block that follows the main header, read from count bytes.
struct CommentStep {
  bool present;       // 7 bytes or more, of the comment's kind, header size at least 7
  bool checkOk;       // the header check over its 13 fixed bytes
  bool methodKnown;   // stored, or packed by a version and method the decoder takes
  uint32_t dataSize;  // the bytes after the fixed part (a size below 13 wraps as 16 bits)
};
CommentStep DecodeCommentHeader(const uint8_t* bytes, uint32_t count);
