// The file layer on FileRef and the memory blocks, over the platform.
#include "sfx/services/services.h"

FileRef FileOpen(const char* name, const char* mode) {
  // "w+b" creates or truncates and opens for writing only, "wx" creates a
  // new file where nothing of that name is; "rb" opens an existing file for
  // reading.
  if (mode[0] == 'w') return mode[1] == 'x' ? PlatCreateNew(name) : PlatOpenWrite(name);
  return PlatOpenRead(name, 0);
}

FileRef FileOpenSequential(const char* name) { return PlatOpenRead(name, 1); }

FileRef OpenArchiveReported(const char* name) {
  FileRef file = FileOpenSequential(name);
  if (file == nullptr) {
    ShowError(LoadText(kTextCannotOpen), name);
    NoteRunEnd(RunFatal);
  }
  return file;
}

FileRef OpenArchiveOrStop(const char* name) {
  FileRef file = OpenArchiveReported(name);
  if (file == nullptr) FatalStop(NoMessage);
  return file;
}

int FileClose(FileRef file) { return PlatClose(file); }

void CloseChecked(FileRef file) {
  if (file == nullptr) return;
  if (FileClose(file) == 0) return;
  // The reference is gone even when its close failed: the fatal stop's
  // release must not close it a second time (the system may have handed
  // the same value to another file meanwhile).
  if (ArchiveFile == file) ArchiveFile = nullptr;
  if (OutputFile == file) OutputFile = nullptr;
  FatalStop(CloseFailed);
}

uint32_t FileRead(FileRef file, void* buffer, uint32_t count) { return PlatRead(file, buffer, count); }

uint32_t FileWrite(FileRef file, const void* buffer, uint32_t count) { return PlatWrite(file, buffer, count); }

uint32_t WriteChecked(FileRef file, const void* buffer, uint32_t count) {
  uint32_t written = FileWrite(file, buffer, count);
  if (written != count) FatalStop(WriteFailed);
  return written;
}

int FileSeek(FileRef file, int32_t offset, int origin) { return PlatSeek(file, offset, origin); }

uint32_t FileTell(FileRef file) { return PlatTell(file); }

uint32_t FileLength(FileRef file) {
  uint32_t position = FileTell(file);
  FileSeek(file, 0, PLAT_SEEK_END);
  uint32_t length = FileTell(file);
  FileSeek(file, int32_t(position), PLAT_SEEK_BEGIN);
  return length;
}

int FileFlush(FileRef file) { return PlatFlush(file); }

int IsCharDevice(FileRef file) { return PlatIsCharDevice(file); }

void* MemAlloc(uint32_t size) { return PlatAlloc(size); }

void MemFree(void* block) {
  if (block != nullptr) PlatFree(block);
}
