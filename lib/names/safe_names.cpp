// The names Windows treats as something other than a plain file: devices
// (whatever folder and extension they stand with), streams after a colon,
// and trailing dots and blanks, which path parsing silently removes.
#include "lib/names/safe_names.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// The devices are reserved in every folder and with any extension: "NUL",
// "nul.txt" and "a\Con .log" all reach a device.  COM and LPT take a digit
// or one of the superscript digits 1, 2 and 3, in code page 1252 (names in
// an archive) or in UTF-8 (names on the module's side).
constexpr const char* kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};

bool SameAscii(const char* a, int length, const char* word) {
  int i = 0;
  for (; i < length && word[i]; ++i)
    if (UpperAscii(a[i]) != word[i]) return false;
  return i == length && !word[i];
}

bool IsDeviceName(const char* name, int length) {
  int base = 0;
  while (base < length && name[base] != '.') ++base;
  while (base > 0 && name[base - 1] == ' ') --base;
  for (const char* device : kDevices)
    if (SameAscii(name, base, device)) return true;
  if (base < 4 || !(SameAscii(name, 3, "COM") || SameAscii(name, 3, "LPT"))) return false;
  const unsigned char* digit = reinterpret_cast<const unsigned char*>(name + 3);
  bool oneCharacter = base == 4 || (base == 5 && digit[0] == 0xC2 && digit++);
  if (!oneCharacter) return false;
  return (base == 4 && *digit >= '0' && *digit <= '9') || *digit == 0xB9 || *digit == 0xB2 || *digit == 0xB3;
}

bool IsPlainComponent(const char* name, int length) {
  if (length == 0) return true;  // doubled separator
  if (length == 1 && name[0] == '.') return true;
  if (length == 2 && name[0] == '.' && name[1] == '.') return true;
  for (int i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 32) return false;
    switch (c) {
      case '<': case '>': case ':': case '"': case '|': case '?': case '*':
        return false;
    }
  }
  if (name[length - 1] == '.' || name[length - 1] == ' ') return false;
  return !IsDeviceName(name, length);
}

}  // namespace

int IsPlainPath(const char* path) {
  const char* p = path;
  if (IsSeparator(p[0]) && IsSeparator(p[1]) && (p[2] == '.' || p[2] == '?') && IsSeparator(p[3])) {
    if (p[2] == '.') return 0;  // "\\.\": the device name space
    p += 4;                     // "\\?\": a long path follows
  }
  if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') p += 2;
  for (;;) {
    int length = 0;
    while (p[length] && !IsSeparator(p[length])) ++length;
    if (!IsPlainComponent(p, length)) return 0;
    if (!p[length]) return 1;
    p += length + 1;
  }
}
