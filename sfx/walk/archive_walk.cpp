// Finding the archive in a file, walking its blocks and reading file
// headers with their names.  Problems that let the run go on become error
// lines; only a missing archive at start-up and a failed allocation stop.
#include "sfx/walk/archive_walk.h"

#include "lib/common/crc32.h"
#include "lib/common/text.h"
#include "lib/format/header.h"
#include "sfx/services/services.h"

ArchiveState Archive;

namespace {

constexpr uint32_t kSearchBufferSize = 0x20000;

// The header check over the fixed bytes read last.
bool HeaderCheckFails(uint16_t check) { return !HeaderCheckMatches(Archive.headerCrc, check); }

// Looks for the marker among the count bytes at data.  A candidate is
// accepted when the six marker bytes after its first one follow and the
// byte 9 places on holds the main header's kind; every byte tested must lie
// within the data read.  Returns the index, or -1.
int32_t SearchMarker(const uint8_t* data, uint32_t count) {
  uint32_t i = 0;
  while (i < count) {
    const uint8_t* hit = MemFindByte(data + i, kMarker[0], count - i);
    if (hit == nullptr) return -1;
    i = uint32_t(hit - data);
    if (i + 9 < count) {
      bool same = true;
      for (int k = 1; k < kMarkerSize && same; k++) same = data[i + k] == kMarker[k];
      if (same && data[i + 9] == KIND_MAIN) return int32_t(i);
    }
    i++;
  }
  return -1;
}

// Reads want more header bytes into the running CRC crc; the bytes read
// are added to *read.  false when the file ended first.
bool ReadMoreHeader(uint32_t* crc, uint32_t want, uint32_t* read) {
  while (want != 0) {
    uint8_t rest[256];
    uint32_t piece = want < sizeof rest ? want : uint32_t(sizeof rest);
    uint32_t more = FileRead(ArchiveFile, rest, piece);
    *crc = CRC32Update(*crc, rest, more);
    *read += more;
    want -= more;
    if (more < piece) return false;
  }
  return true;
}

// The check of a header that is not a file header, over what it covers:
// the part of the count bytes read that belongs to it, then the rest read
// from the file.
bool OtherHeaderGood(uint8_t kind, uint32_t headerSize, uint32_t count) {
  const uint8_t* bytes = Archive.fileHeader.bytes;
  uint32_t checked = CheckedHeaderSize(kind, headerSize);
  uint32_t have = checked < count ? checked : count;
  uint32_t crc = HeaderCrcStart(bytes, have);
  return ReadMoreHeader(&crc, checked - have, &have) && HeaderCheckMatches(crc, Get16(bytes + BlockField::check));
}

void ApplyFileHeaderFixUps() {
  FileHeader& h = Archive.fileHeader;
  // Archivers before version 2.0 marked directories by the attribute only.
  if (h.unpackVersion() < 20 && (h.attributes() & 0x10) != 0) h.setFlags(h.flags() | FILE_DIRECTORY);
  // Either separator is taken; the name uses the system's own from here on.
  for (char* p = h.name; *p != 0; p++)
    if (*p == '/' || *p == '\\') *p = PathSeparator();
}

}  // namespace

void ResetRun(int keepPassword) {
  BuildCRCTable();
  // The slots are only forgotten: whatever they held was closed or deleted
  // by the run that used them.
  ArchiveFile = nullptr;
  OutputFile = nullptr;
  OutputName[0] = 0;
  YesToAll = 0;
  if (!keepPassword) MemFill(ArchivePassword, 0, sizeof ArchivePassword);
}

int ReadBlockHeader(uint8_t kind) {
  uint8_t* bytes;
  uint32_t size;
  if (kind == KIND_MAIN) {
    bytes = Archive.mainHeader.bytes, size = kMainHeaderSize;
  } else if (kind == KIND_FILE) {
    bytes = Archive.fileHeader.bytes, size = kFileHeaderSize;
  } else {
    bytes = Archive.commentHeader.bytes, size = kCommentHeaderSize;
  }
  uint32_t n = FileRead(ArchiveFile, bytes, size);
  // Over the whole fixed part whatever was read: a short header fails its
  // check instead of being taken for a shorter one.
  Archive.headerCrc = HeaderCrcStart(bytes, size);
  return int(n);
}

