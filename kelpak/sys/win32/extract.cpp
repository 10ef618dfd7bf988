// The Windows side of extraction: names below the destination by the wide
// calls.  No folder on the way may be a reparse point (a link or a
// junction could lead anywhere), and every new file is asked, through its
// own handle, where it really is: one that did not land below the
// destination (a folder swapped for a junction between the look and the
// creation) is deleted again.  Windows makes no links here.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwchar>

#include "kelpak/sys/archsys.h"
#include "kelpak/sys/win32/text.h"

namespace archsys {

bool NamesAreBytes() { return false; }
bool NamesFollowWindowsRules() { return true; }
bool CanMakeLinks() { return false; }

// path is what every name below the destination is appended to; final is what CreateOutput
// compares each new file's final path with, so an empty final makes every file fail that
// comparison.
struct Destination::Held {
  std::wstring path;   // as given, made absolute, with '\' at its end
  std::wstring final;  // where it really is, without '\' at its end
};

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The path the system has for an open file or folder, or empty.
std::wstring FinalPath(HANDLE h) {
  // When the buffer is too small the call returns the length it needs, so n of 32768 or more, like
  // 0, yields the empty result.
  wchar_t buf[32768];
  const DWORD n = GetFinalPathNameByHandleW(h, buf, 32768, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= 32768) return L"";
  std::wstring out(buf, n);
  while (!out.empty() && out.back() == L'\\') out.pop_back();
  return out;
}

// The folders on the way to name (its parents) hold no reparse point.
bool NoReparsePointOnTheWay(const std::wstring& base, const std::string& name, std::string& error) {
  // Only the parts before each '/' are tested: for "a/b/c" those are "a" and "a/b", and the leaf
  // is left to the caller. A part that does not exist yet passes.
  size_t slash = name.find('/');
  while (slash != std::string::npos) {
    const DWORD a = GetFileAttributesW((base + Widen(name.substr(0, slash))).c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
      error = "a link or junction on the way";
      return false;
    }
    slash = name.find('/', slash + 1);
  }
  return true;
}

void SetLastErrorText(std::string& error) { error = LastError(); }

// A long name cut for the file's own name beside it, at a character's
// start: a component holds 255 characters.
std::string Shortened(const std::string& leaf) {
  // Example: a 300-byte leaf is cut to 200 bytes, or to fewer when byte 200 is a UTF-8
  // continuation byte (10xxxxxx), so the cut falls on a character's first byte. With ".",
  // ".kelpak-" and six hex digits, the temporary name stays at most 215 bytes.
  size_t n = std::min<size_t>(leaf.size(), 200);
  while (n > 0 && n < leaf.size() && (uint8_t(leaf[n]) & 0xC0) == 0x80) --n;
  return leaf.substr(0, n);
}

}  // namespace

Destination::Destination() : held_(new Held) {}
Destination::~Destination() { delete held_; }

bool Destination::Open(const std::string& path, std::string& error) {
  std::string made;
  size_t at = 0;
  std::string given = path;
  // Backslashes become '/' first so that one split serves both separators.
  for (char& c : given)
    if (c == '\\') c = '/';
  // Each prefix is made in turn: for "C:/out/x" that is "C:" (skipped), "C:/out", then "C:/out/x".
  // MakeFolder's result is not checked; a folder that could not be made shows up when it is opened
  // below.
  while (at <= given.size()) {
    const size_t slash = std::min(given.find('/', at), given.size());
    made = given.substr(0, slash);
    // "C:" and "" name no folder to make.
    if (!made.empty() && made.back() != ':') MakeFolder(made);
    at = slash + 1;
  }
  const std::wstring wide = Widen(given);
  // The first call returns the size the buffer needs, with the terminating null. The second
  // returns the length without it, which the resize keeps.
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(n, L'\0');
  n = n ? GetFullPathNameW(wide.c_str(), n, full.data(), nullptr) : 0;
  full.resize(n);
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened. The handle serves only to ask where the
  // destination really is.
  HANDLE h = CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
  if (n == 0 || h == INVALID_HANDLE_VALUE) {
    SetLastErrorText(error);
    return false;
  }
  held_->final = FinalPath(h);
  CloseHandle(h);
  // With a trailing backslash, every name can be appended by plain concatenation.
  if (full.back() != L'\\') full += L'\\';
  held_->path = full;
  return true;
}

