// Cipher20: 16-byte blocks as four little-endian words, 32 Feistel rounds
// through a password-dependent byte substitution, and a key folded with
// each block's ciphertext through the CRC table after every block.
#include "lib/crypt/cipher20.h"

#include "lib/common/crc32.h"
#include "lib/crypt/cipher20_constants.h"

Cipher20 Cipher;

namespace {

inline uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

inline uint32_t Rotl(uint32_t x, int n) { return x << n | x >> (32 - n); }

inline uint32_t Subst32(const uint8_t* s, uint32_t x) {
  return uint32_t(s[x & 0xFF]) | uint32_t(s[(x >> 8) & 0xFF]) << 8 | uint32_t(s[(x >> 16) & 0xFF]) << 16 |
         uint32_t(s[x >> 24]) << 24;
}

// One Feistel round: the right half, mixed with the key word and passed
// through the table, changes the left half, and the halves change places.
inline void Round(uint32_t& x0, uint32_t& x1, uint32_t& x2, uint32_t& x3, uint32_t key, const uint8_t* s) {
  uint32_t t1 = (Rotl(x3, 11) + x2) ^ key;
  uint32_t t2 = (Rotl(x2, 17) ^ x3) + key;
  uint32_t n2 = x0 ^ Subst32(s, t1);
  uint32_t n3 = x1 ^ Subst32(s, t2);
  x0 = x2;
  x1 = x3;
  x2 = n2;
  x3 = n3;
}

// Runs the 32 rounds on block in place: round i uses key word i mod 4,
// upwards for encryption and downwards for decryption; both directions
// whiten and unwhiten alike.  Four rounds per step keep the key words in
// registers.
template <bool decrypt>
void Crypt(Cipher20& c, uint8_t* block) {
  const uint32_t k0 = c.key[0], k1 = c.key[1], k2 = c.key[2], k3 = c.key[3];
  const uint8_t* s = c.subst;
  uint32_t x0 = Load32(block) ^ k0;
  uint32_t x1 = Load32(block + 4) ^ k1;
  uint32_t x2 = Load32(block + 8) ^ k2;
  uint32_t x3 = Load32(block + 12) ^ k3;
  for (int step = 0; step < 8; step++) {
    Round(x0, x1, x2, x3, decrypt ? k3 : k0, s);
    Round(x0, x1, x2, x3, decrypt ? k2 : k1, s);
    Round(x0, x1, x2, x3, decrypt ? k1 : k2, s);
    Round(x0, x1, x2, x3, decrypt ? k0 : k3, s);
  }
  Store32(block, x2 ^ k0);
  Store32(block + 4, x3 ^ k1);
  Store32(block + 8, x0 ^ k2);
  Store32(block + 12, x1 ^ k3);
}

}  // namespace

void UpdateCipherKey(Cipher20& c, const uint8_t* ciphertext) {
  for (int g = 0; g < 16; g += 4)
    for (int p = 0; p < 4; p++) c.key[p] ^= CRCTable[ciphertext[g + p]];
}

void EncryptBlock(Cipher20& c, uint8_t* block) {
  Crypt<false>(c, block);
  UpdateCipherKey(c, block);
}

void DecryptBlock(Cipher20& c, uint8_t* block) {
  uint8_t ciphertext[16];
  for (int i = 0; i < 16; i++) ciphertext[i] = block[i];
  Crypt<true>(c, block);
  UpdateCipherKey(c, ciphertext);
}

void SetCipherKey(Cipher20& c, const char* password) {
  for (int m = 0; m < 4; m++) c.key[m] = kCipherInitialKey.k[m];
  // The work buffer holds the password and zeros after it; pairs and blocks
  // read past the password into those zeros.  At most 255 characters are
  // taken, so every pair and block stays inside it.
  uint8_t buf[256] = {};
  uint32_t length = 0;
  while (length < 255 && password[length] != 0) {
    buf[length] = uint8_t(password[length]);
    length++;
  }
  for (int i = 0; i < 256; i++) c.subst[i] = kCipherInitialTable.s[i];
  for (uint32_t r = 0; r < 256; r++) {
    for (uint32_t i = 0; i < length; i += 2) {
      uint32_t stop = CRCTable[(buf[i + 1] + r) & 0xFF] & 0xFF;
      uint32_t j = CRCTable[(buf[i] - r) & 0xFF] & 0xFF;
      for (uint32_t b = 1; j != stop; j = (j + 1) & 0xFF, b++) {
        uint8_t* a = &c.subst[j];
        uint8_t* z = &c.subst[(j + i + b) & 0xFF];
        uint8_t swap = *a;
        *a = *z;
        *z = swap;
      }
    }
  }
  for (uint32_t offset = 0; offset < length; offset += 16) EncryptBlock(c, buf + offset);
  // The password does not outlive the set-up (volatile: the stores are not
  // dead to the compiler).
  volatile uint8_t* wipe = buf;
  for (int i = 0; i < 256; i++) wipe[i] = 0;
}
