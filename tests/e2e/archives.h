// Archives for the end-to-end tests, made by the archive writer and the
// method 2.0 encoder, and split into volumes part by part where a test
// needs a split at a known place.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelpak/write/writer.h"

namespace e2e {

constexpr uint32_t kTime1 = DosDateTime(2001, 2, 3, 4, 5, 6);
constexpr uint32_t kTime2 = DosDateTime(2019, 12, 31, 23, 59, 58);

struct Item {
  std::string name;  // code page 437, '\' between components
  ByteVector data;
  bool packed = false;  // method 2.0 through the encoder, else stored
  bool directory = false;
  uint32_t attributes = 0x20;
  uint32_t time = kTime1;
  uint8_t unpackVersion = 20;
  std::string password;  // encrypted when not empty
  uint8_t hostSystem = HOST_WIN32;
};

inline Item File(const std::string& name, const std::string& text, bool packed = false) {
  Item item;
  item.name = name;
  item.data.assign(text.begin(), text.end());
  item.packed = packed;
  return item;
}
inline FileEntry NamedEntry(const std::string& name) {
  FileEntry e;
  e.name = name;
  return e;
}
inline Item Folder(const std::string& name) {
  Item item;
  item.name = name;
  item.directory = true;
  item.attributes = 0x10;
  return item;
}

// Entries made on Unix: the name as the file system has it, the file type
// and permission bits above the MS-DOS attributes; a link's data is its
// target.
inline Item UnixFile(const std::string& name, const std::string& text, uint32_t mode = 0644) {
  Item item = File(name, text);
  item.hostSystem = HOST_UNIX;
  item.attributes = 0x20 | (0100000 | mode) << 16;
  return item;
}
inline Item UnixFolder(const std::string& name) {
  Item item = Folder(name);
  item.hostSystem = HOST_UNIX;
  item.attributes = 0x10 | 0040755u << 16;
  return item;
}
inline Item UnixLink(const std::string& name, const std::string& target) {
  Item item = File(name, target);
  item.hostSystem = HOST_UNIX;
  item.attributes = 0x20 | 0120777u << 16;
  return item;
}

struct ArchiveOptions {
  bool solid = false;
  std::optional<std::string> comment;  // stored comment, code page 437
  bool packedComment = false;
  bool sealed = false;  // a seal, as kelpak writes one (else an archive made before seals)
};

// Text that packs well but not trivially: lines with numbers.
ByteVector Text(size_t size, uint32_t seed);

// Packs items in order; in a solid archive every packed entry after the
// first continues the encoder's state and carries FILE_SOLID.
ArchiveWriter BuildArchive(const std::vector<Item>& items, const ArchiveOptions& options = {});
inline ByteVector Archive(const std::vector<Item>& items, const ArchiveOptions& options = {}) {
  return BuildArchive(items, options).bytes();
}

// One entry's packed bytes, for adding parts by hand.
struct Packed {
  ByteVector bytes;  // as stored (encrypted when a password was given)
  uint8_t method = '0';
  uint32_t unpackedSize = 0;
  uint32_t crc = 0;  // of the unpacked data
};
Packed Pack(const ByteVector& data, bool packed, const std::string& password = "");

// Adds the parts of one entry to the volumes given, cutting its packed
// bytes at cuts (one cut per volume boundary).  A part that continues
// carries the CRC-32 of its own packed bytes, unless partCrc is given.
void AddSplitEntry(const std::vector<ArchiveWriter*>& volumes, const FileEntry& entry, const Packed& packed,
                   const std::vector<size_t>& cuts, std::optional<uint32_t> partCrc = std::nullopt);

// A small sealed installer as a publisher makes it: a script with Title and
// the Setup line given, the Setup program, and four files (one packed, one
// in a folder).
struct SmallInstaller {
  ArchiveWriter w;
  std::vector<BlockInfo> files;  // the five file blocks, the Setup program first
  BlockInfo comment;
};
SmallInstaller MakeSmallInstaller(const Item& setupProgram, const std::string& setupLine);

// A damaged copy of an installer, and what was done to it.
struct Damage {
  std::string what;
  ByteVector bytes;
};
// One bit flipped in each byte of the third file's header, a byte of the
// comment, a byte of the last entry's data; the file cut before every
// entry and inside the comment.
std::vector<Damage> DamagedCopies(const SmallInstaller& s);

}  // namespace e2e