bool Destination::Look(const std::string& name, FileInfo& info, std::string& error) {
  info = {};
  // Only the parents are checked; a reparse point at the name itself is reported as Kind::Link
  // below instead of failing.
  if (!NoReparsePointOnTheWay(held_->path, name, error)) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW((held_->path + Widen(name)).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD code = GetLastError();
    // A name that is not there is no error: info stays reset and the call succeeds.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    SetLastErrorText(error);
    return false;
  }
  const DWORD a = data.dwFileAttributes;
  info.kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? Kind::Link : (a & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Directory : Kind::File;
  info.size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  const int64_t t = int64_t(uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime);
  // FILETIME counts 100-nanosecond ticks since 1601. The constant is the gap to the Unix epoch in
  // ticks (kEpochIn100ns in files.cpp), and the division turns ticks into whole seconds.
  info.modified = (t - 116444736000000000LL) / 10000000;
  info.attributes = a & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive);
  return true;
}

bool Destination::MakeFolders(const std::string& name, std::string& error) {
  size_t at = 0;
  for (;;) {
    // Each turn takes one more component; the last turn takes the whole name and then returns.
    const size_t slash = std::min(name.find('/', at), name.size());
    const std::wstring folder = held_->path + Widen(name.substr(0, slash));
    const DWORD a = GetFileAttributesW(folder.c_str());
    // A reparse point is refused even as the last folder, because a file made below it could land
    // anywhere.
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
      error = "a link or junction on the way";
      return false;
    }
    // ERROR_ALREADY_EXISTS is accepted: something made the folder between the look and the create.
    if (a == INVALID_FILE_ATTRIBUTES && !CreateDirectoryW(folder.c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      SetLastErrorText(error);
      return false;
    }
    // After a successful create, a is still INVALID_FILE_ATTRIBUTES, so this only rejects a file
    // that already stood in the folder's place.
    if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) {
      error = "a file is there";
      return false;
    }
    if (slash == name.size()) return true;
    at = slash + 1;
  }
}

bool Destination::CreateOutput(const std::string& name, OutputFile& out, std::string& error) {
  // Dropping first removes any temporary that an earlier CreateOutput left in out.
  out.Drop();
  const size_t slash = name.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  if (!folder.empty() && !MakeFolders(folder, error)) return false;
  // This runs after MakeFolders, so every folder along the name is tested again, whether it was
  // just made or already there.
  if (!NoReparsePointOnTheWay(held_->path, name, error)) return false;
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tag[16];
    // The tag mixes the process id, the tick count and a counter shared by all calls, masked to 24
    // bits and printed as six hex digits. CREATE_NEW never opens an existing file, so a taken name
    // only costs one of the 100 attempts.
    snprintf(tag, sizeof tag, "%06lx", (GetCurrentProcessId() * 7919ul + GetTickCount() + ++counter * 104729ul) & 0xFFFFFF);
    const std::string temp = "." + Shortened(leaf) + ".kelpak-" + tag;
    const std::wstring full = held_->path + Widen(folder.empty() ? temp : folder + "/" + temp);
    // DELETE access is requested so that the file can be marked for deletion through this handle
    // if it lands in the wrong place.
    HANDLE h = CreateFileW(full.c_str(), GENERIC_WRITE | DELETE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      SetLastErrorText(error);
      return false;
    }
    // Where the file really landed: below the destination, or nowhere.
    const std::wstring there = FinalPath(h);
    const std::wstring& here = held_->final;
    // The final path must begin with the destination's, compared without case, and continue with
    // '\'. For D:\out, D:\out\a passes while D:\out2\a and D:\out itself fail. A handle that is
    // not on disk fails too.
    if (GetFileType(h) != FILE_TYPE_DISK || here.empty() || there.size() <= here.size() ||
        _wcsnicmp(there.c_str(), here.c_str(), here.size()) != 0 || there[here.size()] != L'\\') {
      // Deleting through the handle removes the very file that was opened, not whatever the name
      // leads to by now.
      FILE_DISPOSITION_INFO gone = {TRUE};
      SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
      CloseHandle(h);
      error = "it would land outside the destination";
      return false;
    }
    // The name is kept in pieces so that Keep and Drop can rebuild both the temporary path and the
    // final path below the destination.
    out.handle_ = intptr_t(h);
    out.owner_ = this;
    out.folder_ = folder;
    out.leaf_ = leaf;
    out.temp_ = temp;
    return true;
  }
  error = "no free name for the file";
  return false;
}

