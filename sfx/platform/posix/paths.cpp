#include "sfx/platform/posix/paths.h"

#include <cstdint>

#include "lib/names/codepages.h"

namespace {

int CopyBounded(const char* from, char* out, int size) {
  if (size <= 0) return -1;
  int n = 0;
  while (from[n] != 0) {
    if (n + 1 >= size) {
      out[0] = 0;
      return -1;
    }
    out[n] = from[n];
    n++;
  }
  out[n] = 0;
  return n;
}

}  // namespace

int ToHostPath(const char* name, char* out, int size) { return CopyBounded(name, out, size); }

int FromHostPath(const char* host, char* out, int size) { return CopyBounded(host, out, size); }

// Code page 437 straight to UTF-8: every character of the page keeps its
// own form (box lines and Greek letters too).  Done from the end, so that
// the text can grow where it stands.
int PlatOemToSystem(char* text, uint32_t length, uint32_t size) {
  uint32_t total = 0;
  uint32_t fits = 0;  // bytes of the text whose UTF-8 form fits with the terminator
  for (; fits < length; fits++) {
    uint32_t u = Cp437ToUnicode(uint8_t(text[fits]));
    uint32_t need = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    if (total + need + 1 > size) break;
    total += need;
  }
  uint32_t out = total;
  text[out] = 0;
  for (uint32_t i = fits; i-- > 0;) {
    uint32_t u = Cp437ToUnicode(uint8_t(text[i]));
    if (u < 0x80) {
      text[--out] = char(u);
    } else if (u < 0x800) {
      text[--out] = char(0x80 | (u & 0x3F));
      text[--out] = char(0xC0 | u >> 6);
    } else {
      text[--out] = char(0x80 | (u & 0x3F));
      text[--out] = char(0x80 | ((u >> 6) & 0x3F));
      text[--out] = char(0xE0 | u >> 12);
    }
  }
  return int(total);
}
