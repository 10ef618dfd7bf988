// The few facts the archiver needs from a Windows program's PE headers: where
// its certificate table lies (a signed installer carries it after the
// archive) and where the headers it edits stand.  Every field is read
// explicitly, little-endian, with its bounds checked.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kelpak {

struct PeHeaders {
  uint32_t peOffset = 0;         // "PE\0\0"
  uint32_t optionalOffset = 0;   // the optional header
  uint32_t optionalSize = 0;
  bool is64 = false;             // PE32+ (the 64-bit build of the module)
  uint32_t directoryOffset = 0;  // the data directory table
  uint32_t directoryCount = 0;
  uint32_t sectionOffset = 0;    // the section table
  uint32_t sectionCount = 0;
};

// Reads the headers from the first bytes of a file; false when they are not
// a PE image's (or do not all lie within size).
bool ReadPeHeaders(const uint8_t* data, size_t size, PeHeaders* out);

constexpr uint32_t kDirectoryResources = 2;
constexpr uint32_t kDirectoryCertificates = 4;

// File offset and size of a data directory entry; {0, 0} when absent.
struct PeDirectory {
  uint32_t address = 0;  // a file offset for the certificate table, else a virtual address
  uint32_t size = 0;
};
PeDirectory ReadDirectory(const uint8_t* data, const PeHeaders& h, uint32_t index);

// The largest end (raw pointer plus raw size) of the image's sections in
// the file: where data appended to the program begins.
uint64_t SectionsEnd(const uint8_t* data, const PeHeaders& h);

// Where the archive of a signed installer ends: the offset of the
// certificate table its headers name, by the rule the module reads its own
// file with (lib/format/certificates.h); -1 for a file without one (an
// unsigned installer, a plain archive, an entry that names no table).
int64_t CertificateTableStart(const uint8_t* head, size_t headSize, int64_t fileSize);

// Empties the certificate table entry of a program's headers (data holds at
// least the headers): an installer that is added to loses its signature, and
// its module must not stop reading at the old table.  false when there was
// none.
bool ClearCertificateEntry(uint8_t* data, size_t size);

}  // namespace kelpak
