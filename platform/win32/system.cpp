// Folders, names, drives, the registry and processes.  Every name that
// comes from an archive or a script passes IsPlainPath before it reaches a
// file-system call, so no entry can open a device, write a stream or land
// on a name other than the one shown.
#include "common/text.h"
#include "platform/platform.h"
#include "platform/win32/safe_names.h"
#include "platform/win32/win32_layer.h"
#include <shellapi.h>

uint32_t PlatGetAttributes(const char* name) {
  if (!IsPlainPath(name)) return PLAT_NO_ATTRIBUTES;
  return GetFileAttributesA(name);
}

void PlatSetAttributes(const char* name, uint32_t attributes) {
  if (IsPlainPath(name)) SetFileAttributesA(name, attributes);
}

int PlatCreateDirectory(const char* name) {
  if (!IsPlainPath(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return PLAT_CREATE_FAILED;
  }
  if (CreateDirectoryA(name, nullptr)) return PLAT_CREATED;
  return GetLastError() == ERROR_ALREADY_EXISTS ? PLAT_ALREADY_EXISTS : PLAT_CREATE_FAILED;
}

// The Windows module takes an entry of a link as the file it is.
int PlatCreateLink(const char* target, const char* name) {
  (void)target;
  (void)name;
  return -1;
}

int PlatDeleteFile(const char* name) {
  if (!IsPlainPath(name)) return -1;
  return DeleteFileA(name) ? 0 : -1;
}

// A link of the name to is replaced as a name, never what it leads to.
int PlatReplaceFile(const char* from, const char* to) {
  if (!IsPlainPath(from) || !IsPlainPath(to)) return -1;
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}

// The attributes of the name itself: a symbolic link or a junction shows
// its reparse point, not what it leads to.
int PlatGetNameKind(const char* name) {
  if (!IsPlainPath(name)) return PLAT_NAME_NONE;
  DWORD attributes = GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return PLAT_NAME_NONE;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PLAT_NAME_LINK;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PLAT_NAME_FOLDER : PLAT_NAME_FILE;
}

// The system tells where an open handle ended up.  Systems without that
// call cannot resolve a link here: the caller then treats it as leading
// nowhere.
int PlatResolvePath(const char* name, char* buffer, uint32_t size) {
  using FinalPath = DWORD(WINAPI*)(HANDLE, LPSTR, DWORD, DWORD);
  FinalPath finalPath = reinterpret_cast<FinalPath>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32"), "GetFinalPathNameByHandleA")));
  if (finalPath == nullptr || !IsPlainPath(name)) return 0;
  HANDLE handle = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  DWORD length = finalPath(handle, buffer, size, 0);
  CloseHandle(handle);
  return length != 0 && length < size ? int(length) : 0;
}

// The existing file of the overwrite prompt.  Its time is handed on as a
// local DOS date and time, the form in which the new entry's time comes.
int PlatFindFile(const char* name, PlatFileInfo* info) {
  if (!IsPlainPath(name)) return 0;  // also keeps wildcards from matching other files
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(name, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  FindClose(search);
  info->sizeLow = found.nFileSizeLow;
  info->isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info->dosDateTime = 0;
  FILETIME local;
  WORD date, time;
  if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) && FileTimeToDosDateTime(&local, &date, &time))
    info->dosDateTime = uint32_t(date) << 16 | time;
  return 1;
}

// Both return the length, or 0 when the call failed or the text would not
// fit (the call then reports the size it needs, which is not a length).
int PlatGetCurrentDirectory(char* buffer, uint32_t size) {
  DWORD length = GetCurrentDirectoryA(size, buffer);
  return length < size ? int(length) : 0;
}

int PlatSetCurrentDirectory(const char* name) {
  if (!IsPlainPath(name)) return 0;
  return SetCurrentDirectoryA(name) ? 1 : 0;
}

int PlatGetTempPath(char* buffer, uint32_t size) {
  DWORD length = GetTempPathA(size, buffer);
  return length < size ? int(length) : 0;
}

void PlatGetModulePath(char* buffer, uint32_t size) {
  DWORD length = GetModuleFileNameA(nullptr, buffer, size);
  buffer[length < size ? length : size - 1] = 0;  // a cut path is not terminated on older systems
}

