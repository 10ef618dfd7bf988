// The on-disk layout of Kel archives.  Records hold the header bytes exactly
// as they stand in the file; fields are read and written through the
// little-endian accessors below, never by copying bytes into a struct.
#pragma once
#include <cstdint>

inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}

constexpr uint8_t kMarker[7] = {'K', 'e', 'l', '!', 0x1A, 0x07, 0x00};
constexpr int kMarkerSize = 7;
constexpr int32_t kMarkerSearchRange = 0x1FFF0;  // bytes searched after the first 7

// The system an entry was made on (a file header's hostSystem).  Entries
// made on MS-DOS, OS/2 and Windows carry DOS attribute bits and code page
// names; an entry made on Unix carries its mode in the attributes' upper 16
// bits and its name as the file system's bytes.
constexpr uint8_t HOST_MSDOS = 0;
constexpr uint8_t HOST_OS2 = 1;
constexpr uint8_t HOST_WIN32 = 2;
constexpr uint8_t HOST_UNIX = 3;
inline bool MadeOnUnix(uint8_t hostSystem) { return hostSystem >= HOST_UNIX; }

// The version a reader needs for what method 2.0 writes.
constexpr uint8_t kUnpackVersion20 = 20;

// Block kinds.
constexpr uint8_t KIND_MAIN = 0x73;
constexpr uint8_t KIND_FILE = 0x74;
constexpr uint8_t KIND_COMMENT = 0x75;
constexpr uint8_t KIND_SUBBLOCK = 0x77;

// Flags.
constexpr uint16_t BLOCK_WITH_DATA = 0x8000;
constexpr uint16_t MAIN_HAS_COMMENT = 0x02;
constexpr uint16_t MAIN_SOLID = 0x08;
constexpr uint16_t FILE_FROM_PREVIOUS = 0x01;
constexpr uint16_t FILE_TO_NEXT = 0x02;
constexpr uint16_t FILE_ENCRYPTED = 0x04;
constexpr uint16_t FILE_SOLID = 0x10;
constexpr uint16_t FILE_DIRECTORY = 0xE0;

// BlockHeader: common prefix of every block.
namespace BlockField {
constexpr int check = 0, kind = 2, flags = 3, headerSize = 5, dataSize = 7;
}
constexpr int kMainHeaderSize = 13;
constexpr int kCommentHeaderSize = 13;
constexpr int kFileHeaderSize = 32;

// MainHeader (13 bytes).
namespace MainField {
constexpr int check = 0, kind = 2, flags = 3, headerSize = 5, reserved = 7;
}
// FileHeader (32 bytes, then the name).
namespace FileField {
constexpr int check = 0, kind = 2, flags = 3, headerSize = 5, packedSize = 7, unpackedSize = 11,
              hostSystem = 15, dataCrc = 16, dosDateTime = 20, unpackVersion = 24, method = 25,
              nameSize = 26, attributes = 28;
}
// CommentHeader (13 bytes, then the comment data).
namespace CommentField {
constexpr int check = 0, kind = 2, flags = 3, headerSize = 5, unpackedSize = 7, unpackVersion = 9,
              method = 10, textCrc = 11;
}

struct MainHeader {
  uint8_t bytes[kMainHeaderSize];
  uint16_t check() const { return Get16(bytes + MainField::check); }
  uint8_t kind() const { return bytes[MainField::kind]; }
  uint16_t flags() const { return Get16(bytes + MainField::flags); }
  uint16_t headerSize() const { return Get16(bytes + MainField::headerSize); }
};

struct CommentHeader {
  uint8_t bytes[kCommentHeaderSize];
  uint16_t check() const { return Get16(bytes + CommentField::check); }
  uint8_t kind() const { return bytes[CommentField::kind]; }
  uint16_t headerSize() const { return Get16(bytes + CommentField::headerSize); }
  uint16_t unpackedSize() const { return Get16(bytes + CommentField::unpackedSize); }
  uint8_t unpackVersion() const { return bytes[CommentField::unpackVersion]; }
  uint8_t method() const { return bytes[CommentField::method]; }
  uint16_t textCrc() const { return Get16(bytes + CommentField::textCrc); }
};
