// CRC-32, reflected, polynomial 0xEDB88320, slicing by eight.
//
// Every byte of every entry passes through CRC32Update, so the update
// consumes eight bytes per step with eight 256-entry tables: table k maps a
// byte to its contribution after k further zero bytes.  The tables are
// computed, not stored: as constants they were 8 KiB of the module's file,
// a sixth of it, for what takes a few microseconds to make.  They are made
// on the first update (or by BuildCRCTable), so an update before
// BuildCRCTable is still right; CRCTable itself is the plain table the
// cipher's key schedule reads, rebuilt at the start of every run.
#include "common/crc32.h"

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

struct SliceTables {
  uint32_t t[8][256];
};

constexpr uint32_t CrcOfByte(uint32_t b) {
  uint32_t c = b;
  for (int k = 0; k < 8; k++) c = (c >> 1) ^ (kPolynomial & (0u - (c & 1)));
  return c;
}

static_assert(CrcOfByte(1) == 0x77073096u && CrcOfByte(255) == 0x2D02EF8Du);

SliceTables slice;  // zero until made
bool sliceMade = false;

void MakeSliceTables() {
  for (uint32_t b = 0; b < 256; b++) slice.t[0][b] = CrcOfByte(b);
  for (int k = 1; k < 8; k++)
    for (uint32_t b = 0; b < 256; b++)
      slice.t[k][b] = (slice.t[k - 1][b] >> 8) ^ slice.t[0][slice.t[k - 1][b] & 0xFF];
  sliceMade = true;
}

inline uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint32_t CRCTable[256];

void BuildCRCTable() {
  for (uint32_t b = 0; b < 256; b++) CRCTable[b] = CrcOfByte(b);
  if (!sliceMade) MakeSliceTables();
}

uint32_t CRC32Update(uint32_t crc, const void* data, size_t count) {
  if (!sliceMade) MakeSliceTables();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Byte steps up to an 8-byte boundary keep the wide loads aligned.
  while (count != 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    crc = (crc >> 8) ^ slice.t[0][(crc ^ *p++) & 0xFF];
    count--;
  }
  while (count >= 8) {
    uint32_t lo = Load32(p) ^ crc;
    uint32_t hi = Load32(p + 4);
    crc = slice.t[7][lo & 0xFF] ^ slice.t[6][(lo >> 8) & 0xFF] ^ slice.t[5][(lo >> 16) & 0xFF] ^
          slice.t[4][lo >> 24] ^ slice.t[3][hi & 0xFF] ^ slice.t[2][(hi >> 8) & 0xFF] ^
          slice.t[1][(hi >> 16) & 0xFF] ^ slice.t[0][hi >> 24];
    p += 8;
    count -= 8;
  }
  while (count != 0) {
    crc = (crc >> 8) ^ slice.t[0][(crc ^ *p++) & 0xFF];
    count--;
  }
  return crc;
}
