#include "kelpak/write/writer.h"

#include <cstdio>
#include <cstdlib>

#include "lib/format/format.h"
#include "kelpak/sys/archsys.h"
#include "lib/common/crc32.h"
#include "lib/crypt/cipher20.h"

namespace {

void Put16(ByteVector& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}

void Put32(ByteVector& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "archive writer: %s\n", what);
  abort();
}

// The check of a header: the low 16 bits of the CRC-32 of its bytes from
// offset 2 to end.
void SetCheck(uint8_t* header, size_t end) {
  uint32_t crc = Crc32Of(header + 2, end - 2);
  header[0] = uint8_t(crc);
  header[1] = uint8_t(crc >> 8);
}

}  // namespace

uint32_t Crc32Of(const uint8_t* data, size_t size) { return ~CRC32Update(0xFFFFFFFFu, data, size); }

CommentBlock CommentBlock::Stored(const std::string& text) {
  CommentBlock c;
  c.data.assign(text.begin(), text.end());
  c.unpackedSize = uint16_t(text.size());
  c.textCrc = uint16_t(Crc32Of(c.data));
  c.method = '0';
  return c;
}

CommentBlock CommentBlock::Packed(const std::string& text, const Packer& pack, uint8_t method) {
  ByteVector plain(text.begin(), text.end());
  CommentBlock c;
  c.data = pack(plain);
  c.unpackedSize = uint16_t(plain.size());
  c.textCrc = uint16_t(Crc32Of(plain));
  c.method = method;
  return c;
}

ByteVector EncryptPacked(const std::string& password, ByteVector data) {
  BuildCRCTable();  // the key set-up reads the plain table
  Cipher20 cipher;
  SetCipherKey(cipher, password.c_str());
  data.resize((data.size() + 15) / 16 * 16, 0);
  for (size_t offset = 0; offset < data.size(); offset += 16) EncryptBlock(cipher, data.data() + offset);
  return data;
}

void ArchiveWriter::AddPrefix(const ByteVector& prefix) {
  if (begun_) Fail("the prefix must come before the marker");
  bytes_.insert(bytes_.end(), prefix.begin(), prefix.end());
}

void ArchiveWriter::BeginArchive(const MainOptions& options, const CommentBlock* comment) {
  if (begun_) Fail("the archive has begun already");
  begun_ = true;
  markerStart_ = bytes_.size();
  bytes_.insert(bytes_.end(), kMarker, kMarker + kMarkerSize);

  ByteVector commentBytes;
  if (comment != nullptr) {
    commentBytes = {0, 0, KIND_COMMENT};
    Put16(commentBytes, comment->flags);
    Put16(commentBytes, uint32_t(kCommentHeaderSize + comment->data.size()));
    Put16(commentBytes, comment->unpackedSize);
    commentBytes.push_back(comment->unpackVersion);
    commentBytes.push_back(comment->method);
    Put16(commentBytes, comment->textCrc);
    SetCheck(commentBytes.data(), kCommentHeaderSize);
    commentBytes.insert(commentBytes.end(), comment->data.begin(), comment->data.end());
  }

  uint16_t flags = options.extraFlags;
  if (options.solid) flags |= MAIN_SOLID;
  if (comment != nullptr) flags |= MAIN_HAS_COMMENT;
  size_t headerSize = kMainHeaderSize;
  if (comment != nullptr && comment->inMainHeaderSize) headerSize += commentBytes.size();
  if (headerSize > 0xFFFF) Fail("comment too large");
  ByteVector main = {0, 0, KIND_MAIN};
  Put16(main, flags);
  Put16(main, uint32_t(headerSize));
  main.resize(kMainHeaderSize, 0);
  SetCheck(main.data(), kMainHeaderSize);
  Append(BlockInfo{0, kMainHeaderSize, 0, KIND_MAIN}, main, {});
  if (comment != nullptr)
    Append(BlockInfo{0, kCommentHeaderSize, comment->data.size(), KIND_COMMENT}, commentBytes, {});
}

BlockInfo ArchiveWriter::Append(const BlockInfo& info, const ByteVector& header, const ByteVector& data) {
  BlockInfo placed = info;
  placed.start = bytes_.size();
  bytes_.insert(bytes_.end(), header.begin(), header.end());
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  blocks_.push_back(placed);
  return placed;
}

