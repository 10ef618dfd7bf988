/*
 * Reads the fixed parts of a PE image's headers from a buffer that holds the start of the file,
 * checking each offset against the buffer's size before any use. ReadPeHeaders must succeed first:
 * ReadDirectory and SectionsEnd index the buffer through the offsets it stored and rely on the
 * bounds it checked. CertificateTableStart combines these with ArchiveReadEnd to find where a
 * signed file's appended archive stops, and ClearCertificateEntry zeroes that directory entry in
 * place.
 */
#include "kelpak/pe/pe_image.h"

#include "lib/format/certificates.h"

#include <algorithm>

namespace kelpak {

namespace {
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
}  // namespace

bool ReadPeHeaders(const uint8_t* data, size_t size, PeHeaders* out) {
  // The first 0x40 bytes are the DOS header, whose field at 0x3C holds the offset of the PE
  // signature.
  if (size < 0x40 || data[0] != 'M' || data[1] != 'Z') return false;
  PeHeaders h;
  h.peOffset = Get32(data + 0x3C);
  // 24 bytes cover the 4-byte signature and the 20-byte file header; the sum is taken in 64 bits
  // so that a peOffset near 4 GiB cannot wrap around.
  if (uint64_t(h.peOffset) + 24 > size || Get32(data + h.peOffset) != 0x00004550) return false;
  const uint8_t* file = data + h.peOffset + 4;  // the file header
  h.sectionCount = Get16(file + 2);
  h.optionalSize = Get16(file + 16);
  h.optionalOffset = h.peOffset + 24;
  if (uint64_t(h.optionalOffset) + h.optionalSize > size || h.optionalSize < 2) return false;
  uint16_t magic = Get16(data + h.optionalOffset);
  if (magic != 0x10B && magic != 0x20B) return false;
  h.is64 = magic == 0x20B;
  uint32_t countAt = h.is64 ? 108 : 92;  // NumberOfRvaAndSizes
  if (h.optionalSize < countAt + 4) return false;
  h.directoryOffset = h.optionalOffset + countAt + 4;
  h.directoryCount = Get32(data + h.optionalOffset + countAt);
  // A count larger than the optional header has room for is cut to what fits, 8 bytes per entry:
  // with optionalSize 224 in PE32, (224 - 96) / 8 = 16 entries.
  if (h.directoryCount > (h.optionalSize - countAt - 4) / 8) h.directoryCount = (h.optionalSize - countAt - 4) / 8;
  h.sectionOffset = h.optionalOffset + h.optionalSize;
  // Each section table entry takes 40 bytes; the whole table must lie in the buffer so that later
  // readers can index it unchecked.
  if (uint64_t(h.sectionOffset) + uint64_t(h.sectionCount) * 40 > size) return false;
  *out = h;
  return true;
}

PeDirectory ReadDirectory(const uint8_t* data, const PeHeaders& h, uint32_t index) {
  // An index past the stored count reads as an absent directory, {0, 0}.
  if (index >= h.directoryCount) return {};
  const uint8_t* entry = data + h.directoryOffset + index * 8;
  return {Get32(entry), Get32(entry + 4)};
}

uint64_t SectionsEnd(const uint8_t* data, const PeHeaders& h) {
  uint64_t end = 0;
  for (uint32_t i = 0; i < h.sectionCount; ++i) {
    const uint8_t* section = data + h.sectionOffset + i * 40;
    end = std::max(end, uint64_t(Get32(section + 20)) + Get32(section + 16));  // raw pointer + raw size
  }
  return end;
}

int64_t CertificateTableStart(const uint8_t* head, size_t headSize, int64_t fileSize) {
  PeHeaders h;
  if (fileSize < 0 || !ReadPeHeaders(head, headSize, &h)) return -1;
  PeDirectory table = ReadDirectory(head, h, kDirectoryCertificates);
  // ArchiveReadEnd weighs the table's offset and size against the end of the sections and the file
  // size; only an end before the file's end counts as a table.
  uint64_t end = ArchiveReadEnd(table.address, table.size, SectionsEnd(head, h), uint64_t(fileSize));
  return end < uint64_t(fileSize) ? int64_t(end) : -1;
}

bool ClearCertificateEntry(uint8_t* data, size_t size) {
  PeHeaders h;
  // An image whose directory has no slot for the certificate table has nothing to clear.
  if (!ReadPeHeaders(data, size, &h) || h.directoryCount <= kDirectoryCertificates) return false;
  uint8_t* entry = data + h.directoryOffset + kDirectoryCertificates * 8;
  // Whether any of the entry's 8 bytes was set is noted before they are zeroed.
  bool had = std::any_of(entry, entry + 8, [](uint8_t b) { return b != 0; });
  std::fill(entry, entry + 8, uint8_t(0));
  return had;
}

}  // namespace kelpak
