// Code page 437 (archive text) to and from 1252, the text the cipher's
// passwords are typed in (and the in-memory layer's system text), and
// upper-casing in 1252.
//
// Both conversion tables are derived at compile time from the code points of
// the two code pages: a byte maps to the byte of the other page that has the
// same character.  A character the other page lacks (box drawing and Greek
// letters of 437; the typographic quotes, the euro sign, accented capitals
// of 1252 that 437 does not have) becomes '_', which is safe in names.
#include "sfx/platform/platform.h"
#include "lib/names/codepages.h"

namespace {

struct ByteMap {
  uint8_t to[256];
};

constexpr ByteMap MakeMap(bool oemToAnsi) {
  ByteMap m{};
  for (int b = 0; b < 256; b++) {
    uint32_t u = oemToAnsi ? Cp437ToUnicode(uint8_t(b)) : Cp1252ToUnicode(uint8_t(b));
    int found = -1;
    if (oemToAnsi) {
      found = UnicodeToCp1252(u);
    } else if (u < 0x80) {
      found = int(u);
    } else {
      for (int o = 0x80; o < 256; o++)
        if (Cp437ToUnicode(uint8_t(o)) == u) found = o;
    }
    m.to[b] = uint8_t(found < 0 ? '_' : found);
  }
  return m;
}

constexpr ByteMap kOemToAnsi = MakeMap(true);
constexpr ByteMap kAnsiToOem = MakeMap(false);
static_assert(kOemToAnsi.to[0x82] == 0xE9 && kAnsiToOem.to[0xE9] == 0x82);  // é
static_assert(kOemToAnsi.to[0xC4] == '_' && kAnsiToOem.to[0x80] == '_');   // box line, euro

}  // namespace

void PlatOemToAnsi(char* text, uint32_t length) {
  for (uint32_t i = 0; i < length; i++) text[i] = char(kOemToAnsi.to[uint8_t(text[i])]);
}

void PlatAnsiToOem(char* text, uint32_t length) {
  for (uint32_t i = 0; i < length; i++) text[i] = char(kAnsiToOem.to[uint8_t(text[i])]);
}

char PlatCharUpper(char c) {
  uint8_t b = uint8_t(c);
  if (b >= 'a' && b <= 'z') return char(b - 0x20);
  if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return char(b - 0x20);  // à..þ except ÷
  switch (b) {
    case 0x9A: return char(0x8A);  // š
    case 0x9C: return char(0x8C);  // œ
    case 0x9E: return char(0x8E);  // ž
    case 0xFF: return char(0x9F);  // ÿ
    default: return c;
  }
}
