// Files on Windows handles.  A FileRef is the handle itself; a failed open
// gives null, never INVALID_HANDLE_VALUE.
#include "platform/platform.h"
#include "platform/win32/safe_names.h"
#include "platform/win32/win32_layer.h"

namespace {
HANDLE Handle(FileRef file) { return reinterpret_cast<HANDLE>(file); }
FileRef Ref(HANDLE handle) { return handle == INVALID_HANDLE_VALUE ? nullptr : reinterpret_cast<FileRef>(handle); }
}  // namespace

// Archives are read front to back, so the sequential flag lets the cache
// read ahead; others may read the file meanwhile, nobody may write it.
FileRef PlatOpenRead(const char* name, int sequential) {
  if (!IsPlainPath(name)) return nullptr;
  return Ref(CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0, nullptr));
}

// Output is written only: the handle cannot read back what it wrote.
FileRef PlatOpenWrite(const char* name) {
  if (!IsPlainPath(name)) return nullptr;
  return Ref(CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
}

// A new file never opens what a link (symbolic link or junction) of that
// name leads to: the link itself exists, so the creation fails.
FileRef PlatCreateNew(const char* name) {
  if (!IsPlainPath(name)) return nullptr;
  return Ref(CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
}

int PlatClose(FileRef file) { return CloseHandle(Handle(file)) ? 0 : 1; }

uint32_t PlatRead(FileRef file, void* buffer, uint32_t count) {
  DWORD done = 0;
  if (!ReadFile(Handle(file), buffer, count, &done, nullptr)) return 0;
  return done;
}

uint32_t PlatWrite(FileRef file, const void* buffer, uint32_t count) {
  DWORD done = 0;
  if (!WriteFile(Handle(file), buffer, count, &done, nullptr)) return 0;
  return done;
}

// Positions are 32-bit: no high part is passed, so 0xFFFFFFFF is a failure
// only when the call also sets an error.
int PlatSeek(FileRef file, int32_t offset, int origin) {
  SetLastError(NO_ERROR);
  DWORD position = SetFilePointer(Handle(file), offset, nullptr, DWORD(origin));
  return position == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR;
}

uint32_t PlatTell(FileRef file) { return SetFilePointer(Handle(file), 0, nullptr, FILE_CURRENT); }

int PlatFlush(FileRef file) { return FlushFileBuffers(Handle(file)) ? 0 : -1; }

int PlatIsCharDevice(FileRef file) { return GetFileType(Handle(file)) == FILE_TYPE_CHAR; }

// The stored time is local time: make it a file time, then UTC.  An
// impossible date makes the first step fail and the file keeps its time.
void PlatSetWriteTime(FileRef file, uint32_t dosDateTime) {
  FILETIME local, utc;
  if (!DosDateTimeToFileTime(WORD(dosDateTime >> 16), WORD(dosDateTime), &local)) return;
  if (!LocalFileTimeToFileTime(&local, &utc)) return;
  SetFileTime(Handle(file), nullptr, nullptr, &utc);
}
