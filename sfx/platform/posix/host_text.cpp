/*
 * Checks UTF-8 strictly and makes two bounded copies of system text. ShowableText keeps each
 * sequence that Utf8SequenceLength accepts and escapes every other byte. Utf8ToAnsi decodes with
 * its own looser check and maps each character through UnicodeToCp1252.
 */
#include "sfx/platform/posix/host_text.h"

#include <cstdint>

#include "lib/names/codepages.h"

int Utf8SequenceLength(const unsigned char* p) {
  if (p[0] < 0x80) return 1;
  int count;
  uint32_t v;
  uint32_t least;
  if ((p[0] & 0xE0) == 0xC0) {
    count = 2, v = p[0] & 0x1Fu, least = 0x80;
  } else if ((p[0] & 0xF0) == 0xE0) {
    count = 3, v = p[0] & 0x0Fu, least = 0x800;
  } else if ((p[0] & 0xF8) == 0xF0) {
    count = 4, v = p[0] & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  for (int i = 1; i < count; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;  // also stops at the terminator
    v = v << 6 | (p[i] & 0x3Fu);
  }
  // Rejects over-long forms, values past U+10FFFF and surrogates; for example C0 80 decodes to 0,
  // below least 0x80, so the result is 0.
  if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  return count;
}

int ShowableText(const char* text, char* out, int size) {
  static const char kHex[] = "0123456789ABCDEF";
  int n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    int count = Utf8SequenceLength(p);
    if (count > 0) {
      // Stops before a character that would not fit with the terminator, so the text is never cut
      // inside a sequence.
      if (n + count > size - 1) break;
      for (int i = 0; i < count; i++) out[n++] = char(p[i]);
      p += count;
    } else {
      // An escape takes four bytes: a lone 0xE9 becomes "\xE9".
      if (n + 4 > size - 1) break;
      out[n++] = '\\';
      out[n++] = 'x';
      out[n++] = kHex[*p >> 4];
      out[n++] = kHex[*p & 15];
      p++;
    }
  }
  out[n] = 0;
  return n;
}

int Utf8ToAnsi(const char* text, char* out, int size) {
  int n = 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  while (*p != 0 && n < size - 1) {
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
    // A two-byte C1 81 decodes to 0x41, below 0x80, so it becomes '_' whatever the table gives.
    if (count > 1 && u < 0x80) b = -1;  // an over-long form
    out[n++] = b < 0 ? '_' : char(b);
    p += count > 0 ? count : 1;
  }
  out[n] = 0;
  return n;
}
