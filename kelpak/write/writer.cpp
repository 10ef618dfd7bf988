/*
 * Builds archives in memory, byte by byte, and saves them to a file; headers.h calls it the writer
 * of archives for tests. An optional prefix comes first, then BeginArchive lays down the marker,
 * the main header, an optional comment block and, when asked, a seal with zero facts. Append puts
 * every later block after these and records where it starts in blocks_, so fields can be patched,
 * checks refreshed or the bytes truncated afterwards. Each writer counts its entries, unpacked
 * size and encryption, so that SealVolumes can fill in the seals of a set of writers at the end.
 * Misuse or a failed write prints a message and aborts the process.
 */
#include "kelpak/write/writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "lib/format/format.h"
#include "kelpak/sys/archsys.h"
#include "lib/common/crc32.h"
#include "lib/crypt/cipher20.h"
#include "kelpak/write/headers.h"

namespace {

// Every precondition check ends here, so no caller goes on past a failed one.
[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "archive writer: %s\n", what);
  abort();
}

}  // namespace

// The CRC-32 is seeded with all ones and complemented at the end, as the header checks are.
uint32_t Crc32Of(const uint8_t* data, size_t size) { return ~CRC32Update(0xFFFFFFFFu, data, size); }

CommentBlock CommentBlock::Stored(const std::string& text) {
  CommentBlock c;
  c.data.assign(text.begin(), text.end());
  c.unpackedSize = uint16_t(text.size());
  c.textCrc = uint16_t(Crc32Of(c.data));
  c.method = '0';
  return c;
}

// unpackedSize and textCrc describe the plain text, while data is whatever pack returned. method
// is stored as given, so it must name the packing pack used.
CommentBlock CommentBlock::Packed(const std::string& text, const Packer& pack, uint8_t method) {
  ByteVector plain(text.begin(), text.end());
  CommentBlock c;
  c.data = pack(plain);
  c.unpackedSize = uint16_t(plain.size());
  c.textCrc = uint16_t(Crc32Of(plain));
  c.method = method;
  return c;
}

// data is zero-padded to a multiple of the cipher's 16-byte block: 20 bytes become 32, 32 stay 32,
// and empty stays empty. data is taken by value, so the caller's vector is not encrypted.
ByteVector EncryptPacked(const std::string& password, ByteVector data) {
  BuildCRCTable();  // the key set-up reads the plain table
  Cipher20 cipher;
  SetCipherKey(cipher, password.c_str());
  data.resize((data.size() + 15) / 16 * 16, 0);
  for (size_t offset = 0; offset < data.size(); offset += 16) EncryptBlock(cipher, data.data() + offset);
  return data;
}

void ArchiveWriter::AddPrefix(const ByteVector& prefix) {
  // The prefix is not recorded as a block, and it must precede the marker so that markerStart_
  // points past it.
  if (begun_) Fail("the prefix must come before the marker");
  bytes_.insert(bytes_.end(), prefix.begin(), prefix.end());
}

