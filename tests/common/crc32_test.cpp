// CRC32Update is the standard reflected CRC-32 without the complement
// inside, gives the same result however the data is split and wherever it
// lies in memory (runs of 256 bytes and more take the folding path where the
// processor has it, shorter ones the tables), and BuildCRCTable fills the
// plain table the cipher uses.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "lib/common/crc32.h"

namespace {

uint32_t BitwiseCrc(uint32_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    crc ^= p[i];
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return crc;
}

uint32_t Crc(const void* p, size_t n) { return ~CRC32Update(0xFFFFFFFFu, p, n); }

TEST(Crc32, KnownValues) {
  struct Case {
    const char* text;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case& c : cases) EXPECT_EQ(Crc(c.text, strlen(c.text)), c.crc) << c.text;
}

TEST(Crc32, NoComplementInside) {
  // Starting from 0 over zero bytes stays 0: nothing is complemented inside.
  uint8_t zeros[337] = {};
  EXPECT_EQ(CRC32Update(0, zeros, 37), 0u);
  EXPECT_EQ(CRC32Update(0, zeros, sizeof zeros), 0u);
  EXPECT_EQ(CRC32Update(0x12345678u, zeros, 0), 0x12345678u);
}

TEST(Crc32, MatchesBitwiseForEveryAlignmentLengthAndSplit) {
  std::mt19937 rng(20240611);
  std::vector<uint8_t> data(4096 + 16);
  for (auto& b : data) b = uint8_t(rng());
  for (size_t offset = 0; offset < 16; offset++) {
    for (size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 255, 256, 257, 271, 319, 320, 335, 1000, 4096}) {
      const uint8_t* p = data.data() + offset;
      uint32_t want = BitwiseCrc(0xFFFFFFFFu, p, length);
      ASSERT_EQ(CRC32Update(0xFFFFFFFFu, p, length), want) << offset << " " << length;
      size_t cut = length / 3;
      uint32_t split = CRC32Update(CRC32Update(0xFFFFFFFFu, p, cut), p + cut, length - cut);
      ASSERT_EQ(split, want) << offset << " " << length;
    }
  }
}

TEST(Crc32, BuildCRCTableFillsThePlainTable) {
  memset(CRCTable, 0, sizeof CRCTable);
  BuildCRCTable();
  EXPECT_EQ(CRCTable[0], 0u);
  EXPECT_EQ(CRCTable[1], 0x77073096u);
  EXPECT_EQ(CRCTable[128], 0xEDB88320u);
  for (uint32_t b = 0; b < 256; b++) {
    uint8_t byte = uint8_t(b);
    ASSERT_EQ(CRCTable[b], BitwiseCrc(0, &byte, 1)) << b;
  }
}

}  // namespace
