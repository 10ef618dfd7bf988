// The Windows side of the archiver's files: the wide calls, UTF-8 paths
// with '/' or '\' between folders, attributes and times as the file system
// has them.  Reparse points (links, junctions) are followed: kelpak.exe
// packs what they lead to.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "kelpak/sys/archsys.h"
#include "kelpak/sys/win32/text.h"

namespace archsys {

std::wstring Widen(const std::string& utf8, bool slashes) {
  if (utf8.empty()) return L"";
  // The first call only counts the UTF-16 units needed; the second converts into a buffer of that
  // size. Input is passed by length, so no terminator enters the result.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  if (slashes) std::replace(out.begin(), out.end(), L'/', L'\\');
  return out;
}

std::string Narrow(const std::wstring& wide, bool slashes) {
  if (wide.empty()) return "";
  // As in Widen, the other way: counted first, then converted.
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
  if (slashes) std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string LastError() {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER has the system allocate the text. That is why the pointer's
  // address is passed and LocalFree releases it.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = text ? Narrow(text, false) : "";
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.empty()) out = "system error " + std::to_string(code);
  if (!out.empty()) out[0] = char(tolower(uint8_t(out[0])));
  return out;
}

uint32_t AttributesFromMode(unsigned mode, bool isDirectory) {
  uint32_t attributes = isDirectory ? kAttrDirectory : kAttrArchive;
  // Only the owner's write bit (0200) is read: mode 0644 gives a file just kAttrArchive, and 0444
  // adds kAttrReadOnly.
  if (!(mode & 0200)) attributes |= kAttrReadOnly;
  return attributes;
}

namespace {

constexpr int64_t kEpochIn100ns = 116444736000000000LL;  // 1601 to 1970

int64_t UnixTime(const FILETIME& ft) {
  const int64_t t = int64_t(uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
  return (t - kEpochIn100ns) / 10000000;
}

FILETIME FileTime(int64_t t) {
  const uint64_t v = uint64_t(t * 10000000 + kEpochIn100ns);
  return FILETIME{DWORD(v), DWORD(v >> 32)};
}

// A handle for asking about a file or folder, following reparse points.
HANDLE OpenForQuery(const std::string& path) {
  // Access 0 asks for no data rights, which is enough to query. Backup semantics let folders open,
  // and without FILE_FLAG_OPEN_REPARSE_POINT the open passes through links to their targets.
  return CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

void Fill(const BY_HANDLE_FILE_INFORMATION& bh, DWORD type, FileInfo& info) {
  const bool dir = bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  // Anything that is not a disk file, such as a pipe or a device, is Kind::Other.
  info.kind = dir ? Kind::Directory : type == FILE_TYPE_DISK ? Kind::File : Kind::Other;
  info.size = dir ? 0 : uint64_t(bh.nFileSizeHigh) << 32 | bh.nFileSizeLow;
  info.modified = UnixTime(bh.ftLastWriteTime);
  info.attributes = bh.dwFileAttributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive);
  const bool readOnly = bh.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
  // The mode is made up from the read-only bit alone: 0755 for folders, 0444 or 0644 for files.
  info.mode = dir ? 0755 : readOnly ? 0444 : 0644;
  // The volume serial and file index identify the file itself, whichever name reaches it;
  // InputFile::Open compares them.
  info.id = {bh.dwVolumeSerialNumber, uint64_t(bh.nFileIndexHigh) << 32 | bh.nFileIndexLow};
}

}  // namespace

// The second argument is ignored because links are always followed here.
bool Look(const std::string& path, bool, FileInfo& info, std::string& error) {
  info = {};
  HANDLE h = OpenForQuery(path);
  if (h == INVALID_HANDLE_VALUE) {
    error = LastError();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION bh;
  const bool ok = GetFileInformationByHandle(h, &bh);
  if (ok) {
    Fill(bh, GetFileType(h), info);
  } else {
    error = LastError();
  }
  CloseHandle(h);
  return ok;
}

bool ReadLink(const std::string&, std::string&, std::string& error) {
  error = "links are followed on Windows";
  return false;
}

bool ListFolder(const std::string& path, std::vector<std::string>& names, std::string& error) {
  WIN32_FIND_DATAW fd;
  // The pattern "\*" matches everything in the folder. ERROR_FILE_NOT_FOUND means nothing matched:
  // names keeps what it had and the call succeeds.
  HANDLE h = FindFirstFileW((Widen(path) + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    error = LastError();
    return false;
  }
  do {
    // "." and ".." are skipped, and names are appended to whatever the vector already held.
    if (wcscmp(fd.cFileName, L".") != 0 && wcscmp(fd.cFileName, L"..") != 0) names.push_back(Narrow(fd.cFileName));
  } while (FindNextFileW(h, &fd));
  // The loop ends when FindNextFileW fails; only ERROR_NO_MORE_FILES means the listing is
  // complete.
  const bool ok = GetLastError() == ERROR_NO_MORE_FILES;
  if (!ok) error = LastError();
  FindClose(h);
  return ok;
}

std::string RealPath(const std::string& path) {
  FileInfo info;
  std::string error;
  // Look makes a missing name give "". The path itself is only made absolute; links in it are not
  // resolved.
  if (!Look(path, true, info, error)) return "";
  const std::wstring wide = Widen(path);
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return "";
  std::wstring out(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, out.data(), nullptr);
  out.resize(n);
  while (out.size() > 3 && out.back() == L'\\') out.pop_back();
  return Narrow(out);
}

bool MakeFolder(const std::string& path) {
  // This also succeeds when the create fails but a folder is there anyway.
  if (CreateDirectoryW(Widen(path).c_str(), nullptr)) return true;
  const DWORD a = GetFileAttributesW(Widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool EnterFolder(const std::string& path) { return SetCurrentDirectoryW(Widen(path).c_str()); }

// Files are opened with the wide call and every sharing mode, delete too:
// an interrupt can then remove a temporary volume that is still open.
FILE* OpenFile(const std::string& path, const char* mode) {
  // Only "r" and "w" are handled, each with an optional '+'. Any other first letter, "a" among
  // them, sets EINVAL.
  const bool plus = strchr(mode, '+') != nullptr;
  DWORD access = 0, disposition = 0;
  int flags = _O_BINARY;
  switch (mode[0]) {
    case 'r':
      access = GENERIC_READ | (plus ? GENERIC_WRITE : 0);
      disposition = OPEN_EXISTING;
      flags |= plus ? _O_RDWR : _O_RDONLY;
      break;
    case 'w':
      access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
      disposition = CREATE_ALWAYS;
      flags |= plus ? _O_RDWR : _O_WRONLY;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  HANDLE h = CreateFileW(Widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // From here the C runtime owns the handle, and closing fd or f closes it. The handle is closed
  // directly only when this conversion fails.
  int fd = _open_osfhandle(intptr_t(h), flags);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  FILE* f = _fdopen(fd, mode);
  if (!f) _close(fd);
  return f;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  FILE* f = OpenFile(path, "rb");
  if (!f) {
    error = LastError();
    return false;
  }
  bytes.clear();
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  const bool ok = !ferror(f);
  if (!ok) error = strerror(errno);
  fclose(f);
  return ok;
}

int64_t FileSize(FILE* file) { return _filelengthi64(_fileno(file)); }

bool CutFile(FILE* file, int64_t size) {
  // Buffered bytes are flushed first so that none are written past the new end later; the position
  // then moves to that end.
  return fflush(file) == 0 && _chsize_s(_fileno(file), size) == 0 && _fseeki64(file, size, SEEK_SET) == 0;
}

bool RemoveFile(const std::string& path) {
  const std::wstring wide = Widen(path);
  const DWORD a = GetFileAttributesW(wide.c_str());
  // DeleteFileW refuses a read-only file, so that bit is cleared first.
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(wide.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY));
  return DeleteFileW(wide.c_str());
}

bool SetFileTime(const std::string& path, int64_t modified) {
  // FILE_WRITE_ATTRIBUTES is enough to set times, and backup semantics let a folder be opened as
  // well.
  HANDLE h = CreateFileW(Widen(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const FILETIME ft = FileTime(modified);
  const bool ok = ::SetFileTime(h, nullptr, &ft, &ft);
  CloseHandle(h);
  return ok;
}

bool SetAttributes(const std::string& path, uint32_t attributes, uint32_t) {
  // The third argument is ignored. An empty set becomes FILE_ATTRIBUTE_NORMAL, and the directory
  // bit is never set.
  const DWORD kept = attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive);
  return SetFileAttributesW(Widen(path).c_str(), kept ? kept : FILE_ATTRIBUTE_NORMAL);
}

InputFile::~InputFile() {
  if (handle_ != -1) CloseHandle(HANDLE(handle_));
}

bool InputFile::Open(const std::string& path, bool, const FileId& expected, std::string& error) {
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = LastError();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION bh;
  FileInfo info;
  // The open handle must be a regular file with the same volume and index as when the inputs were
  // looked at, so a file swapped in between is refused. Fill runs inside the condition through the
  // comma operator.
  if (!GetFileInformationByHandle(h, &bh) || (Fill(bh, GetFileType(h), info), info.kind != Kind::File) ||
      !(info.id == expected)) {
    error = "no longer the regular file it was when the inputs were looked at";
    CloseHandle(h);
    return false;
  }
  handle_ = intptr_t(h);
  size_ = info.size;
  return true;
}

long InputFile::Read(uint8_t* buffer, size_t size, std::string& error) {
  DWORD got = 0;
  // Each call reads at most 1 GiB, which fits ReadFile's DWORD count; a return of 0 means end of
  // file.
  if (!ReadFile(HANDLE(handle_), buffer, DWORD(std::min<size_t>(size, 1u << 30)), &got, nullptr)) {
    error = LastError();
    return -1;
  }
  return long(got);
}

bool InputFile::Rewind() {
  LARGE_INTEGER zero{};
  return SetFilePointerEx(HANDLE(handle_), zero, nullptr, FILE_BEGIN);
}

// ---------------------------------------------------------------- temporary volumes

namespace {

// temporaries holds every temporary volume not yet forgotten. The lock guards the list between the
// builder's threads and the console handler.
std::mutex temporariesLock;
std::vector<std::wstring> temporaries;

// Runs on the console's own thread: the files go (an open one once its
// last handle closes, as the process ends), then the process.
BOOL WINAPI RemoveTemporariesAndDie(DWORD) {
  // The lock is never released: the process ends below, and any thread that tries to add a file
  // waits on it meanwhile.
  temporariesLock.lock();  // held: nothing adds a file from now on
  for (const std::wstring& path : temporaries) {
    // Attributes are reset first so that a read-only temporary can still be deleted.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
  }
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

FILE* CreateTemporary(const std::string& finalPath, std::string& tempPath, std::string& error) {
  std::string path = finalPath;
  std::replace(path.begin(), path.end(), '\\', '/');
  const size_t slash = path.find_last_of('/');
  // dir keeps its trailing '/' so the temporary lands beside the final name: "out/a.kp" gives
  // "out/.a.kp.kelpak-" followed by six hex digits.
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tag[32];
    snprintf(tag, sizeof tag, "%06lx", (GetCurrentProcessId() * 7919ul + GetTickCount() + ++counter * 104729ul) & 0xFFFFFF);
    const std::string name = dir + "." + base + ".kelpak-" + tag;
    // The lock is held from the create to the push_back, so an interrupt cannot fall between a
    // file appearing on disk and it being listed.
    std::lock_guard<std::mutex> hold(temporariesLock);
    HANDLE h = CreateFileW(Widen(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      error = LastError();
      return nullptr;
    }
    temporaries.push_back(Widen(name));
    int fd = _open_osfhandle(intptr_t(h), _O_BINARY | _O_RDWR);
    FILE* f = fd >= 0 ? _fdopen(fd, "w+b") : nullptr;
    if (!f) {
      error = "cannot open the file";
      // Once _open_osfhandle has succeeded, the fd owns the handle and only _close may release it.
      if (fd >= 0) _close(fd); else CloseHandle(h);
      return nullptr;
    }
    tempPath = name;
    return f;
  }
  error = "no free temporary name";
  return nullptr;
}

void ForgetTemporary(const std::string& tempPath) {
  std::lock_guard<std::mutex> hold(temporariesLock);
  const std::wstring wide = Widen(tempPath);
  // Only the first matching entry is removed.
  auto at = std::find(temporaries.begin(), temporaries.end(), wide);
  if (at != temporaries.end()) temporaries.erase(at);
}

void RemoveTemporariesOnInterrupt() { SetConsoleCtrlHandler(RemoveTemporariesAndDie, TRUE); }

uint32_t NewFileMode(bool executable) { return executable ? 0755 : 0644; }

bool PutInPlace(const std::string& tempPath, const std::string& finalPath, uint32_t mode) {
  const std::wstring from = Widen(tempPath), to = Widen(finalPath);
  // Any file at the final name is replaced. errno is set because callers report failures from it,
  // as WriteFailed does with strerror.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    errno = EACCES;
    return false;
  }
  // Only the owner's write bit is read: without it the volume becomes read-only.
  if (!(mode & 0200)) SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_READONLY);
  return true;
}

}  // namespace archsys
