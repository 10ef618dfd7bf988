// The archive writer: lays out Kel archives block by block in memory.
//
// It writes what the module reads: a prefix (the module itself, or any
// bytes) before the marker, the marker, the main header with an embedded
// comment, file blocks (stored, encrypted, packed by an encoder, split
// parts given field by field), directories, sub-blocks and blocks of any
// kind.  Every header gets its correct check, from the archiver's one
// writer of header bytes (headers.h); tests that need damaged archives
// patch the bytes afterwards through bytes() and blocks().
//
// Its archives have no seal unless asked for (MainOptions::sealed, then
// SealVolumes once every volume is complete): they stand for archives made
// before seals or by other tools.
//
// Names and comment texts are taken as bytes in the archive's character
// set (code page 437); converting host names is the caller's business.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/format/format.h"

using ByteVector = std::vector<uint8_t>;

// A DOS date and time (local time) as the file header stores it.
constexpr uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
  return uint32_t((year - 1980) << 9 | month << 5 | day) << 16 | uint32_t(hour << 11 | minute << 5 | second / 2);
}

struct MainOptions {
  bool solid = false;
  uint16_t extraFlags = 0;  // further main flag bits, written as given
  // A seal after the main header and comment, its facts zero until
  // SealVolumes fills them in.
  bool sealed = false;
};

struct CommentBlock {
  ByteVector data;  // the text itself (method '0') or its packed form
  uint16_t unpackedSize = 0;
  uint16_t textCrc = 0;  // low 16 bits of the text's CRC-32
  uint8_t unpackVersion = 20;
  uint8_t method = '0';
  uint16_t flags = 0;
  // The main header's headerSize spans the comment, so the walk over the
  // entries begins after it; otherwise the walk steps over it as a block.
  bool inMainHeaderSize = true;

  static CommentBlock Stored(const std::string& text);
  // A packed comment: pack turns the text into method 2.0 data (the
  // encoder, once the archiver has one).
  using Packer = std::function<ByteVector(const ByteVector& text)>;
  static CommentBlock Packed(const std::string& text, const Packer& pack, uint8_t method = '3');
};

struct FileEntry {
  std::string name;  // code page 437, '\' between components
  uint32_t dosDateTime = DosDateTime(2001, 2, 3, 4, 5, 6);
  uint32_t attributes = 0x20;
  uint8_t hostSystem = HOST_WIN32;
  uint8_t unpackVersion = 20;
  uint8_t method = '0';
  uint16_t flags = 0;  // FILE_SOLID, FILE_FROM_PREVIOUS, ...; BLOCK_WITH_DATA is always added
  // Used by AddFileBlock only, which writes every field as given.
  uint32_t unpackedSize = 0;
  uint32_t dataCrc = 0;
  std::optional<uint16_t> nameSize;    // when the stored nameSize must differ from name.size()
  std::optional<uint32_t> packedSize;  // when it must differ from the data written
};

// Where a block lies in bytes().
struct BlockInfo {
  size_t start = 0;
  size_t headerSize = 0;
  size_t dataSize = 0;
  uint8_t kind = 0;
  size_t dataStart() const { return start + headerSize; }
  size_t end() const { return start + headerSize + dataSize; }
};

uint32_t Crc32Of(const uint8_t* data, size_t size);
inline uint32_t Crc32Of(const ByteVector& data) { return Crc32Of(data.data(), data.size()); }

// Encrypts packed data as the module decrypts it: a fresh key set-up from
// password, zero bytes up to a whole number of 16-byte blocks, then the
// blocks in order.
ByteVector EncryptPacked(const std::string& password, ByteVector data);

class ArchiveWriter {
 public:
  // Bytes before the marker; only before BeginArchive.
  void AddPrefix(const ByteVector& prefix);
  // The marker and the main header, with the comment block when given.
  void BeginArchive(const MainOptions& options = {}, const CommentBlock* comment = nullptr);

  // A stored entry (method '0'); encrypted when password is not empty.
  BlockInfo AddStored(FileEntry entry, const ByteVector& data, const std::string& password = "");
  // An entry whose packed data comes from an encoder.
  BlockInfo AddPacked(FileEntry entry, const ByteVector& packed, uint32_t unpackedSize, uint32_t dataCrc,
                      const std::string& password = "");
  // A directory: all three FILE_DIRECTORY bits, no data.
  BlockInfo AddDirectory(FileEntry entry);
  // A file block with every field as given (split parts, odd values).
  BlockInfo AddFileBlock(const FileEntry& entry, const ByteVector& data);
  // A sub-block (kind 0x77) and a block of any kind; BLOCK_WITH_DATA is set
  // when data is not empty.  headerExtra follows the 7 (or 11) header bytes.
  BlockInfo AddSubBlock(const ByteVector& data, const ByteVector& headerExtra = {});
  BlockInfo AddBlock(uint8_t kind, uint16_t flags, const ByteVector& headerExtra, const ByteVector& data);
  // Raw bytes at the end, outside any block.
  void AddRaw(const ByteVector& raw);

  ByteVector& bytes() { return bytes_; }
  const ByteVector& bytes() const { return bytes_; }
  const std::vector<BlockInfo>& blocks() const { return blocks_; }  // main header first
  size_t markerStart() const { return markerStart_; }
  size_t mainHeaderStart() const { return markerStart_ + 7; }

  // Patching for damaged-archive tests.
  void Patch8(size_t offset, uint8_t value);
  void Patch16(size_t offset, uint16_t value);
  void Patch32(size_t offset, uint32_t value);
  // Recomputes the check of a header (main, comment and file headers: over
  // its fixed part and, for a file header, the name) after a patch.
  void RefreshCheck(const BlockInfo& block);
  void Truncate(size_t size);

  void Save(const std::string& path) const;  // aborts when the file cannot be written

  // Fills in the seals of the volumes of one archive, given in order, each
  // begun with MainOptions::sealed: each volume's length and sum, the id of
  // them all, and the entries (first parts), their unpacked bytes and
  // whether one is encrypted, counted over every volume.  Patches made
  // afterwards are damage the seals see.
  static void SealVolumes(const std::vector<ArchiveWriter*>& volumes);
  void Seal() { SealVolumes({this}); }
  // Where the seal block stands in bytes(); 0 when there is none.
  size_t sealStart() const { return sealStart_; }

 private:
  BlockInfo Append(const BlockInfo& info, const ByteVector& header, const ByteVector& data);

  ByteVector bytes_;
  std::vector<BlockInfo> blocks_;
  size_t markerStart_ = 0;
  bool begun_ = false;
  size_t sealStart_ = 0;
  uint32_t entries_ = 0;
  uint64_t unpacked_ = 0;
  bool encrypted_ = false;
};