int FindArchive(int report) {
  Archive.solidArchive = 0;
  Archive.hasComment = 0;
  Archive.mainHeaderBroken = 0;
  if (FileRead(ArchiveFile, Archive.marker, kMarkerSize) < uint32_t(kMarkerSize)) return 0;
  bool atStart = true;
  for (int k = 0; k < kMarkerSize; k++) atStart = atStart && Archive.marker[k] == kMarker[k];
  if (atStart) {
    if (ReadBlockHeader(KIND_MAIN) < kMainHeaderSize) return 0;
  } else {
    // A volume switch in the middle of a stored copy searches the next
    // volume while the copy's buffer is in the slot: keep it there
    // afterwards, or the copy would go on with no buffer.
    uint8_t* held = TempBuffer;
    TempBuffer = static_cast<uint8_t*>(MemAlloc(kSearchBufferSize));
    if (TempBuffer == nullptr) FatalStop(NoMemory);
    uint32_t base = FileTell(ArchiveFile);
    uint32_t count = FileRead(ArchiveFile, TempBuffer, uint32_t(kMarkerSearchRange));
    int32_t found = SearchMarker(TempBuffer, count);
    MemFree(TempBuffer);
    TempBuffer = held;
    if (found < 0) return 0;
    FileSeek(ArchiveFile, int32_t(base + uint32_t(found)), PLAT_SEEK_BEGIN);
    FileRead(ArchiveFile, Archive.marker, kMarkerSize);
    // A file cut inside the main header found there cannot be read, as at
    // the start of a file: it must not pass for an archive without entries.
    if (ReadBlockHeader(KIND_MAIN) < kMainHeaderSize) return 0;
  }
  if (HeaderCheckFails(Archive.mainHeader.check())) {
    if (report) {
      ShowError("%s", LoadText(kTextArchiveHeaderBroken));
      NoteRunEnd(RunFatal);
    }
    Archive.mainHeaderBroken = 1;
  }
  Archive.solidArchive = (Archive.mainHeader.flags() & MAIN_SOLID) != 0;
  Archive.hasComment = (Archive.mainHeader.flags() & MAIN_HAS_COMMENT) != 0;
  Archive.start = FileTell(ArchiveFile) - uint32_t(kMarkerSize + kMainHeaderSize);
  Archive.length = FileLength(ArchiveFile) - Archive.start;
  Archive.shownShare = -1;
  return 1;
}

void ShowArchiveRead() {
  // Percent in 32 bits: a 32-bit processor divides 64-bit numbers only
  // through a library routine.
  uint32_t hundredth = Archive.length / 100;
  uint32_t done = FileTell(ArchiveFile) - Archive.start;
  int32_t share = hundredth == 0 ? 100 : int32_t(done / hundredth);
  if (share > 100) share = 100;
  if (share == Archive.shownShare) return;
  Archive.shownShare = share;
  PlatSetProgressBar(share);
}

void NoteDamage() { Archive.damage++; }

int FindArchiveOrStop() {
  int found = FindArchive();
  if (found == 0) {
    ShowError("%s", LoadText(kTextUnknownFormatOrDamaged));
    NoteRunEnd(RunFatal);
    FatalStop(NoMessage);
  }
  if (Archive.mainHeaderBroken) FatalStop(NoMessage);
  return found;
}

