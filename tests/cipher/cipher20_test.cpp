// Cipher20: the derived constants are what their comment says, every key
// set-up leaves a permutation, decryption inverts encryption with equal
// keys afterwards, the running key ties each block to all before it, the
// set-up encrypts one block per started 16 password bytes, and pinned
// vectors hold the format fixed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/common/crc32.h"
#include "lib/crypt/cipher20.h"
#include "lib/crypt/cipher20_constants.h"

namespace {

class Cipher20Test : public ::testing::Test {
 protected:
  void SetUp() override { BuildCRCTable(); }
};

bool IsPermutation(const uint8_t* s) {
  bool seen[256] = {};
  for (int i = 0; i < 256; i++) seen[s[i]] = true;
  for (bool b : seen)
    if (!b) return false;
  return true;
}

std::vector<uint8_t> Blocks(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(count * 16);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

uint32_t Crc(const uint8_t* p, size_t n) { return ~CRC32Update(0xFFFFFFFFu, p, n); }

TEST_F(Cipher20Test, InitialKeyIsTheSquareRootFractionsOfTheFirstPrimes) {
  const uint32_t primes[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47};
  for (uint32_t p : primes) {
    long double root = sqrtl((long double)p);
    uint32_t want = uint32_t(uint64_t(ldexpl(root - floorl(root), 32)));
    EXPECT_EQ(cipher20_constants::SqrtFraction(p), want) << p;
  }
  for (int m = 0; m < 4; m++)
    EXPECT_EQ(kCipherInitialKey.k[m], cipher20_constants::SqrtFraction(primes[m]));
}

TEST_F(Cipher20Test, InitialTableIsAPermutationAndNotTheIdentity) {
  EXPECT_TRUE(IsPermutation(kCipherInitialTable.s));
  int fixedPoints = 0;
  for (int i = 0; i < 256; i++) fixedPoints += kCipherInitialTable.s[i] == i;
  EXPECT_LT(fixedPoints, 8);
}

TEST_F(Cipher20Test, EmptyPasswordLeavesTheInitialState) {
  Cipher20 c;
  memset(&c, 0x5A, sizeof c);
  SetCipherKey(c, "");
  for (int m = 0; m < 4; m++) EXPECT_EQ(c.key[m], kCipherInitialKey.k[m]);
  EXPECT_EQ(memcmp(c.subst, kCipherInitialTable.s, 256), 0);
}

const char* const kPasswords[] = {
    "a", "ab", "secret", "0123456789abcdef", "0123456789abcdefg",
    "\xE9t\xE9 \x81\xFF", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"};

TEST_F(Cipher20Test, EverySetUpLeavesAPermutation) {
  for (const char* p : kPasswords) {
    Cipher20 c;
    SetCipherKey(c, p);
    EXPECT_TRUE(IsPermutation(c.subst)) << p;
  }
}

TEST_F(Cipher20Test, SetUpEncryptsOneBlockPerStarted16Bytes) {
  // The table is not touched by encryption, so redoing the block step from
  // the initial key over the set-up's table must give the set-up's key.
  for (size_t length : {1, 15, 16, 17, 32, 33, 127}) {
    std::string password(length, 'k');
    for (size_t i = 0; i < length; i++) password[i] = char('A' + i % 26);
    Cipher20 c;
    SetCipherKey(c, password.c_str());
    Cipher20 redo;
    memcpy(redo.key, kCipherInitialKey.k, sizeof redo.key);
    memcpy(redo.subst, c.subst, 256);
    uint8_t buf[256] = {};
    memcpy(buf, password.data(), length);
    size_t blocks = (length + 15) / 16;
    for (size_t b = 0; b < blocks; b++) EncryptBlock(redo, buf + 16 * b);
    EXPECT_EQ(memcmp(redo.key, c.key, sizeof c.key), 0) << length;
    // One block more would be a different key.
    EncryptBlock(redo, buf + 16 * blocks);
    EXPECT_NE(memcmp(redo.key, c.key, sizeof c.key), 0) << length;
  }
}

TEST_F(Cipher20Test, DecryptInvertsEncryptAndKeysStayEqual) {
  for (const char* p : kPasswords) {
    Cipher20 enc, dec;
    SetCipherKey(enc, p);
    SetCipherKey(dec, p);
    std::vector<uint8_t> plain = Blocks(40, 7);
    std::vector<uint8_t> data = plain;
    for (size_t i = 0; i < data.size(); i += 16) {
      EncryptBlock(enc, data.data() + i);
      DecryptBlock(dec, data.data() + i);
      ASSERT_EQ(memcmp(data.data() + i, plain.data() + i, 16), 0) << p << " block " << i / 16;
      ASSERT_EQ(memcmp(enc.key, dec.key, sizeof enc.key), 0) << p << " block " << i / 16;
    }
  }
}

TEST_F(Cipher20Test, TheKeyChangesAfterEveryBlock) {
  Cipher20 c;
  SetCipherKey(c, "secret");
  std::vector<uint8_t> zeros(16 * 8, 0);
  // Equal plaintext blocks encrypt differently because the key moves on.
  for (size_t i = 0; i < zeros.size(); i += 16) EncryptBlock(c, zeros.data() + i);
  for (size_t i = 16; i < zeros.size(); i += 16)
    EXPECT_NE(memcmp(zeros.data() + i, zeros.data() + i - 16, 16), 0) << i / 16;
}

TEST_F(Cipher20Test, ASkippedOrRepeatedBlockBreaksEveryLaterOne) {
  Cipher20 enc;
  SetCipherKey(enc, "secret");
  std::vector<uint8_t> plain = Blocks(12, 11);
  std::vector<uint8_t> cipher = plain;
  for (size_t i = 0; i < cipher.size(); i += 16) EncryptBlock(enc, cipher.data() + i);

  // (Two blocks exchanged are not among the cases: the key folds in each
  // ciphertext by exclusive or, so after both the key is right again.)
  struct Case {
    const char* what;
    std::vector<int> order;  // blocks decrypted, in this order
  } cases[] = {
      {"block 3 left out", {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"block 3 decrypted twice", {0, 1, 2, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  for (const Case& c : cases) {
    Cipher20 dec;
    SetCipherKey(dec, "secret");
    // Position k decrypts right exactly while the blocks so far were 0..k.
    size_t fault = 0;
    while (fault < c.order.size() && c.order[fault] == int(fault)) fault++;
    ASSERT_LT(fault, c.order.size());
    for (size_t k = 0; k < c.order.size(); k++) {
      int b = c.order[k];
      uint8_t block[16];
      memcpy(block, cipher.data() + 16 * b, 16);
      DecryptBlock(dec, block);
      bool right = memcmp(block, plain.data() + 16 * b, 16) == 0;
      EXPECT_EQ(right, k < fault) << c.what << ": position " << k << ", block " << b;
    }
  }
}

TEST_F(Cipher20Test, WrongPasswordDecryptsToSomethingElse) {
  Cipher20 enc, dec;
  SetCipherKey(enc, "secret");
  SetCipherKey(dec, "secreT");
  std::vector<uint8_t> plain = Blocks(4, 3), data = plain;
  for (size_t i = 0; i < data.size(); i += 16) EncryptBlock(enc, data.data() + i);
  for (size_t i = 0; i < data.size(); i += 16) DecryptBlock(dec, data.data() + i);
  for (size_t i = 0; i < data.size(); i += 16) EXPECT_NE(memcmp(data.data() + i, plain.data() + i, 16), 0);
}

// The format is defined by these values: any change to the cipher, its
// constants or the key set-up makes archives unreadable, and shows here.
struct Vector {
  size_t length;  // password: the first length characters of "Kelpak-password-..." repeated
  uint32_t key[4];
  uint32_t substCrc;
  uint32_t cipherCrc;  // of 4 encrypted blocks of bytes 0..63
};

std::string VectorPassword(size_t length) {
  const std::string pattern = "Kelpak-password-";
  std::string p;
  while (p.size() < length) p += pattern;
  return p.substr(0, length);
}

const Vector kVectors[] = {
    {0, {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A}, 0x846D31A3, 0xF552DEED},
    {1, {0x95068C17, 0x0A6C47A1, 0x60DD9976, 0xFA4A7D32}, 0xBF13F44F, 0x4639156F},
    {16, {0x45669AE0, 0xCB0D5A0A, 0x5A68C8B8, 0x00454051}, 0xD131F4FF, 0xCE198CEB},
    {17, {0x11B8CDC9, 0xD6BA4A6E, 0x0A6DB984, 0x03F3A25D}, 0xA182CFCF, 0xC096B9D9},
    {127, {0x2DBB2918, 0x3E029E5D, 0x7F071A18, 0xFCFCC82D}, 0x9ECB0915, 0x059B4BC2},
};

TEST_F(Cipher20Test, PinnedVectors) {
  for (const Vector& v : kVectors) {
    Cipher20 c;
    SetCipherKey(c, VectorPassword(v.length).c_str());
    uint8_t data[64];
    for (int i = 0; i < 64; i++) data[i] = uint8_t(i);
    Cipher20 e = c;
    for (int i = 0; i < 64; i += 16) EncryptBlock(e, data + i);
    for (int m = 0; m < 4; m++) EXPECT_EQ(c.key[m], v.key[m]) << v.length;
    EXPECT_EQ(Crc(c.subst, 256), v.substCrc) << v.length;
    EXPECT_EQ(Crc(data, 64), v.cipherCrc) << v.length;
  }
}

}  // namespace
