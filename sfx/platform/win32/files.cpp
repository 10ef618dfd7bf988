// Files on Windows handles.  A FileRef is the handle itself; a failed open
// gives null, never INVALID_HANDLE_VALUE.
#include "lib/format/certificates.h"
#include "sfx/platform/platform.h"
#include "sfx/platform/win32/placement.h"
#include "lib/names/safe_names.h"
#include "sfx/platform/win32/win32_layer.h"

namespace {
HANDLE Handle(FileRef file) { return reinterpret_cast<HANDLE>(file); }
FileRef Ref(HANDLE handle) { return handle == INVALID_HANDLE_VALUE ? nullptr : reinterpret_cast<FileRef>(handle); }

// A signed installer carries its certificate table after the archive, and
// the module's own PE header names where that table begins.  While the
// module's own file is open for reading, reads stop there and its end is
// there, so the walk over the blocks ends where the archive ends instead of
// reading the signature as a block.  Whether the header's entry names a
// table at all is decided by the rule kelpak reads installers with
// (lib/format/certificates.h).
struct OwnFileLimit {
  HANDLE file;  // the module's own file while open for reading, else null
  DWORD end;    // where its archive ends: the certificate table's offset
};
OwnFileLimit Own;

// Where the archive of the module's own open file ends, from the mapped
// image's headers (the loader maps them as they stand in the file, section
// table included); false when they name no certificate table, and the file
// is read to its end.
bool OwnArchiveEnd(HANDLE file, DWORD* end) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  uint64_t size = uint64_t(high) << 32 | low;
  const BYTE* base = reinterpret_cast<const BYTE*>(Win.Instance);
  const IMAGE_NT_HEADERS* nt =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  if (nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_SECURITY) return false;
  const IMAGE_DATA_DIRECTORY& table = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY];
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  uint64_t sectionsEnd = 0;
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; i++) {
    uint64_t end = uint64_t(section[i].PointerToRawData) + section[i].SizeOfRawData;
    if (end > sectionsEnd) sectionsEnd = end;
  }
  uint64_t at = ArchiveReadEnd(table.VirtualAddress, table.Size, sectionsEnd, size);
  if (at >= size) return false;
  *end = DWORD(at);  // below the table's 32-bit offset
  return true;
}

// Both full, compared without a long-path prefix either may carry.
const wchar_t* WithoutPrefix(const wchar_t* path) { return path[0] == '\\' && path[2] == '?' ? path + 4 : path; }

bool IsOwnFile(const wchar_t* path) {
  wchar_t own[kWideSize];
  DWORD length = GetModuleFileNameW(nullptr, own, kWideSize);
  return length && length < DWORD(kWideSize) && lstrcmpiW(WithoutPrefix(own), WithoutPrefix(path)) == 0;
}
}  // namespace

// Archives are read front to back, so the sequential flag lets the cache
// read ahead; others may read the file meanwhile, nobody may write it.
FileRef PlatOpenRead(const char* name, int sequential) {
  if (!IsPlainPath(name)) return nullptr;
  wchar_t wide[kWideSize];
  const wchar_t* path = PathW(name, wide);
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0, nullptr);
  if (file != INVALID_HANDLE_VALUE && IsOwnFile(path)) {
    DWORD end = 0;
    if (OwnArchiveEnd(file, &end)) Own = {file, end};
  }
  return Ref(file);
}

// Output is written only: the handle cannot read back what it wrote.
FileRef PlatOpenWrite(const char* name) {
  if (!IsPlainPath(name)) return nullptr;
  wchar_t wide[kWideSize];
  return Ref(CreateFileW(PathW(name, wide), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
}

// A new file never opens what a link (symbolic link or junction) of that
// name leads to: the link itself exists, so the creation fails.  One that a
// junction on the way took out of the destination is deleted at once, and
// the creation fails (placement.h).
FileRef PlatCreateNew(const char* name) {
  if (!IsPlainPath(name)) return nullptr;
  wchar_t wide[kWideSize];
  HANDLE file = CreateFileW(PathW(name, wide), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file != INVALID_HANDLE_VALUE && !LiesBelowCurrentFolder(file, name)) {
    DeleteOnClose(file);
    CloseHandle(file);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return Ref(file);
}

int PlatClose(FileRef file) {
  if (Handle(file) == Own.file) Own.file = nullptr;
  return CloseHandle(Handle(file)) ? 0 : 1;
}

uint32_t PlatRead(FileRef file, void* buffer, uint32_t count) {
  if (Handle(file) == Own.file) {
    DWORD position = SetFilePointer(Own.file, 0, nullptr, FILE_CURRENT);
    if (position >= Own.end) return 0;
    if (count > Own.end - position) count = Own.end - position;
  }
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
  if (Handle(file) == Own.file && origin == PLAT_SEEK_END) {
    offset += int32_t(Own.end);
    origin = PLAT_SEEK_BEGIN;
  }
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