void ArchiveWriter::BeginArchive(const MainOptions& options, const CommentBlock* comment) {
  if (begun_) Fail("the archive has begun already");
  begun_ = true;
  // The seal sum starts at the marker, so a prefix is never part of it.
  markerStart_ = bytes_.size();
  bytes_.insert(bytes_.end(), kMarker, kMarker + kMarkerSize);

  ByteVector commentBytes;
  if (comment != nullptr) {
    kelpak::CommentHeaderFields fields;
    fields.flags = comment->flags;
    fields.unpackedSize = comment->unpackedSize;
    fields.unpackVersion = comment->unpackVersion;
    fields.method = comment->method;
    fields.textCrc = comment->textCrc;
    commentBytes = kelpak::CommentBlockBytes(fields, comment->data);
  }

  uint16_t flags = options.extraFlags;
  if (options.solid) flags |= MAIN_SOLID;
  if (comment != nullptr) flags |= MAIN_HAS_COMMENT;
  size_t headerSize = kMainHeaderSize;
  // With inMainHeaderSize set, headerSize also spans the comment block, so a 20-byte comment block
  // gives 33. Without it, headerSize stays 13 and the comment block stands as a block of its own
  // after the main header.
  if (comment != nullptr && comment->inMainHeaderSize) headerSize += commentBytes.size();
  if (headerSize > 0xFFFF) Fail("comment too large");
  Append(BlockInfo{0, kMainHeaderSize, 0, KIND_MAIN}, kelpak::MainHeaderBytes(flags, uint16_t(headerSize)), {});
  if (comment != nullptr)
    Append(BlockInfo{0, kCommentHeaderSize, comment->data.size(), KIND_COMMENT}, commentBytes, {});
  if (options.sealed) {
    // Where the walk over the entries begins: after the main header's span.
    if (comment != nullptr && !comment->inMainHeaderSize) Fail("a seal stands after the main header's span");
    // The seal starts after the marker and main header, so its recorded start is never 0;
    // SealVolumes relies on this to tell a sealed volume.
    sealStart_ = Append(BlockInfo{0, kSealBlockSize, 0, KIND_SUBBLOCK}, kelpak::SealBlockBytes(SealFacts{}), {}).start;
  }
}

// Two passes are needed because the archive id is chained over every volume's length and sum, in
// order, and every seal carries that id. Entries, unpacked size and the encrypted flag are
// totalled over all writers.
void ArchiveWriter::SealVolumes(const std::vector<ArchiveWriter*>& volumes) {
  uint32_t entries = 0, flags = 0;
  uint64_t unpacked = 0;
  for (const ArchiveWriter* v : volumes) {
    if (v->sealStart_ == 0) Fail("a volume begun without a seal");
    entries += v->entries_;
    unpacked += v->unpacked_;
    if (v->encrypted_) flags = SEAL_ENCRYPTED;
  }
  std::vector<SealFacts> facts(volumes.size());
  uint32_t id = 0xFFFFFFFFu;
  for (size_t i = 0; i < volumes.size(); ++i) {
    const ArchiveWriter& v = *volumes[i];
    SealSum sum;
    // The sum is started with the seal's distance from the marker; per headers.h, the sum leaves
    // the seal's own bytes out.
    SealSumStart(sum, v.sealStart_ - v.markerStart_);
    SealSumUpdate(sum, v.bytes_.data() + v.markerStart_, uint32_t(v.bytes_.size() - v.markerStart_));
    facts[i].length = sum.at;
    facts[i].sum = SealSumValue(sum);
    id = ArchiveIdUpdate(id, facts[i].length, facts[i].sum);
  }
  for (size_t i = 0; i < volumes.size(); ++i) {
    SealFacts& f = facts[i];
    f.volume = uint16_t(i);
    f.volumes = uint16_t(volumes.size());
    f.archiveId = ~id;
    f.sealFlags = flags;
    f.entries = entries;
    f.unpacked = unpacked;
    const ByteVector seal = kelpak::SealBlockBytes(f);
    // Each seal overwrites its placeholder of the same size in place, so the lengths measured in
    // the first pass still hold.
    std::copy(seal.begin(), seal.end(), volumes[i]->bytes_.begin() + ptrdiff_t(volumes[i]->sealStart_));
  }
}