int PlatIsRemovableDrive(int index) {
  char root[4] = {char('A' + index), ':', '\\', 0};
  UINT type = GetDriveTypeA(root);
  return type == DRIVE_REMOVABLE || type == DRIVE_CDROM;
}

// Read with query access only; the value's type is not examined.  A 32-bit
// module on 64-bit Windows reads the 32-bit view, which names the folder
// that 32-bit programs are installed into.
int PlatProgramFilesDir(char* buffer, uint32_t size) {
  buffer[0] = 0;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS)
    return 0;
  DWORD length = size - 1;  // room for a terminator the stored value may lack
  LONG result = RegQueryValueExA(key, "ProgramFilesDir", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &length);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) {
    buffer[0] = 0;
    return 0;
  }
  buffer[length] = 0;
  return buffer[0] != 0;
}

// The folder is created at once, so a name that exists (prepared by
// someone else, or left from another run) is never taken over.  1 when it
// was created, 0 when something of that name exists, -1 when no folder can
// be created there at all.
int PlatClaimTempFolder(const char* candidate) {
  if (!IsPlainPath(candidate)) return -1;
  if (CreateDirectoryA(candidate, nullptr)) return 1;
  DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? 0 : -1;
}

// The shell deletes the whole tree without asking and without a progress
// window; nothing goes to the recycle bin.  It wants a full path, in a list
// ended by an empty entry.
void PlatRemoveTree(const char* path) {
  if (!IsPlainPath(path)) return;
  char list[MAX_PATH + 2];
  DWORD length = GetFullPathNameA(path, MAX_PATH, list, nullptr);
  if (length == 0 || length >= MAX_PATH) return;
  list[length] = 0;
  list[length + 1] = 0;
  SHFILEOPSTRUCTA operation = {};
  operation.wFunc = FO_DELETE;
  operation.pFrom = list;
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
  SHFileOperationA(&operation);
}

const char* PlatArgumentTail(int index);  // platform/win32/args.cpp

// The whole line is the command line: the system splits it and searches for
// the program.  The child inherits the current folder and the environment.
// The program's own arguments from extraArgs on follow as they were typed.
int PlatStartProcess(const char* command, int wait, int extraArgs) {
  static char line[32768];  // CreateProcessA may write into its command line
  TextCopyBounded(line, command, MAX_PATH);
  line[MAX_PATH - 1] = 0;
  if (extraArgs > 0) {
    const char* tail = PlatArgumentTail(extraArgs);
    if (TextLength(line) + 1 + TextLength(tail) < int(sizeof line)) {
      TextAppend(line, " ");
      TextAppend(line, tail);
    }
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return -1;
  DWORD status = 0;
  if (wait) {
    WaitForSingleObject(process.hProcess, INFINITE);
    if (!GetExitCodeProcess(process.hProcess, &status)) status = 0;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return int(status);
}

void PlatExitProcess(int code) { ExitProcess(UINT(code)); }

void* PlatAlloc(uint32_t size) { return reinterpret_cast<void*>(GlobalAlloc(GMEM_FIXED, size)); }

void PlatFree(void* block) {
  if (block) GlobalFree(reinterpret_cast<HGLOBAL>(block));
}

int PlatFreeSpace(const char* folder, uint64_t* bytes) {
  ULARGE_INTEGER available;
  if (!IsPlainPath(folder) || !GetDiskFreeSpaceExA(folder, &available, nullptr, nullptr)) return 0;
  *bytes = available.QuadPart;
  return 1;
}

// The system's sentence without its line break and final full stop, so
// that it reads as the end of a line.
void PlatLastErrorText(char* buffer, int size) {
  DWORD code = GetLastError();
  buffer[0] = 0;
  if (code == 0) return;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                           DWORD(size), nullptr);
  if (n == 0) {
    wsprintfA(buffer, "error %lu", code);
    return;
  }
  while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == ' ' || buffer[n - 1] == '.'))
    buffer[--n] = 0;
}

void PlatWriteStandardError(const char* line) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD written;
  WriteFile(err, line, DWORD(TextLength(line)), &written, nullptr);
  WriteFile(err, "\r\n", 2, &written, nullptr);
}
