// The block cipher of encrypted entries: 16-byte blocks, 32 Feistel rounds
// over a password-dependent substitution table, and a key that changes
// after every block.
#pragma once
#include <cstdint>

struct Cipher20 {
  uint32_t key[4];
  uint8_t subst[256];
};
extern Cipher20 Cipher;  // the module's process-wide instance

void SetCipherKey(Cipher20& c, const char* password);
void EncryptBlock(Cipher20& c, uint8_t* block);
void DecryptBlock(Cipher20& c, uint8_t* block);
void UpdateCipherKey(Cipher20& c, const uint8_t* ciphertext);