BlockInfo ArchiveWriter::AddFileBlock(const FileEntry& e, const ByteVector& data) {
  if (!begun_) Fail("file block before the main header");
  if (e.name.size() > 0xFFFF - kFileHeaderSize) Fail("name too long");
  ByteVector header = {0, 0, KIND_FILE};
  Put16(header, e.flags | BLOCK_WITH_DATA);
  Put16(header, uint32_t(kFileHeaderSize + e.name.size()));
  Put32(header, e.packedSize.value_or(uint32_t(data.size())));
  Put32(header, e.unpackedSize);
  header.push_back(e.hostSystem);
  Put32(header, e.dataCrc);
  Put32(header, e.dosDateTime);
  header.push_back(e.unpackVersion);
  header.push_back(e.method);
  Put16(header, e.nameSize.value_or(uint16_t(e.name.size())));
  Put32(header, e.attributes);
  header.insert(header.end(), e.name.begin(), e.name.end());
  SetCheck(header.data(), header.size());
  return Append(BlockInfo{0, header.size(), data.size(), KIND_FILE}, header, data);
}

BlockInfo ArchiveWriter::AddStored(FileEntry entry, const ByteVector& data, const std::string& password) {
  entry.method = '0';
  entry.unpackedSize = uint32_t(data.size());
  entry.dataCrc = Crc32Of(data);
  if (password.empty()) return AddFileBlock(entry, data);
  entry.flags |= FILE_ENCRYPTED;
  return AddFileBlock(entry, EncryptPacked(password, data));
}

BlockInfo ArchiveWriter::AddPacked(FileEntry entry, const ByteVector& packed, uint32_t unpackedSize,
                                   uint32_t dataCrc, const std::string& password) {
  entry.unpackedSize = unpackedSize;
  entry.dataCrc = dataCrc;
  if (password.empty()) return AddFileBlock(entry, packed);
  entry.flags |= FILE_ENCRYPTED;
  return AddFileBlock(entry, EncryptPacked(password, packed));
}

BlockInfo ArchiveWriter::AddDirectory(FileEntry entry) {
  entry.flags |= FILE_DIRECTORY;
  entry.unpackedSize = 0;
  entry.dataCrc = 0;
  return AddFileBlock(entry, {});
}

BlockInfo ArchiveWriter::AddSubBlock(const ByteVector& data, const ByteVector& headerExtra) {
  return AddBlock(KIND_SUBBLOCK, 0, headerExtra, data);
}

BlockInfo ArchiveWriter::AddBlock(uint8_t kind, uint16_t flags, const ByteVector& headerExtra,
                                  const ByteVector& data) {
  if (!begun_) Fail("block before the main header");
  if (!data.empty()) flags |= BLOCK_WITH_DATA;
  ByteVector header = {0, 0, kind};
  Put16(header, flags);
  size_t size = 7 + ((flags & BLOCK_WITH_DATA) ? 4 : 0) + headerExtra.size();
  Put16(header, uint32_t(size));
  if (flags & BLOCK_WITH_DATA) Put32(header, uint32_t(data.size()));
  header.insert(header.end(), headerExtra.begin(), headerExtra.end());
  SetCheck(header.data(), header.size());
  return Append(BlockInfo{0, header.size(), data.size(), kind}, header, data);
}

void ArchiveWriter::AddRaw(const ByteVector& raw) { bytes_.insert(bytes_.end(), raw.begin(), raw.end()); }

void ArchiveWriter::Patch8(size_t offset, uint8_t value) {
  if (offset >= bytes_.size()) Fail("patch outside the archive");
  bytes_[offset] = value;
}

void ArchiveWriter::Patch16(size_t offset, uint16_t value) {
  Patch8(offset, uint8_t(value));
  Patch8(offset + 1, uint8_t(value >> 8));
}

void ArchiveWriter::Patch32(size_t offset, uint32_t value) {
  Patch16(offset, uint16_t(value));
  Patch16(offset + 2, uint16_t(value >> 16));
}

void ArchiveWriter::RefreshCheck(const BlockInfo& block) {
  size_t fixed = block.kind == KIND_MAIN || block.kind == KIND_COMMENT ? 13 : block.headerSize;
  if (block.start + fixed > bytes_.size()) Fail("header outside the archive");
  SetCheck(bytes_.data() + block.start, fixed);
}

void ArchiveWriter::Truncate(size_t size) {
  if (size < bytes_.size()) bytes_.resize(size);
}

void ArchiveWriter::Save(const std::string& path) const {
  FILE* f = archsys::OpenFile(path, "wb");
  if (f == nullptr) Fail("cannot create the archive file");
  bool ok = fwrite(bytes_.data(), 1, bytes_.size(), f) == bytes_.size();
  ok = fclose(f) == 0 && ok;
  if (!ok) Fail("cannot write the archive file");
}
