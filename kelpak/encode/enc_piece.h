// What the parser hands to the coder: the chunks the input is cut into,
// tokens packed in four bytes, and the pieces of a chunk, each coded in
// one mode.
#pragma once
#include <cstdint>
#include <vector>

#include "kelpak/encode/enc_internal.h"

namespace enc {

// Input is taken in chunks of 1 MiB, each cut into segments of 64 KiB
// (aligned to the entry's start, so audio channels stay aligned with
// sample frames); the match finder holds the 1 MiB before a chunk.
constexpr uint32_t kChunk = 1u << 20;
constexpr uint32_t kSegment = 1u << 16;
constexpr uint32_t kHistory = kMaxDistance;

// A token as it waits for the coder, in four bytes: the kind in bits 0-2,
// the length in bits 3-11 and a value in bits 12-31: the byte of a literal,
// the distance less one of a new or short match, and of an old distance
// its index and the length bonus it gives (bits 0-1 and 2-3 of the value).
// The coder needs no more of an old distance than that bonus, so Unpack
// gives an old match a distance that stands for its bonus.
using PackedToken = uint32_t;

inline PackedToken Pack(const Token& t) {
  uint32_t value = 0;
  switch (t.kind) {
    case Token::kLiteral: value = t.value; break;
    case Token::kNew:
    case Token::kShort: value = t.value - 1; break;
    case Token::kOld: value = t.index | OldMatchBonus(t.value) << 2; break;
    default: break;
  }
  return t.kind | uint32_t(t.length) << 3 | value << 12;
}

inline Token Unpack(PackedToken p) {
  static constexpr uint32_t kOldDistanceOfBonus[4] = {1, kOldBonusDistance, kBonusDistance, kSecondBonusDistance};
  Token t;
  t.kind = uint8_t(p & 7);
  t.length = uint16_t(p >> 3 & 0x1FF);
  const uint32_t value = p >> 12;
  t.index = 0;
  switch (t.kind) {
    case Token::kLiteral: t.value = value; break;
    case Token::kNew:
    case Token::kShort: t.value = value + 1; break;
    case Token::kOld: t.index = uint8_t(value & 3), t.value = kOldDistanceOfBonus[value >> 2 & 3]; break;
    default: t.value = 0; break;
  }
  return t;
}

// A stretch of a chunk coded in one mode.  The parse fills in the mode and
// the tokens; the codes of an audio piece are made when it is coded, from
// the predictor as the decoder will hold it there.
struct Piece {
  bool audio;
  int channels;     // audio: channel count of its tables
  uint32_t offset;  // within its chunk
  uint32_t length;
  std::vector<PackedToken> tokens;
  int startChannel = 0;  // audio: channel of its first byte, after the header
  std::vector<uint8_t> codes;
};

}  // namespace enc
