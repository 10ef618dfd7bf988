// Direct lookup tables on the first kFastBits of the stream.
#include "unpack/decoder20_state.h"

// Every look-ahead whose first kFastBits are p lies in [p << 5, p << 5 | 31].
// Because the limits never decrease, one code length at both ends of that
// range is the length of all of it; when it is at most kFastBits, the
// symbol is the same for the whole range too (the start of each length is
// a multiple of that length's code unit), so the entry can hold it.
void BuildFastTable(const HuffmanTable& table, FastTable& fast) {
  constexpr uint32_t shift = 16 - kFastBits;
  static_assert(kMainSymbols < 512 && kFastBits <= 15, "an entry holds a 9-bit symbol and a 4-bit length");
  for (uint32_t p = 0; p < (1u << kFastBits); p++) {
    uint32_t low = p << shift;
    uint32_t high = low | ((1u << shift) - 1);
    uint32_t lowLength, highLength;
    uint32_t symbol = DecodeLookahead(table, low, lowLength);
    DecodeLookahead(table, high, highLength);
    fast.entry[p] = lowLength == highLength && lowLength <= kFastBits ? (uint16_t)(symbol | lowLength << 9) : 0;
  }
}
