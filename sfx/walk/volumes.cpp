// Volume naming and switching.
#include "sfx/walk/volumes.h"

#include "sfx/walk/archive_walk.h"
#include "lib/common/text.h"
#include "sfx/services/names.h"
#include "sfx/services/services.h"
#include "sfx/walk/datastream.h"

namespace {

char* VolumeName() { return Archive.volumeName; }

void AppendToVolumeName(const char* text) {
  char* name = VolumeName();
  int n = TextLength(name);
  for (const char* p = text; *p != 0 && n < kPathSize - 1; p++) name[n++] = *p;
  name[n] = 0;
}

int IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void PrepareFirstVolume() {
  // The module's own file may have no extension on this system; it is then
  // opened under its own name rather than as "name.kel".
  if (TextFindChar(NamePart(VolumeName()), '.') == nullptr && !PathExists(VolumeName()))
    AppendToVolumeName(".kel");
  Archive.driveIndex = DriveIndexOfPath(VolumeName());
  if (Archive.driveIndex == -1) Archive.driveIndex = CurrentDriveIndex();
}

int DriveIndexOfPath(const char* path) {
  char c = UpperOemChar(path[0]);
  if (c >= 'A' && c <= 'Z' && path[1] == ':') return c - 'A';
  return -1;
}

int CurrentDriveIndex() {
  char folder[kPathSize];
  if (PlatGetCurrentDirectory(folder, kPathSize) == 0) return -1;
  if (folder[0] == '\\' || folder[0] == '/') return -1;
  return UpperOemChar(folder[0]) - 'A';
}

int IsRemovableDrive(int index) { return PlatIsRemovableDrive(index); }

void NextVolumeName() {
  char* name = VolumeName();
  // Only a '.' of the file-name part starts an extension: a name without
  // one may stand in a folder such as "dir.old".
  char* dot = TextFindLastChar(const_cast<char*>(NamePart(name)), '.');
  if (dot == nullptr) {
    AppendToVolumeName(".kel");
    dot = TextFindLastChar(name, '.');
  } else if (dot[1] == 0 || CompareNamesNoCase(dot + 1, "exe") == 0) {
    SetExtension(name, "kel");
  }
  char* ext = dot + 1;
  // An extension shorter than three characters is caught by the digit
  // tests: its terminator is no digit.
  if (ext[0] != 0 && IsDigit(ext[1]) && IsDigit(ext[2])) {
    char* p = ext + 2;
    ++*p;
    while (*p == ':') {
      if (p == ext) {
        *p = 'A';
        break;
      }
      *p = '0';
      --p;
      ++*p;
    }
    return;
  }
  if (ext[0] == 0) return;  // no room was made for an extension
  if (ext + 3 - name >= kPathSize) return;
  ext[1] = '0';
  ext[2] = '0';
  ext[3] = 0;
}

FileRef OpenVolumeAsking() {
  for (;;) {
    FileRef file = FileOpen(VolumeName(), "rb");
    if (file != nullptr) return file;
    // Unattended, nobody can insert a disk.
    if (Archive.driveIndex == -1 || !IsRemovableDrive(Archive.driveIndex) || Switches.Yes) return nullptr;
    PromptForDisk();
  }
}

void PromptForDisk() {
  char text[kLineSize];
  FormatTextTo(text, sizeof text, LoadText(kTextInsertDiskWithNextVolume), VolumeName());
  if (PlatMessageBox(text, LoadText(kTextNextVolume), PLAT_BOX_OKCANCEL_INFO) == PLAT_IDCANCEL) FatalStop(NoMessage);
}

namespace {

int SwitchVolume(int checkPart) {
  CloseChecked(ArchiveFile);
  ArchiveFile = nullptr;
  const FileHeader& header = Archive.fileHeader;
  if (checkPart && header.unpackVersion() >= 20 && header.dataCrc() != 0xFFFFFFFFu &&
      ~DataStream.PackedCRC != header.dataCrc()) {
    ShowError("%s", ShownName(VolumeName()));
    ShowError(LoadText(kTextPackedDataCrcFailed), header.name);
  }
  NextVolumeName();
  ArchiveFile = OpenVolumeAsking();
  if (ArchiveFile == nullptr) {
    ShowError("%s: %s", LoadText(kTextRequiredVolumeAbsent), ShownName(VolumeName()));
    NoteRunEnd(RunFatal);
    NoteDamage();
    return 0;
  }
  if (FindArchive() == 0) {
    ShowError(LoadText(kTextUnknownFormatOrDamaged));
    NoteRunEnd(RunFatal);
    return 0;
  }
  ShowLine(LoadText(kTextExtractingFrom), NamePart(VolumeName()));
  FileSeek(ArchiveFile, Archive.mainHeader.headerSize() - kMainHeaderSize, PLAT_SEEK_CURRENT);
  FindBlock(KIND_FILE, 0);
  NormaliseAttributes();
  DataStream.SpansVolumes = (Archive.fileHeader.flags() & FILE_TO_NEXT) != 0;
  // 32-bit positions wrap: a damaged packed size must not overflow.
  FileSeek(ArchiveFile, int32_t(uint32_t(Archive.nextBlock) - Archive.fileHeader.packedSize()), PLAT_SEEK_BEGIN);
  DataStream.PackedLeft = Archive.fileHeader.packedSize();
  DataStream.Source = ArchiveFile;
  DataStream.PackedCRC = 0xFFFFFFFFu;
  return 1;
}

}  // namespace

int SwitchToNextVolume() { return SwitchVolume(1); }

int SkipToNextVolume() { return SwitchVolume(0); }
