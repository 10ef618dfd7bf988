// Direct lookup tables on the first kFastBits of the stream.
#include "lib/decode/decoder20_state.h"

// A look-ahead's code length L is the one whose range [codeStart[L],
// codeStart[L + 1]) holds it.  For L up to kFastBits the limits that bound
// those ranges are multiples of 2^(16 - kFastBits) (or capped at 0xFFFF,
// above every masked look-ahead), so every look-ahead that shares its first
// kFastBits bits has the same length and, since the start of each length
// is a multiple of that length's code unit, the same symbol.  Look-aheads
// past those ranges have longer codes and get entry 0.
void BuildFastTable(const HuffmanTable& table, FastTable& fast) {
  constexpr uint32_t shift = 16 - kFastBits;
  static_assert(kMainSymbols < 512 && kFastBits <= 12, "an entry holds a 9-bit symbol and a 4-bit length");
  uint32_t p = 0;
  for (uint32_t L = 1; L <= kFastBits; L++) {
    uint32_t start = table.codeStart[L];
    uint32_t end = table.codeStart[L + 1];
    if (start >= end) continue;
    uint32_t last = (end + (1u << shift) - 1) >> shift;  // a capped end of 0xFFFF covers all the rest
    for (p = start >> shift; p < last; p++) {
      uint32_t index = (((p << shift) - start) >> (16 - L)) + table.firstIndex[L];
      if (index >= table.symbolCount) index = 0;
      fast.entry[p] = (uint16_t)(table.symbols[index] | L << 9);
    }
  }
  // p is the first prefix past the short codes (the ranges are consecutive).
  for (; p < (1u << kFastBits); p++) fast.entry[p] = 0;
}
