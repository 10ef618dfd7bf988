// Bit input over the 8 KiB buffer, and canonical Huffman tables.
#include <cstring>
#include "lib/decode/decoder20_state.h"

void RefillInput(Decoder20& d, int first) {
  if (first) {
    uint32_t n = d.io.readPacked(d.io.context, d.inBuf, kInBufSize);
    d.inFill = (int32_t)n;
    d.inPos = 0;
    d.dataEnd = (int32_t)n;
    d.inputExhausted = n == 0;
    return;
  }
  // Keep the last 32 bytes: the reader is at most 31 bytes short of the end.
  memmove(d.inBuf, d.inBuf + kRefillRead, kRefillKeep);
  d.inPos %= kRefillKeep;
  uint32_t n = d.io.readPacked(d.io.context, d.inBuf + kRefillKeep, kRefillRead);
  if (n > 0) {
    d.inFill = (int32_t)(n + kRefillKeep);
    d.dataEnd = d.inFill;
  } else {
    d.inFill = (int32_t)d.inPos;
    d.dataEnd -= (int32_t)kRefillRead;
    d.inputExhausted = 1;
  }
}

uint32_t PeekBits16(const Decoder20& d) {
  uint32_t x = (uint32_t)d.inBuf[d.inPos] << 16 | (uint32_t)d.inBuf[d.inPos + 1] << 8 | d.inBuf[d.inPos + 2];
  return (x >> (8 - d.bitPos)) & 0xFFFF;
}

void SkipBits(Decoder20& d, uint32_t n) {
  d.bitPos += n;
  d.inPos += d.bitPos >> 3;
  d.bitPos &= 7;
}

uint32_t GetBits(Decoder20& d, uint32_t n) {
  uint32_t v = PeekBits16(d) >> (16 - n);
  SkipBits(d, n);
  return v;
}

void BuildHuffmanTable(const uint8_t* lengths, HuffmanTable& table, uint32_t count) {
  uint32_t counter[16] = {};
  for (uint32_t i = 0; i < count; i++) counter[lengths[i] & 15]++;
  counter[0] = 0;
  table.codeStart[1] = 0;
  table.firstIndex[0] = 0;
  uint32_t a = 0;
  for (uint32_t L = 1; L <= 15; L++) {
    a = (a + counter[L]) * 2;
    uint32_t limit = a << (15 - L);  // at most 298 << 15: no overflow
    table.codeStart[L + 1] = limit > 0xFFFF ? 0xFFFF : limit;
    table.firstIndex[L] = table.firstIndex[L - 1] + counter[L - 1];
  }
  uint32_t next[16];
  for (uint32_t L = 0; L < 16; L++) next[L] = table.firstIndex[L];
  for (uint32_t s = 0; s < count; s++) {
    if (lengths[s] == 0) continue;
    table.symbols[next[lengths[s] & 15]++] = (uint16_t)s;
  }
  table.symbolCount = count;
}

uint32_t DecodeLookahead(const HuffmanTable& table, uint32_t x, uint32_t& length) {
  // Bit 0 never reaches the index; clearing it keeps the all-ones code of
  // a complete code below the capped limit 0xFFFF.
  uint32_t m = x & 0xFFFE;
  const uint32_t* start = table.codeStart;
  uint32_t L;
  // The limits never decrease, so a fixed tree of four comparisons finds
  // the smallest L in 1..14 with m < codeStart[L + 1], or 15.
  if (m < start[9]) {
    if (m < start[5]) {
      if (m < start[3]) L = m < start[2] ? 1 : 2;
      else L = m < start[4] ? 3 : 4;
    } else {
      if (m < start[7]) L = m < start[6] ? 5 : 6;
      else L = m < start[8] ? 7 : 8;
    }
  } else {
    if (m < start[13]) {
      if (m < start[11]) L = m < start[10] ? 9 : 10;
      else L = m < start[12] ? 11 : 12;
    } else {
      if (m < start[15]) L = m < start[14] ? 13 : 14;
      else L = 15;
    }
  }
  length = L;
  uint32_t index = ((m - start[L]) >> (16 - L)) + table.firstIndex[L];
  if (index >= table.symbolCount) index = 0;
  return table.symbols[index];
}

uint32_t DecodeSymbol(Decoder20& d, const HuffmanTable& table) {
  uint32_t length;
  uint32_t s = DecodeLookahead(table, PeekBits16(d), length);
  SkipBits(d, length);
  return s;
}