bool Destination::MakeLink(const std::string&, const std::string&, bool, std::string& error) {
  error = "links are not made on Windows";
  return false;
}

bool OutputFile::Write(const uint8_t* data, size_t size) {
  while (size > 0) {
    DWORD done = 0;
    // WriteFile takes a DWORD count, so at most 1 GiB goes per call. A call that writes nothing
    // ends the loop as a failure instead of repeating forever.
    const DWORD chunk = DWORD(size < (1u << 30) ? size : (1u << 30));
    if (!WriteFile(HANDLE(handle_), data, chunk, &done, nullptr) || done == 0) return false;
    data += done;
    size -= done;
  }
  return true;
}

bool OutputFile::Keep(int64_t modified, uint32_t attributes, uint32_t, bool replace, std::string& error) {
  HANDLE h = HANDLE(handle_);
  // Whole seconds back to FILETIME ticks: modified 0 gives exactly the epoch constant.
  const uint64_t v = uint64_t(modified * 10000000 + 116444736000000000LL);
  const FILETIME ft{DWORD(v), DWORD(v >> 32)};
  // The time is set through the handle before it closes. Last-access and last-write get it;
  // creation time is left alone.
  const bool timed = ::SetFileTime(h, nullptr, &ft, &ft);
  CloseHandle(h);
  // -1 marks the handle closed, so the Drop below does not close it a second time.
  handle_ = -1;
  const std::wstring& base = owner_->held_->path;
  const std::wstring from = base + Widen(folder_.empty() ? temp_ : folder_ + "/" + temp_);
  const std::wstring to = base + Widen(folder_.empty() ? leaf_ : folder_ + "/" + leaf_);
  if (replace) {
    // A read-only file is replaced too.
    const DWORD a = GetFileAttributesW(to.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(to.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY));
  }
  // A failed time set abandons the file too: Drop deletes the temporary and the target keeps what
  // it had.
  if (!timed || !MoveFileExW(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
    SetLastErrorText(error);
    Drop();
    return false;
  }
  // With temp_ cleared, a later Drop leaves the renamed file alone.
  temp_.clear();
  const DWORD kept = attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive);
  // Attributes go on the final name after the move. An empty set is written as
  // FILE_ATTRIBUTE_NORMAL, and the directory bit is never passed on.
  SetFileAttributesW(to.c_str(), kept ? kept : FILE_ATTRIBUTE_NORMAL);
  return true;
}

void OutputFile::Drop() {
  // Each step is skipped once done, so a second Drop does nothing more.
  if (handle_ != -1) CloseHandle(HANDLE(handle_));
  handle_ = -1;
  if (owner_ && !temp_.empty())
    DeleteFileW((owner_->held_->path + Widen(folder_.empty() ? temp_ : folder_ + "/" + temp_)).c_str());
  temp_.clear();
}

}  // namespace archsys
