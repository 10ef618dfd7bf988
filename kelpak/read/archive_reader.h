// The archiver's own reading of Kel archives, for listing, testing and
// appending: walks every block of every volume, checks every header, joins
// the parts of split entries, and decodes entries on memory with the same
// decoder and cipher the self-extractor uses.
//
// Where the self-extractor goes on quietly, this reader names each problem:
// a broken header (of a block of any kind), a block that cannot be walked
// past, data cut short, a missing volume, a failed packed-data or entry CRC.
//
// A sealed archive (lib/format/seal.h) is checked against its seals first:
// every volume read once from its marker to its sealed length, which must
// be there, and summed; the volumes must be those of one archive, in order,
// as many as the seal says.  What the seals find wrong comes first among
// the problems.  An archive without a seal is read as one always was.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/format/seal.h"

namespace kelpak {

// One part of an entry: the file block in one volume.
struct EntryPart {
  int volume = 0;              // index into ArchiveListing::volumes
  int64_t blockStart = 0;      // file position of the header
  int64_t dataStart = 0;       // file position of the first packed byte
  uint32_t packedSize = 0;     // packed bytes of this part
  uint16_t flags = 0;
  uint32_t dataCrc = 0;        // as stored in this part's header
  bool headerOk = true;
};

struct ArchiveEntry {
  std::string name;  // as stored: code page 437, or the bytes of an entry made on Unix; '\' separators
  uint16_t flags = 0;        // of the first part, with FILE_TO_NEXT of the last part
  uint32_t unpackedSize = 0;
  uint64_t packedSize = 0;   // all parts
  uint32_t dataCrc = 0;      // of the last part: the CRC of the whole entry
  uint32_t dosTime = 0;
  uint32_t attributes = 0;
  uint8_t hostSystem = 0;
  uint8_t unpackVersion = 0;
  uint8_t method = 0;
  std::vector<EntryPart> parts;
  bool complete = true;      // false when a continued part is missing

  bool isDirectory() const;
  bool isEncrypted() const;
  bool isSolid() const;
  bool isSplit() const { return parts.size() > 1 || !complete; }
  bool headerOk() const;
};

struct ArchiveComment {
  bool present = false;
  bool headerOk = true;
  bool textOk = true;
  uint8_t method = '0';
  uint8_t unpackVersion = 0;
  uint32_t storedSize = 0;
  std::string text;  // code page 437 (empty when it could not be read)
};

struct VolumeInfo {
  std::string path;
  int64_t archiveStart = 0;  // file position of the marker (the module before it)
  uint16_t mainFlags = 0;
  bool mainHeaderOk = true;
  int64_t firstBlock = 0;    // where the walk over the blocks starts
  int64_t walkEnd = 0;       // where the walk stopped (end of the last good block)
  int64_t fileSize = 0;      // where reading ends: the file's size, or its certificate table
  // What stands at firstBlock where a seal would: none, a broken seal, or
  // a good one with what it says.
  SealRead seal = SEAL_ABSENT;
  SealFacts sealFacts{};
  // Where the blocks after the seal begin.
  int64_t blocksStart() const { return seal == SEAL_ABSENT ? firstBlock : firstBlock + kSealBlockSize; }
};

struct ArchiveListing {
  std::vector<VolumeInfo> volumes;
  std::vector<ArchiveEntry> entries;
  ArchiveComment comment;
  bool solid = false;  // main flag of the first volume
  // sealed: the first volume has a seal (good or broken), so every volume
  // must have a good one that matches it.
  bool sealed = false;
  // Damage to the archive as a whole, which the commands refuse before
  // anything else: what the seals found wrong first, or else an archive
  // that holds no entry.  One line naming the archive or the volume, saying
  // that it is damaged (or missing) and should be downloaded again; it is
  // also the first of problems.  Empty when there is none.
  std::string damaged;
  // Problems met while walking, one line each, naming file and place.
  std::vector<std::string> problems;
  bool found = false;  // false: no archive at all in the first file
};

// Reads the structure of an archive starting at its first volume, following
// the volumes while the last entry of a volume continues in the next.
ArchiveListing ReadArchive(const std::string& firstVolume);
// The same for volumes held in files of other names, in order (an archive
// being written, before its volumes are renamed into place).
ArchiveListing ReadArchiveFiles(const std::vector<std::string>& volumeFiles);

// Decoding and checking of the entries of a listing.
struct TestOptions {
  std::string password;  // code page 1252 bytes; needed for encrypted entries
  // Called with the number of unpacked bytes produced since the last call.
  std::function<void(uint64_t)> progress;
  // Called for every unpacked span of an entry (may be null): extraction to
  // memory for the archiver's own tests.
  std::function<void(const ArchiveEntry&, const uint8_t*, size_t)> output;
  // When set, the packed bytes of the entry being tested come from here
  // instead of the volumes (an archive checked while it is written): it
  // fills buffer with count bytes, fewer only at the entry's end, and 0
  // from then on.  The tester reads it to the end before it compares the
  // CRC, so the entry's dataCrc may be filled in by it until then.
  std::function<uint32_t(uint8_t* buffer, uint32_t count)> packedStream;
  // Asked before every read of packed bytes (may be null): true ends the
  // entry's packed data there (an interrupt), and the entry fails.  The
  // decoder cannot be left by an exception: it is the module's code.
  std::function<bool()> stop;
};

struct EntryResult {
  bool ok = true;
  std::string problem;  // one line when not ok
};

class ArchiveTester {
 public:
  explicit ArchiveTester(const ArchiveListing& listing, TestOptions options);
  ~ArchiveTester();
  // Decodes entries in archive order; solid entries need the ones before
  // them, so call this for every entry, in order.
  EntryResult TestEntry(size_t index);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Text of a method byte and version for listings: "store", "m1".."m5", or
// the byte as a number.
std::string MethodName(uint8_t method);

}  // namespace kelpak
