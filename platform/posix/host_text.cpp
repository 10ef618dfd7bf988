/*
 * Converts shown and typed texts between code page 1252 and UTF-8 one character at a time. Each
 * function stops before an output character that would not fit and always writes the terminator.
 */
#include "platform/posix/host_text.h"

#include <cstdint>

#include "platform/posix/codepages.h"

int AnsiToUtf8(const char* text, char* out, int size) {
  int n = 0;
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p != 0; p++) {
    uint32_t u = Cp1252ToUnicode(*p);
    uint8_t bytes[3];
    int count = 1;
    if (u < 0x80) {
      bytes[0] = uint8_t(u);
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
    // With size 5, four bytes fit: a 3-byte character at n 2 ends the text there.
    if (n + count > size - 1) break;
    for (int i = 0; i < count; i++) out[n++] = char(bytes[i]);
  }
  out[n] = 0;
  return n;
}

int Utf8ToAnsi(const char* text, char* out, int size) {
  int n = 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  while (*p != 0 && n < size - 1) {
    // A stray continuation byte or an invalid lead byte gets count 0, which gives one '_'.
    int count = *p < 0x80 ? 1 : (*p & 0xE0) == 0xC0 ? 2 : (*p & 0xF0) == 0xE0 ? 3 : (*p & 0xF8) == 0xF0 ? 4 : 0;
    uint32_t u = count == 1 ? *p : count == 2 ? (*p & 0x1Fu) : count == 3 ? (*p & 0x0Fu) : (*p & 0x07u);
    for (int i = 1; i < count; i++) {
      if ((p[i] & 0xC0) != 0x80) {
        count = 0;  // also stops at the terminator
        break;
      }
      u = u << 6 | (p[i] & 0x3Fu);
    }
    int b = -1;
    if (count > 0) b = UnicodeToCp1252(u);
    // For example, C1 81 decodes to 0x41 but still becomes '_'.
    if (count > 1 && u < 0x80) b = -1;  // an over-long form
    out[n++] = b < 0 ? '_' : char(b);
    // A broken sequence moves on by one byte only, so each of its bytes gives its own '_'.
    p += count > 0 ? count : 1;
  }
  out[n] = 0;
  return n;
}
