/*
 * Maps names between the module's code page 1252 form and the host's UTF-8 form. ToHostPath turns
 * '\' into '/' and encodes every byte. FromHostPath decodes each well-formed sequence, turns '/'
 * into '\' and maps the rest back to 1252. Both return -1 rather than a cut name when the result
 * does not fit.
 */
#include "platform/posix/paths.h"

#include <cstdint>

#include "platform/posix/codepages.h"

int ToHostPath(const char* name, char* out, int size) {
  int n = 0;
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(name); *p != 0; p++) {
    uint32_t u = *p == '\\' ? uint32_t('/') : Cp1252ToUnicode(*p);
    uint8_t bytes[3];
    int count;
    if (u < 0x80) {
      bytes[0] = uint8_t(u);
      count = 1;
    } else if (u < 0x800) {
      bytes[0] = uint8_t(0xC0 | u >> 6);
      bytes[1] = uint8_t(0x80 | (u & 0x3F));
      count = 2;
    } else {
      bytes[0] = uint8_t(0xE0 | u >> 12);
      bytes[1] = uint8_t(0x80 | ((u >> 6) & 0x3F));
      bytes[2] = uint8_t(0x80 | (u & 0x3F));
      count = 3;
    }
    // The >= keeps room for the terminator: size 4 takes at most 3 bytes.
    if (n + count >= size) return -1;
    for (int i = 0; i < count; i++) out[n++] = char(bytes[i]);
  }
  if (n >= size) return -1;
  out[n] = 0;
  return n;
}

namespace {

// Decodes one UTF-8 sequence at p; returns its length and the code point, or
// 0 when the bytes there are not a well-formed sequence.
int DecodeUtf8(const uint8_t* p, uint32_t* u) {
  if (p[0] < 0x80) {
    *u = p[0];
    return 1;
  }
  int count;
  uint32_t v;
  uint32_t least;
  if ((p[0] & 0xE0) == 0xC0) {
    count = 2, v = p[0] & 0x1F, least = 0x80;
  } else if ((p[0] & 0xF0) == 0xE0) {
    count = 3, v = p[0] & 0x0F, least = 0x800;
  } else if ((p[0] & 0xF8) == 0xF0) {
    count = 4, v = p[0] & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  for (int i = 1; i < count; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;  // also stops at the terminator
    v = v << 6 | (p[i] & 0x3F);
  }
  // Rejects over-long forms (E0 80 80 gives 0, below 0x800), values past 0x10FFFF and surrogates.
  if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *u = v;
  return count;
}

}  // namespace

int FromHostPath(const char* host, char* out, int size) {
  int n = 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(host);
  while (*p != 0) {
    uint32_t u = 0;
    int used = DecodeUtf8(p, &u);
    int b = '_';
    // An undecodable byte is passed over alone and gives one '_'.
    if (used == 0) {
      used = 1;
    } else if (u == '/') {
      b = '\\';
    } else {
      int mapped = UnicodeToCp1252(u);
      if (mapped >= 0) b = mapped;
    }
    p += used;
    if (n + 1 >= size) return -1;
    out[n++] = char(b);
  }
  // Covers an empty host name with no room for the terminator.
  if (size <= 0) return -1;
  out[n] = 0;
  return n;
}