int FindBlock(uint8_t wanted, int includeSubBlocks) {
  FileHeader& h = ThroughPointer(Archive.fileHeader);
  uint8_t kept[kFileHeaderSize];
  MemCopy(kept, h.bytes, kFileHeaderSize);
  int n;
  for (;;) {
    ShowArchiveRead();
    Archive.blockStart = int32_t(FileTell(ArchiveFile));
    // Every block header is read as if it were a file header.
    n = ReadBlockHeader(KIND_FILE);
    if (n > 0) {
      BlockStep step = DecodeBlock(h.bytes, uint32_t(n), uint32_t(Archive.blockStart));
      // A size that cannot be (below 7, or a length that leaves the 32-bit
      // positions) ends the walk: no block after it can be found.
      if (step.problem == BLOCK_BAD_SIZE || step.next > 0x7FFFFFFFu) {
        ShowError("%s", LoadText(kTextArchiveHeaderBroken));
        NoteDamage();
        return 0;
      }
      // A header cut by the end of the file: the archive ends early.
      if (step.problem == BLOCK_CUT_SHORT) {
        ShowError("%s", LoadText(kTextUnexpectedEndOfArchive));
        NoteDamage();
        return 0;
      }
      Archive.nextBlock = int32_t(step.next);
      // A block of any other kind is only stepped over, but its check is
      // tested all the same: a file header whose kind byte was damaged
      // must not pass for a block nobody needs.
      if (step.kind != KIND_FILE && !OtherHeaderGood(step.kind, step.headerSize, uint32_t(n))) {
        ShowError("%s", LoadText(kTextArchiveHeaderBroken));
        NoteDamage();
        Archive.brokenBlocks++;
      }
    } else if (int32_t(FileLength(ArchiveFile)) < Archive.nextBlock ||
               int32_t(FileTell(ArchiveFile)) < int32_t(FileLength(ArchiveFile))) {
      // Nothing read although bytes are left: a read that failed ends the
      // walk as early as a cut file, and must not pass for the end.
      ShowError("%s", LoadText(kTextUnexpectedEndOfArchive));
      NoteRunEnd(RunFatal);
      NoteDamage();
    }
    uint8_t kind = h.kind();
    if (n == 0 || wanted == 0 || kind == wanted || (kind == KIND_SUBBLOCK && includeSubBlocks)) break;
    FileSeek(ArchiveFile, Archive.nextBlock, PLAT_SEEK_BEGIN);
  }
  Archive.foundKind = h.kind();
  if (wanted == KIND_FILE && h.kind() == KIND_FILE) {
    if (n == 0) return 0;
    const uint32_t stored = h.nameSize();
    int size = int(stored) >= HostLongestName() ? HostLongestName() : int(stored);
    uint32_t got = FileRead(ArchiveFile, h.name, uint32_t(size));
    uint32_t crc = CRC32Update(Archive.headerCrc, h.name, got);
    // A name cut short by the end of the file keeps no bytes of the last one.
    MemFill(h.name + got, 0, uint32_t(size) - got);
    h.name[size] = 0;
    // The check covers the whole stored name, also the bytes beyond those
    // this system keeps.
    uint32_t nameRead = got;
    if (got == uint32_t(size)) ReadMoreHeader(&crc, stored - nameRead, &nameRead);
    Archive.headerCrc = crc;
    // The entry still comes out, under the name read: an error, not a stop.
    // A name longer than this system keeps is reported as well.
    bool good = FileHeaderGood(h.bytes, uint32_t(n), crc, nameRead) && stored == uint32_t(size);
    h.setNameSize(uint16_t(size));
    if (!good) {
      ShowError(LoadText(kTextFileHeaderBroken), h.name);
      NoteDamage();
    }
    ApplyFileHeaderFixUps();
    return n + size;
  }
  MemCopy(h.bytes, kept, kFileHeaderSize);
  FileSeek(ArchiveFile, Archive.blockStart, PLAT_SEEK_BEGIN);
  return n;
}

void NormaliseAttributes() {
  if (Archive.fileHeader.hostSystem() >= 3) Archive.fileHeader.setAttributes(IsDirectoryEntry() ? 0x10 : 0x20);
}

int IsDirectoryEntry() { return (Archive.fileHeader.flags() & FILE_DIRECTORY) == FILE_DIRECTORY; }

int IsVolumeLabel() {
  return Archive.fileHeader.hostSystem() <= 2 && (Archive.fileHeader.attributes() & 0x08) != 0;
}
