// The header bytes of the blocks an archive holds, each with its check.
#include "kelpak/write/headers.h"

#include <cstring>

#include "lib/common/crc32.h"

namespace kelpak {

// The first two bytes are skipped because the check itself is stored there. checkedSize lets a
// block check only part of its bytes, as the comment block does for its fixed header.
void SetHeaderCheck(uint8_t* header, size_t checkedSize) {
  Put16(header + BlockField::check, ~CRC32Update(0xFFFFFFFFu, header + 2, checkedSize - 2));
}

// headerSize is taken as given, not from the 13 bytes built here, so it can span a comment block
// placed after them; the check still covers only these 13 bytes.
std::vector<uint8_t> MainHeaderBytes(uint16_t flags, uint16_t headerSize) {
  std::vector<uint8_t> h(kMainHeaderSize, 0);  // the reserved bytes stay 0
  h[MainField::kind] = KIND_MAIN;
  Put16(&h[MainField::flags], flags);
  Put16(&h[MainField::headerSize], headerSize);
  SetHeaderCheck(h.data(), h.size());
  return h;
}

// The stored nameSize defaults to the name's length but may be set apart from it, while the name
// bytes are always copied after the fixed header; the check is set last, so it covers the name
// too.
std::vector<uint8_t> FileHeaderBytes(const FileHeaderFields& f, const std::string& name) {
  std::vector<uint8_t> h(kFileHeaderSize + name.size(), 0);
  h[FileField::kind] = KIND_FILE;
  Put16(&h[FileField::flags], f.flags);
  Put16(&h[FileField::headerSize], uint32_t(h.size()));
  Put32(&h[FileField::packedSize], f.packedSize);
  Put32(&h[FileField::unpackedSize], f.unpackedSize);
  h[FileField::hostSystem] = f.hostSystem;
  Put32(&h[FileField::dataCrc], f.dataCrc);
  Put32(&h[FileField::dosDateTime], f.dosDateTime);
  h[FileField::unpackVersion] = f.unpackVersion;
  h[FileField::method] = f.method;
  Put16(&h[FileField::nameSize], f.nameSize.value_or(uint16_t(name.size())));
  Put32(&h[FileField::attributes], f.attributes);
  if (!name.empty()) memcpy(h.data() + kFileHeaderSize, name.data(), name.size());
  SetHeaderCheck(h.data(), h.size());
  return h;
}

// headerSize counts the data, but the check is computed over the fixed header alone and before the
// data is appended.
std::vector<uint8_t> CommentBlockBytes(const CommentHeaderFields& f, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> h(kCommentHeaderSize, 0);
  h[CommentField::kind] = KIND_COMMENT;
  Put16(&h[CommentField::flags], f.flags);
  Put16(&h[CommentField::headerSize], uint32_t(kCommentHeaderSize + data.size()));
  Put16(&h[CommentField::unpackedSize], f.unpackedSize);
  h[CommentField::unpackVersion] = f.unpackVersion;
  h[CommentField::method] = f.method;
  Put16(&h[CommentField::textCrc], f.textCrc);
  SetHeaderCheck(h.data(), kCommentHeaderSize);
  h.insert(h.end(), data.begin(), data.end());
  return h;
}

// The 4-byte data size slot exists only with BLOCK_WITH_DATA, so without it extra starts at
// BlockField::dataSize. The check is set after extra is appended and covers it. With flags 0 and
// extra of (length minus BlockField::dataSize) bytes, the header is exactly length bytes long.
std::vector<uint8_t> BlockHeaderBytes(uint8_t kind, uint16_t flags, uint32_t dataSize,
                                      const std::vector<uint8_t>& extra) {
  const bool withData = (flags & BLOCK_WITH_DATA) != 0;
  std::vector<uint8_t> h(BlockField::dataSize + (withData ? 4 : 0), 0);
  h[BlockField::kind] = kind;
  Put16(&h[BlockField::flags], flags);
  Put16(&h[BlockField::headerSize], uint32_t(h.size() + extra.size()));
  if (withData) Put32(&h[BlockField::dataSize], dataSize);
  h.insert(h.end(), extra.begin(), extra.end());
  SetHeaderCheck(h.data(), h.size());
  return h;
}

std::vector<uint8_t> SealBlockBytes(const SealFacts& facts) {
  std::vector<uint8_t> h(kSealBlockSize);
  EncodeSeal(facts, h.data());
  return h;
}

}  // namespace kelpak
