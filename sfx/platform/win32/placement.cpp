// Where a new file or folder of an entry landed.  Entries are created by
// names relative to the current folder, the destination, after the driver
// has looked at every folder on the way.  Someone who can write in the
// destination could swap such a folder for a junction or a link to
// elsewhere between that look and the creation; the system is then asked,
// through the new object's handle, where it really is.
#include "sfx/platform/platform.h"
#include "sfx/platform/win32/placement.h"
#include "sfx/platform/win32/win32_layer.h"

DWORD FinalPathOf(HANDLE object, wchar_t* path) {
  DWORD n = GetFinalPathNameByHandleW(object, path, kWideSize, FILE_NAME_NORMALIZED);
  return n < DWORD(kWideSize) ? n : 0;
}

int LiesBelowCurrentFolder(HANDLE object, const char* name) {
  // Absolute names are the user's or the system's: used as given.
  if (IsPathSeparator(name[0]) || (name[0] != 0 && name[1] == ':')) return 1;
  wchar_t here[kWideSize];
  wchar_t there[kWideSize];
  HANDLE folder = CreateFileW(Win.Folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return 1;
  DWORD n = FinalPathOf(folder, here);
  CloseHandle(folder);
  DWORD m = FinalPathOf(object, there);
  if (n == 0 || m == 0) return 1;
  if (here[n - 1] == '\\') n--;  // a drive's root
  if (m <= n || there[n] != '\\') return 0;
  there[n] = 0;
  here[n] = 0;
  return lstrcmpiW(here, there) == 0;
}

void DeleteOnClose(HANDLE object) {
  FILE_DISPOSITION_INFO gone = {TRUE};
  SetFileInformationByHandle(object, FileDispositionInfo, &gone, sizeof gone);
}
