// The initial key and the initial substitution table of Cipher20.
//
// Archives can only be read with the values they were encrypted with, so
// these are part of the format.  They are not typed in: each comes from a
// short procedure that anyone can redo, evaluated by the compiler.
//
//  - Key word m is the first 32 fractional bits of the square root of the
//    m-th prime (2, 3, 5, 7), computed with an integer square root.
//  - The table is the identity 0..255 shuffled by Fisher-Yates from the top
//    down (i = 255..1 swaps entry i with entry j, 0 <= j <= i).  j is taken
//    from a 32-bit xorshift generator (x ^= x << 13; x ^= x >> 17;
//    x ^= x << 5) seeded with the fractional bits of the square root of 11,
//    scaled to 0..i as (x * (i + 1)) >> 32.
#pragma once
#include <cstdint>

namespace cipher20_constants {

// floor(sqrt(p) * 2^32) mod 2^32, digit by digit (two bits of the radicand
// p * 2^64 < 2^96 per step), so that no integer wider than 64 bits is
// needed: the root stays below 2^48 and the remainder below 2^49.
constexpr uint32_t SqrtFraction(uint32_t p) {
  uint64_t root = 0, rest = 0;
  for (int pair = 47; pair >= 0; pair--) {
    int shift = 2 * pair - 64;  // the radicand's bits below 2^64 are zero
    uint64_t bits = shift >= 0 ? (p >> shift) & 3 : 0;
    rest = rest << 2 | bits;
    uint64_t trial = root << 2 | 1;
    root <<= 1;
    if (rest >= trial) {
      rest -= trial;
      root |= 1;
    }
  }
  return uint32_t(root);
}

struct Key {
  uint32_t k[4];
};

struct Table {
  uint8_t s[256];
};

constexpr Key MakeKey() { return Key{{SqrtFraction(2), SqrtFraction(3), SqrtFraction(5), SqrtFraction(7)}}; }

constexpr Table MakeTable() {
  Table t{};
  for (int i = 0; i < 256; i++) t.s[i] = uint8_t(i);
  uint32_t x = SqrtFraction(11);
  for (uint32_t i = 255; i >= 1; i--) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    uint32_t j = uint32_t((uint64_t(x) * (i + 1)) >> 32);
    uint8_t swap = t.s[i];
    t.s[i] = t.s[j];
    t.s[j] = swap;
  }
  return t;
}

}  // namespace cipher20_constants

constexpr cipher20_constants::Key kCipherInitialKey = cipher20_constants::MakeKey();
constexpr cipher20_constants::Table kCipherInitialTable = cipher20_constants::MakeTable();

// The square root of 2 is 1.0110 1010 0000 1001 1110 0110 0110 0111... in
// binary: a check that the root is computed right.
static_assert(kCipherInitialKey.k[0] == 0x6A09E667u);
