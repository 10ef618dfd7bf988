// Folders, names, drives, the registry and processes.  Every name that
// comes from an archive or a script passes IsPlainPath before it reaches a
// file-system call, so no entry can open a device, write a stream or land
// on a name other than the one shown.
#include "lib/common/text.h"
#include "sfx/platform/platform.h"
#include "sfx/platform/win32/placement.h"
#include "lib/names/safe_names.h"
#include "sfx/platform/win32/win32_layer.h"
#include <shellapi.h>

uint32_t PlatGetAttributes(const char* name) {
  if (!IsPlainPath(name)) return PLAT_NO_ATTRIBUTES;
  wchar_t wide[kWideSize];
  return GetFileAttributesW(PathW(name, wide));
}

void PlatSetAttributes(const char* name, uint32_t attributes) {
  wchar_t wide[kWideSize];
  if (IsPlainPath(name)) SetFileAttributesW(PathW(name, wide), attributes);
}

int PlatCreateDirectory(const char* name) {
  if (!IsPlainPath(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return PLAT_CREATE_FAILED;
  }
  wchar_t wide[kWideSize];
  const wchar_t* path = PathW(name, wide);
  if (!CreateDirectoryW(path, nullptr))
    return GetLastError() == ERROR_ALREADY_EXISTS ? PLAT_ALREADY_EXISTS : PLAT_CREATE_FAILED;
  // A folder that a junction on the way took out of the destination counts
  // as not made (it is left alone: the name may since lead to someone
  // else's folder), so nothing goes into it.
  HANDLE folder = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  int below = folder == INVALID_HANDLE_VALUE || LiesBelowCurrentFolder(folder, name);
  if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
  if (!below) {
    SetLastError(ERROR_ACCESS_DENIED);
    return PLAT_CREATE_FAILED;
  }
  return PLAT_CREATED;
}

// The Windows module takes an entry of a link as the file it is.
int PlatCreateLink(const char* target, const char* name) {
  (void)target;
  (void)name;
  return -1;
}

int PlatDeleteFile(const char* name) {
  if (!IsPlainPath(name)) return -1;
  wchar_t wide[kWideSize];
  return DeleteFileW(PathW(name, wide)) ? 0 : -1;
}

// A link of the name to is replaced as a name, never what it leads to.
int PlatReplaceFile(const char* from, const char* to) {
  if (!IsPlainPath(from) || !IsPlainPath(to)) return -1;
  wchar_t wideFrom[kWideSize], wideTo[kWideSize];
  return MoveFileExW(PathW(from, wideFrom), PathW(to, wideTo), MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}

int PlatMoveToFreeName(const char* from, const char* to) {
  if (!IsPlainPath(from) || !IsPlainPath(to)) return -1;
  wchar_t wideFrom[kWideSize], wideTo[kWideSize];
  return MoveFileExW(PathW(from, wideFrom), PathW(to, wideTo), 0) ? 0 : -1;
}

// Names of more than the system's text can hold are passed over: the
// names looked for are plain ASCII.
void PlatListFiles(const char* folder, void (*visit)(const char* name, void* context), void* context) {
  if (folder[0] != 0 && !IsPlainPath(folder)) return;
  char pattern[kPathSize + 2];
  int n = 0;
  for (; folder[n] != 0 && n < kPathSize - 3; n++) pattern[n] = folder[n];
  if (n > 0 && pattern[n - 1] != '\\') pattern[n++] = '\\';
  pattern[n++] = '*';
  pattern[n] = 0;
  wchar_t wide[kWideSize];
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(PathW(pattern, wide), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    char name[MAX_PATH];
    int k = 0;
    for (; found.cFileName[k] != 0 && found.cFileName[k] < 0x80 && k < MAX_PATH - 1; k++) name[k] = char(found.cFileName[k]);
    if (found.cFileName[k] != 0) continue;
    name[k] = 0;
    visit(name, context);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

uint32_t PlatProcessId() { return GetCurrentProcessId(); }

// A process that cannot be opened for lack of rights runs all the same.
int PlatProcessRunning(uint32_t id) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  int running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

// The attributes of the name itself: a symbolic link or a junction shows
// its reparse point, not what it leads to.
int PlatGetNameKind(const char* name) {
  DWORD attributes = PlatGetAttributes(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return PLAT_NAME_NONE;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PLAT_NAME_LINK;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PLAT_NAME_FOLDER : PLAT_NAME_FILE;
}

// The system tells where an open handle ended up.  Systems without that
// call cannot resolve a link here: the caller then treats it as leading
// nowhere.
int PlatResolvePath(const char* name, char* buffer, uint32_t size) {
  if (!IsPlainPath(name)) return 0;
  wchar_t wide[kWideSize];
  HANDLE handle = CreateFileW(PathW(name, wide), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  DWORD length = FinalPathOf(handle, wide);
  CloseHandle(handle);
  return length != 0 ? FromWide(wide, buffer, int(size)) : 0;
}

// The existing file of the overwrite prompt.  Its time is handed on as a
// local DOS date and time, the form in which the new entry's time comes.
int PlatFindFile(const char* name, PlatFileInfo* info) {
  if (!IsPlainPath(name)) return 0;  // also keeps wildcards from matching other files
  wchar_t wide[kWideSize];
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(PathW(name, wide), &found);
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

// The current folder is the layer's own (Win.Folder), shown without the
// long-path prefix; the system's is set along with it where it can be, for
// the programs started from here.  Lengths, or 0 when the call failed or
// the text would not fit.
int PlatGetCurrentDirectory(char* buffer, uint32_t size) {
  const wchar_t* folder = Win.Folder;
  if (folder[0] == '\\' && folder[2] == '?') folder += folder[4] == 'U' ? 6 : 4;
  int length = FromWide(folder, buffer, int(size));
  if (folder != Win.Folder && Win.Folder[4] == 'U') buffer[0] = '\\';  // "UNC\server" back to "\\server"
  return length;
}

int PlatSetCurrentDirectory(const char* name) {
  if (!IsPlainPath(name)) return 0;
  wchar_t wide[kWideSize];
  const wchar_t* path = PathW(name, wide);
  DWORD attributes = GetFileAttributesW(path);
  if (path[0] == 0 || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
  SetCurrentDirectoryW(path);
  CopyWide(Win.Folder, path);
  return 1;
}

int PlatGetTempPath(char* buffer, uint32_t size) {
  wchar_t wide[kWideSize];
  DWORD length = GetTempPathW(kWideSize, wide);
  return length != 0 && length < DWORD(kWideSize) ? FromWide(wide, buffer, int(size)) : 0;
}

void PlatGetModulePath(char* buffer, uint32_t size) {
  wchar_t wide[kWideSize];
  DWORD length = GetModuleFileNameW(nullptr, wide, kWideSize);
  wide[length < DWORD(kWideSize) ? length : 0] = 0;  // a cut path is not terminated on older systems
  FromWide(wide, buffer, int(size));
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
  wchar_t wide[kWideSize];
  wchar_t value[16];
  ToWide("ProgramFilesDir", value, 16);
  DWORD length = sizeof wide - sizeof(wchar_t);  // room for a terminator the stored value may lack
  LONG result = RegQueryValueExW(key, value, nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &length);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return 0;
  wide[length / sizeof(wchar_t)] = 0;
  return FromWide(wide, buffer, int(size)) != 0;
}

// The folder is created at once, so a name that exists (prepared by
// someone else, or left from another run) is never taken over.  1 when it
// was created, 0 when something of that name exists, -1 when no folder can
// be created there at all.
int PlatClaimTempFolder(const char* candidate) {
  if (!IsPlainPath(candidate)) return -1;
  wchar_t wide[kWideSize];
  if (CreateDirectoryW(PathW(candidate, wide), nullptr)) return 1;
  DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? 0 : -1;
}

// The shell deletes the whole tree without asking and without a progress
// window; nothing goes to the recycle bin.  It wants a full path, in a list
// ended by an empty entry.
void PlatRemoveTree(const char* path) {
  if (!IsPlainPath(path)) return;
  wchar_t wide[kWideSize + 1];
  const wchar_t* full = PathW(path, wide);
  int n = 0;
  while (full[n] != 0) n++;
  if (n == 0) return;
  wide[full - wide + n + 1] = 0;
  SHFILEOPSTRUCTW operation = {};
  operation.wFunc = FO_DELETE;
  operation.pFrom = full;
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
  SHFileOperationW(&operation);
}

const char* PlatArgumentTail(int index);  // sfx/platform/win32/args.cpp

namespace {

// The program of a command line: its first word, quoted or up to a blank,
// found as a full path.  A name with a folder (".\\setup.exe",
// "bin\\setup.exe") is a program of the archive, taken from the current
// folder (the destination); a bare name is looked up in the system folder
// and along PATH only, never in the installer's folder, the current folder
// or the destination, where someone may have put a program of that name.
// Where the word ends in the line goes to rest.  0 when it is not found.
int FindProgram(const char* line, wchar_t* program, const char** rest) {
  char word[kPathSize];
  const char* p = line;
  while (*p == ' ' || *p == '\t') p++;
  int n = 0;
  int quoted = *p == '"';
  if (quoted) p++;
  while (*p != 0 && (quoted ? *p != '"' : *p != ' ' && *p != '\t')) {
    if (n == kPathSize - 5) return 0;
    word[n++] = *p++;
  }
  if (quoted && *p == '"') p++;
  word[n] = 0;
  *rest = p;
  if (n == 0 || !IsPlainPath(word)) return 0;
  int folder = 0;
  for (int i = 0; i < n; i++) folder |= word[i] == '\\' || word[i] == '/' || word[i] == ':';
  wchar_t wide[kWideSize];
  if (folder) {
    // "bin\\setup" names bin\\setup.exe, as the system would find it.
    if (PlatGetAttributes(word) == PLAT_NO_ATTRIBUTES) TextAppend(word, ".exe");
    const wchar_t* path = PathW(word, wide);
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return 0;
    CopyWide(program, path);
    return 1;
  }
  static wchar_t search[32768];
  UINT system = GetSystemDirectoryW(search, MAX_PATH);
  if (system == 0 || system >= MAX_PATH) return 0;
  search[system++] = ';';
  DWORD path = GetEnvironmentVariableW(L"PATH", search + system, DWORD(32768 - system));
  if (path >= 32768 - system) search[system] = 0;
  ToWide(word, wide, kWideSize);
  DWORD found = SearchPathW(search, wide, L".exe", kWideSize, program, nullptr);
  return found > 0 && found < DWORD(kWideSize);
}

}  // namespace

// The program is found by FindProgram and named by its full path, quoted,
// at the head of the command line, so that the system searches nowhere
// else; the rest of the line follows as written.  The child starts in the
// current folder (where the system can name it) with the environment.  The
// program's own arguments from extraArgs on follow as they were typed.
int PlatStartProcess(const char* command, int wait, int extraArgs) {
  static char rest[32768];
  static wchar_t line[32768];  // CreateProcessW may write into its command line
  wchar_t program[kWideSize];
  const char* after;
  if (!FindProgram(command, program, &after)) return -1;
  TextCopyBounded(rest, after, int(sizeof rest) - 1);
  if (extraArgs > 0) {
    const char* tail = PlatArgumentTail(extraArgs);
    if (TextLength(rest) + 1 + TextLength(tail) < int(sizeof rest)) {
      TextAppend(rest, " ");
      TextAppend(rest, tail);
    }
  }
  line[0] = '"';
  int used = CopyWide(line + 1, program) + 1;
  line[used++] = '"';
  if (MultiByteToWideChar(CP_UTF8, 0, rest, -1, line + used, 32768 - used) == 0) return -1;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  // A folder in the long form is too long to be a program's current one.
  const wchar_t* folder = Win.Folder[0] != 0 && Win.Folder[2] != '?' ? Win.Folder : nullptr;
  if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &process)) return -1;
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
  wchar_t wide[kWideSize];
  if (!IsPlainPath(folder) || !GetDiskFreeSpaceExW(PathW(folder, wide), &available, nullptr, nullptr)) return 0;
  *bytes = available.QuadPart;
  return 1;
}

// The system's sentence without its line break and final full stop, so
// that it reads as the end of a line.
void PlatLastErrorText(char* buffer, int size) {
  DWORD code = GetLastError();
  buffer[0] = 0;
  if (code == 0) return;
  wchar_t wide[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, wide, 512,
                           nullptr);
  if (n != 0) n = DWORD(FromWide(wide, buffer, size));
  if (n == 0) {
    FormatTextTo(buffer, size, "error %u", unsigned(code));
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
