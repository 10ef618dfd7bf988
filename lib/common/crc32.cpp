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
//
// On x86-64 processors with carry-less multiplication, long runs are folded
// 64 bytes at a time instead: four 128-bit lanes are each multiplied by
// x^(4*128) mod P (split in its two 64-bit halves) and added to the next
// 64 bytes, then folded into one lane by x^128 mod P.  What is left is one
// 16-byte block whose CRC from zero, followed by the last bytes, gives the
// CRC of the whole (the caller's CRC was added into the first block).  The
// tables take the rest, and every processor without it.
#include "lib/common/crc32.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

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

uint32_t SliceUpdate(uint32_t crc, const uint8_t* p, size_t count) {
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

#if defined(__x86_64__)
constexpr size_t kFoldAtLeast = 256;  // shorter runs are not worth the set-up

// Asked of the processor itself (CPUID leaf 1): the compiler's own check
// would link its whole processor table into the modules.
bool HasCarrylessMultiply() {
  static int known = -1;
  if (known < 0) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    known = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (c & bit_SSE4_1);
  }
  return known != 0;
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Folds the whole 16-byte blocks of p (count at least 64) into one; returns
// the CRC of what it took and sets *taken.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldUpdate(uint32_t crc, const uint8_t* p, size_t count,
                                                              size_t* taken) {
  // Halves of x^(4*128+32) and x^(4*128-32) mod P, then of x^(128+32) and
  // x^(128-32) mod P, bit-reflected and shifted as the folding wants them.
  const __m128i by4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i by1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  const uint8_t* start = p;
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(crc)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  count -= 64;
  for (; count >= 64; p += 64, count -= 64) {
    x0 = Fold(x0, by4, load(p));
    x1 = Fold(x1, by4, load(p + 16));
    x2 = Fold(x2, by4, load(p + 32));
    x3 = Fold(x3, by4, load(p + 48));
  }
  x1 = Fold(x0, by1, x1);
  x2 = Fold(x1, by1, x2);
  x3 = Fold(x2, by1, x3);
  for (; count >= 16; p += 16, count -= 16) x3 = Fold(x3, by1, load(p));
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x3);
  *taken = size_t(p - start);
  return SliceUpdate(0, rest, 16);
}
#endif

}  // namespace

uint32_t CRCTable[256];

void BuildCRCTable() {
  for (uint32_t b = 0; b < 256; b++) CRCTable[b] = CrcOfByte(b);
  if (!sliceMade) MakeSliceTables();
}

uint32_t CRC32Update(uint32_t crc, const void* data, size_t count) {
  if (!sliceMade) MakeSliceTables();
  const uint8_t* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
  if (count >= kFoldAtLeast && HasCarrylessMultiply()) {
    size_t taken = 0;
    crc = FoldUpdate(crc, p, count, &taken);
    p += taken;
    count -= taken;
  }
#endif
  return SliceUpdate(crc, p, count);
}
