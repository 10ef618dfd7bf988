// Names of files.
#include "sfx/services/names.h"

#include "lib/common/text.h"
#include "sfx/services/services.h"

namespace {

int IsSeparator(char c) { return IsPathSeparator(c); }

// Appends text to a kPathSize buffer, cutting what does not fit.
void AppendBounded(char* path, const char* text) {
  int n = TextLength(path);
  for (const char* p = text; *p != 0 && n < kPathSize - 1; p++) path[n++] = *p;
  path[n] = 0;
}

}  // namespace

int PathExists(const char* name) { return PlatGetAttributes(name) != PLAT_NO_ATTRIBUTES; }

const char* NamePart(const char* path) {
  const char* part = nullptr;
  for (const char* p = path; *p != 0; p++)
    if (IsSeparator(*p)) part = p + 1;
  if (part != nullptr) return part;
  if (path[0] != 0 && path[1] == ':') return path + 2;
  return path;
}

void SetExtension(char* path, const char* ext) {
  char* dot = TextFindLastChar(path, '.');
  if (dot == nullptr) {
    AppendBounded(path, ".");
  } else {
    dot[1] = 0;
  }
  AppendBounded(path, ext);
}

int CompareNamesNoCase(const char* a, const char* b) {
  char x[512];
  char y[512];
  TextCopyBounded(x, a, sizeof x);
  TextCopyBounded(y, b, sizeof y);
  x[sizeof x - 1] = 0;
  y[sizeof y - 1] = 0;
  for (char* p = x; *p != 0; p++) *p = UpperOemChar(*p);
  for (char* p = y; *p != 0; p++) *p = UpperOemChar(*p);
  for (int i = 0;; i++) {
    uint8_t c = uint8_t(x[i]);
    uint8_t d = uint8_t(y[i]);
    if (c != d) return c < d ? -1 : 1;
    if (c == 0) return 0;
  }
}

// Upper case is defined in the system's code page, so an OEM character goes
// there and back.
char UpperOemChar(char c) {
  char one = c;
  PlatOemToAnsi(&one, 1);
  one = PlatCharUpper(one);
  PlatAnsiToOem(&one, 1);
  return one;
}
