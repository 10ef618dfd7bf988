// Finding the archive in a file, walking its blocks and reading file
// headers.  Everything learned about the current volume is kept in the
// process-wide ArchiveState.
#pragma once
#include <cstdint>
#include "lib/format/format.h"
#include "sfx/platform/platform.h"

// A file header as the module reads it: the fixed bytes, then the name.
struct FileHeader {
  uint8_t bytes[kFileHeaderSize];
  char name[kPathSize];  // as stored, then in system text (see the reader)
  uint16_t check() const { return Get16(bytes + FileField::check); }
  uint8_t kind() const { return bytes[FileField::kind]; }
  uint16_t flags() const { return Get16(bytes + FileField::flags); }
  void setFlags(uint16_t v) { Put16(bytes + FileField::flags, v); }
  uint16_t headerSize() const { return Get16(bytes + FileField::headerSize); }
  uint32_t packedSize() const { return Get32(bytes + FileField::packedSize); }  // also dataSize
  uint32_t unpackedSize() const { return Get32(bytes + FileField::unpackedSize); }
  uint8_t hostSystem() const { return bytes[FileField::hostSystem]; }
  uint32_t dataCrc() const { return Get32(bytes + FileField::dataCrc); }
  uint32_t dosDateTime() const { return Get32(bytes + FileField::dosDateTime); }
  uint8_t unpackVersion() const { return bytes[FileField::unpackVersion]; }
  uint8_t method() const { return bytes[FileField::method]; }
  uint16_t nameSize() const { return Get16(bytes + FileField::nameSize); }
  void setNameSize(uint16_t v) { Put16(bytes + FileField::nameSize, v); }
  uint32_t attributes() const { return Get32(bytes + FileField::attributes); }
  void setAttributes(uint32_t v) { Put32(bytes + FileField::attributes, v); }
};

struct ArchiveState {
  char volumeName[kPathSize];
  int32_t driveIndex;  // 0 for A, -1 for none
  uint8_t marker[kMarkerSize];
  MainHeader mainHeader;
  FileHeader fileHeader;
  CommentHeader commentHeader;
  uint32_t headerCrc;  // running CRC (not complemented) of the header last read
  int32_t mainHeaderBroken;
  int32_t solidArchive;
  int32_t hasComment;
  int32_t blockStart;
  int32_t nextBlock;
  uint8_t foundKind;
  uint32_t start;   // where the archive begins in the file being read
  uint32_t length;  // from there to the file's end
  int32_t shownShare;  // the share of it last shown as read, in percent; -1 none yet
  int32_t damage;        // damage met by the walk of the run: broken headers, an early end
  int32_t brokenBlocks;  // blocks of other kinds than files whose check failed
};
extern ArchiveState Archive;

// Forgets the slots of the previous run and builds the CRC table; the
// password too, unless keepPassword is set (an extraction takes the one the
// check before it was given).
void ResetRun(int keepPassword = 0);
// 0 when no archive was found.  A broken main header is reported unless
// report is 0 (the seal check, which says what is wrong in its own words).
int FindArchive(int report = 1);
int FindArchiveOrStop();   // does not return without an archive
// Shows how much of the archive file being read lies behind the read
// position, in percent, when that share has changed.
void ShowArchiveRead();
int ReadBlockHeader(uint8_t kind);  // bytes read
int FindBlock(uint8_t wanted, int includeSubBlocks);  // header bytes read, 0 when none
void NormaliseAttributes();
// Counts damage the walk or the extraction met (Archive.damage), as
// against what a wrong password or a refused name causes.
void NoteDamage();
int IsDirectoryEntry();
int IsVolumeLabel();
