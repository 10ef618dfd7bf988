// Canonical tables decode by the running limits, quirks included: the
// look-ahead's bit 0 is cleared and the limits are capped at 0xFFFF, an
// index past the alphabet gives symbols[0], an index past the coded
// symbols gives whatever an earlier build left in that slot, and a table
// without codes takes every code as 15 bits.  The continuing refill keeps
// the stream's bits where they were.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "lib/decode/decoder20_state.h"

namespace {

struct BitsFixture {
  std::unique_ptr<Decoder20> d{new Decoder20()};
  HuffmanTable& t = d->mainTable;

  // Puts bytes at the start of the buffer and the read position at 0.
  void Load(std::vector<uint8_t> bytes) {
    memset(d->inBuf, 0, sizeof d->inBuf);
    memcpy(d->inBuf, bytes.data(), bytes.size());
    d->inPos = 0;
    d->bitPos = 0;
  }
  uint32_t Position() const { return d->inPos * 8 + d->bitPos; }
};

TEST(HuffmanTable, LengthsOneTwoTwo) {
  BitsFixture f;
  const uint8_t lengths[3] = {1, 2, 2};
  BuildHuffmanTable(lengths, f.t, 3);
  EXPECT_EQ(f.t.codeStart[1], 0u);
  EXPECT_EQ(f.t.codeStart[2], 32768u);
  for (int L = 3; L <= 16; L++) EXPECT_EQ(f.t.codeStart[L], 65535u) << "L " << L;
  EXPECT_EQ(f.t.firstIndex[1], 0u);
  EXPECT_EQ(f.t.firstIndex[2], 1u);
  // Bits 0 | 10 | 11: symbols 0, 1, 2 of one, two and two bits.
  f.Load({0b01011000});
  EXPECT_EQ(DecodeSymbol(*f.d, f.t), 0u);
  EXPECT_EQ(f.Position(), 1u);
  EXPECT_EQ(DecodeSymbol(*f.d, f.t), 1u);
  EXPECT_EQ(f.Position(), 3u);
  EXPECT_EQ(DecodeSymbol(*f.d, f.t), 2u);
  EXPECT_EQ(f.Position(), 5u);
}

TEST(HuffmanTable, LengthsOneOneCapTheLimit) {
  BitsFixture f;
  const uint8_t lengths[2] = {1, 1};
  BuildHuffmanTable(lengths, f.t, 2);
  EXPECT_EQ(f.t.codeStart[2], 65535u);  // 65536 capped
  // 1 | 0 | then all ones: the top bit alone selects, one bit each time.
  f.Load({0b10111111, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(DecodeSymbol(*f.d, f.t), 1u);
  EXPECT_EQ(DecodeSymbol(*f.d, f.t), 0u);
  EXPECT_EQ(DecodeSymbol(*f.d, f.t), 1u);
  EXPECT_EQ(f.Position(), 3u);
}

TEST(HuffmanTable, AllOnesLookAheadIsTheLastCodeOfAShortCompleteCode) {
  BitsFixture f;
  // Complete: 1/2 + 1/4 + ... + 1/128 + 2/256.
  const uint8_t lengths[9] = {1, 2, 3, 4, 5, 6, 7, 8, 8};
  BuildHuffmanTable(lengths, f.t, 9);
  EXPECT_EQ(f.t.codeStart[9], 65535u);
  f.Load({0xFF, 0xFF, 0xFF});  // look-ahead 0xFFFF, masked to 0xFFFE
  EXPECT_EQ(DecodeSymbol(*f.d, f.t), 8u);
  EXPECT_EQ(f.Position(), 8u);
}

TEST(HuffmanTable, EqualLengthsInSymbolOrderAndZeroLengthsLeftOut) {
  BitsFixture f;
  const uint8_t lengths[6] = {3, 0, 2, 3, 0, 1};
  BuildHuffmanTable(lengths, f.t, 6);
  // Length 1: symbol 5; length 2: symbol 2; length 3: symbols 0 then 3.
  EXPECT_EQ(f.t.symbols[0], 5u);
  EXPECT_EQ(f.t.symbols[1], 2u);
  EXPECT_EQ(f.t.symbols[2], 0u);
  EXPECT_EQ(f.t.symbols[3], 3u);
  // Codes 0, 10, 110, 111.
  f.Load({0b01011011, 0b10000000});
  for (uint32_t expected : {5u, 2u, 0u, 3u}) EXPECT_EQ(DecodeSymbol(*f.d, f.t), expected);
  EXPECT_EQ(f.Position(), 9u);
}

// Codes that no symbol owns still decode, without any error.
TEST(HuffmanTable, UnownedCodes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> lengths;
    std::vector<uint8_t> rebuild;  // a second build of the same table, or empty
    uint8_t firstByte;
    uint32_t symbol;
    uint32_t bits;
  };
  const Case cases[] = {
      // Lengths 2, 2 own 00 and 01; 1... is past every length: 15 bits, and
      // the index ((0x8000 - 32768) >> 1) + 2 = 2 is past the alphabet.
      {"incomplete, index past the alphabet", {2, 2}, {}, 0x80, 0, 15},
      // After lengths 1, 2, 2 the slots hold 0, 1, 2; lengths 2, 2, 0 write
      // only slots 0 and 1, and 1... indexes the stale slot 2.
      {"incomplete, stale slot", {1, 2, 2}, {2, 2, 0}, 0x80, 2, 15},
      {"incomplete, index past the alphabet after a rebuild", {1, 2, 2}, {2, 2, 0}, 0x81, 0, 15},
      // Three codes of length 1: the limit is capped, everything is 1 bit.
      {"over-full, first bit 0", {1, 1, 1}, {}, 0x7F, 0, 1},
      {"over-full, first bit 1", {1, 1, 1}, {}, 0x80, 1, 1},
      // Nothing coded: every look-ahead is 15 bits and gives symbols[0].
      {"no codes", {0, 0, 0}, {}, 0x5A, 0, 15},
  };
  for (const Case& c : cases) {
    BitsFixture f;
    BuildHuffmanTable(c.lengths.data(), f.t, (uint32_t)c.lengths.size());
    if (!c.rebuild.empty()) BuildHuffmanTable(c.rebuild.data(), f.t, (uint32_t)c.rebuild.size());
    f.Load({c.firstByte, 0x00, 0x00});
    EXPECT_EQ(DecodeSymbol(*f.d, f.t), c.symbol) << c.what;
    EXPECT_EQ(f.Position(), c.bits) << c.what;
  }
}

TEST(HuffmanTable, TableWithoutCodesGivesTheStaleFirstSlot) {
  BitsFixture f;
  const uint8_t before[4] = {0, 0, 1, 1};  // slot 0 holds symbol 2
  const uint8_t none[4] = {0, 0, 0, 0};
  BuildHuffmanTable(before, f.t, 4);
  BuildHuffmanTable(none, f.t, 4);
  f.Load({0x12, 0x34, 0x56});
  EXPECT_EQ(DecodeSymbol(*f.d, f.t), 2u);
  EXPECT_EQ(f.Position(), 15u);
}

TEST(HuffmanTable, FastLookupAgreesWithTheLimitsForEveryLookAhead) {
  // Complete, incomplete, over-full and empty sets, with long codes.
  std::vector<std::vector<uint8_t>> sets = {
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15},
      {3, 3, 3, 12, 12, 13},
      {1, 1, 1, 2, 15},
      {0, 0, 0},
      {11, 11, 11, 11, 10, 10, 10, 9, 9, 2, 2, 2},
  };
  for (const auto& lengths : sets) {
    HuffmanTable t = {};
    FastTable fast;
    BuildHuffmanTable(lengths.data(), t, (uint32_t)lengths.size());
    BuildFastTable(t, fast);
    uint32_t direct = 0;
    for (uint32_t x = 0; x < 65536; x++) {
      uint32_t length;
      uint32_t symbol = DecodeLookahead(t, x, length);
      uint16_t e = fast.entry[x >> (16 - kFastBits)];
      if (e == 0) {
        ASSERT_GT(length, kFastBits) << "look-ahead " << x;
        continue;
      }
      direct++;
      ASSERT_EQ(e & 511u, symbol) << "look-ahead " << x;
      ASSERT_EQ(e >> 9, length) << "look-ahead " << x;
    }
    if (lengths[0] != 0) {
      EXPECT_GT(direct, 0u);  // sets with short codes use the lookup
    }
  }
}

uint32_t ReadNothing(void*, uint8_t*, uint32_t) { return 0; }
uint32_t ReadPattern(void*, uint8_t* buffer, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) buffer[i] = (uint8_t)(i * 7 + 1);
  return count;
}

