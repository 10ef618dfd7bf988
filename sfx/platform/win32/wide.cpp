// UTF-8 inside, UTF-16 at the system's calls, and full paths that are not
// bound by the classic 259-character limit.
#include "sfx/platform/platform.h"
#include "sfx/platform/win32/win32_layer.h"

int ToWide(const char* text, wchar_t* out, int size) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, out, size);
  out[n > 0 ? n - 1 : 0] = 0;
  return n > 0 ? n - 1 : 0;
}

int FromWide(const wchar_t* text, char* out, int size) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, nullptr, nullptr);
  out[n > 0 ? n - 1 : 0] = 0;
  return n > 0 ? n - 1 : 0;
}

int CopyWide(wchar_t* to, const wchar_t* from) {
  int n = 0;
  while ((to[n] = from[n]) != 0) n++;
  return n;
}

const wchar_t* PathW(const char* name, wchar_t* out) {
  wchar_t joined[kWideSize];
  int n = 0;
  if (!IsPathSeparator(name[0]) && !(name[0] != 0 && name[1] == ':')) {
    n = CopyWide(joined, Win.Folder);
    if (n > 0 && joined[n - 1] != '\\') joined[n++] = '\\';
  }
  out[0] = 0;
  if (MultiByteToWideChar(CP_UTF8, 0, name, -1, joined + n, kWideSize - n) == 0) return out;
  // Full and in the system's own form: '\' only, "." and ".." resolved.
  wchar_t* full = out + 8;
  DWORD length = GetFullPathNameW(joined, kWideSize - 8, full, nullptr);
  if (length == 0 || length >= DWORD(kWideSize - 8)) return out;
  if (length < MAX_PATH - 12 || full[2] == '?') return full;
  if (full[0] == '\\' && full[1] == '\\') {
    // \\server\share\... becomes \\?\UNC\server\share\...
    full -= 6;
    for (int i = 0; i < 7; i++) full[i] = L"\\\\?\\UNC"[i];
    return full;
  }
  full -= 4;
  for (int i = 0; i < 4; i++) full[i] = L"\\\\?\\"[i];
  return full;
}