// start is the size before insertion, which is the offset of the header's first byte; Patch and
// RefreshCheck later find the header there.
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
  // The name is limited so the header stays below 64 KiB. packedSize defaults to the data's size
  // but may be set apart from it.
  if (e.name.size() > 0xFFFF - kFileHeaderSize) Fail("name too long");
  kelpak::FileHeaderFields fields;
  fields.flags = e.flags | BLOCK_WITH_DATA;
  fields.packedSize = e.packedSize.value_or(uint32_t(data.size()));
  fields.unpackedSize = e.unpackedSize;
  fields.hostSystem = e.hostSystem;
  fields.dataCrc = e.dataCrc;
  fields.dosDateTime = e.dosDateTime;
  fields.unpackVersion = e.unpackVersion;
  fields.method = e.method;
  fields.nameSize = e.nameSize;
  fields.attributes = e.attributes;
  const ByteVector header = kelpak::FileHeaderBytes(fields, e.name);
  // Only parts that do not continue from a previous volume count as entries, so an entry split
  // across volumes counts once. Directories add no unpacked size and never mark the archive
  // encrypted.
  if (!(e.flags & FILE_FROM_PREVIOUS)) {
    ++entries_;
    if ((e.flags & FILE_DIRECTORY) != FILE_DIRECTORY) unpacked_ += e.unpackedSize;
    if ((e.flags & FILE_ENCRYPTED) && (e.flags & FILE_DIRECTORY) != FILE_DIRECTORY) encrypted_ = true;
  }
  return Append(BlockInfo{0, header.size(), data.size(), KIND_FILE}, header, data);
}

// The CRC and unpacked size are of the plain data; with a password the stored bytes are padded, so
// 5 plain bytes become 16 packed bytes.
BlockInfo ArchiveWriter::AddStored(FileEntry entry, const ByteVector& data, const std::string& password) {
  entry.method = '0';
  entry.unpackedSize = uint32_t(data.size());
  entry.dataCrc = Crc32Of(data);
  if (password.empty()) return AddFileBlock(entry, data);
  entry.flags |= FILE_ENCRYPTED;
  return AddFileBlock(entry, EncryptPacked(password, data));
}

// The unpacked size and CRC come from the caller, because the packed bytes are not decoded here.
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
  // BLOCK_WITH_DATA is set whenever there is data, so the 4-byte data size field appears exactly
  // then.
  if (!data.empty()) flags |= BLOCK_WITH_DATA;
  const ByteVector header = kelpak::BlockHeaderBytes(kind, flags, uint32_t(data.size()), headerExtra);
  return Append(BlockInfo{0, header.size(), data.size(), kind}, header, data);
}

void ArchiveWriter::AddRaw(const ByteVector& raw) { bytes_.insert(bytes_.end(), raw.begin(), raw.end()); }

void ArchiveWriter::Patch8(size_t offset, uint8_t value) {
  if (offset >= bytes_.size()) Fail("patch outside the archive");
  bytes_[offset] = value;
}

// Values are written low byte first: Patch32 with 0x11223344 writes 44 33 22 11, and each byte is
// bounds-checked.
void ArchiveWriter::Patch16(size_t offset, uint16_t value) {
  Patch8(offset, uint8_t(value));
  Patch8(offset + 1, uint8_t(value >> 8));
}

void ArchiveWriter::Patch32(size_t offset, uint32_t value) {
  Patch16(offset, uint16_t(value));
  Patch16(offset + 2, uint16_t(value >> 16));
}

// After any Patch the check is stale until this is called. The span checked is found from the
// block's kind and recorded header size.
void ArchiveWriter::RefreshCheck(const BlockInfo& block) {
  const size_t checked = ::CheckedHeaderSize(block.kind, uint32_t(block.headerSize));
  if (block.start + checked > bytes_.size()) Fail("header outside the archive");
  kelpak::SetHeaderCheck(bytes_.data() + block.start, checked);
}

// Only shrinks; a size at or past the end leaves the bytes as they are.
void ArchiveWriter::Truncate(size_t size) {
  if (size < bytes_.size()) bytes_.resize(size);
}

void ArchiveWriter::Save(const std::string& path) const {
  FILE* f = archsys::OpenFile(path, "wb");
  if (f == nullptr) Fail("cannot create the archive file");
  bool ok = fwrite(bytes_.data(), 1, bytes_.size(), f) == bytes_.size();
  // fclose runs even when fwrite failed, and its result counts too, so a failed flush on close
  // also aborts.
  ok = fclose(f) == 0 && ok;
  if (!ok) Fail("cannot write the archive file");
}