TEST(BitInput, ContinuingRefillKeepsTheBitsInPlace) {
  for (bool exhausted : {false, true}) {
    std::unique_ptr<Decoder20> d(new Decoder20());
    for (uint32_t i = 0; i < kInBufSize; i++) d->inBuf[i] = (uint8_t)(i * 13 + 5);
    d->io.readPacked = exhausted ? ReadNothing : ReadPattern;
    d->inPos = 8163;
    d->bitPos = 5;
    uint32_t before = PeekBits16(*d);
    RefillInput(*d, 0);
    EXPECT_EQ(d->inPos, 3u);
    EXPECT_EQ(d->bitPos, 5u);
    EXPECT_EQ(PeekBits16(*d), before);
    // At the end of the data the buffer's end is the read position, so the
    // end-of-entry check reads nothing.
    EXPECT_EQ(d->inFill, exhausted ? 3 : (int32_t)kInBufSize);
  }
}

TEST(BitInput, GetBitsReadsMostSignificantFirstAcrossBytes) {
  BitsFixture f;
  f.Load({0b10110011, 0b10001111, 0b01010101});
  EXPECT_EQ(GetBits(*f.d, 3), 0b101u);
  EXPECT_EQ(GetBits(*f.d, 7), 0b1001110u);
  EXPECT_EQ(GetBits(*f.d, 12), 0b001111010101u);
  EXPECT_EQ(f.Position(), 22u);
}

}  // namespace
