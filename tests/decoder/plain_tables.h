// Readable hand-made streams: "plain" tables in which every symbol of an
// alphabet has the same code length, so that a symbol is written as a
// fixed-width number (its canonical code equals its value): main symbols
// as 9 bits, distance slots as 6, repeat-length slots as 5, audio codes as
// 9.  The header sends every code length as a 4-bit number, since its
// bit-length code gives symbols 0..15 four bits each.
#pragma once
#include <cstdint>
#include <vector>

#include "tests/decoder/stream_writer.h"

constexpr uint32_t kPlainMainBits = 9, kPlainDistanceBits = 6, kPlainRepeatBits = 5, kPlainAudioBits = 9;

// Table header: the two flags, the channel count of an audio header, the 19
// bit lengths (4 for 0..15, 0 for 16..18), then each length as 4 bits,
// sent as the change against `saved` (the lengths of the last header, or
// zeros when keep is false).
inline void PutPlainHeader(BitWriter& w, bool audio, int channels, const std::vector<uint8_t>& lengths,
                           const uint8_t* saved = nullptr) {
  w.Put(audio ? 1 : 0, 1);          // audio flag
  w.Put(saved ? 1 : 0, 1);          // keep-lengths flag
  if (audio) w.Put((uint32_t)channels - 1, 2);  // channel count - 1
  for (int s = 0; s < 19; s++) w.Put(s < 16 ? 4 : 0, 4);  // bit lengths
  for (size_t i = 0; i < lengths.size(); i++) w.Put((uint32_t)(lengths[i] - (saved ? saved[i] : 0)) & 15, 4);
}

inline std::vector<uint8_t> PlainLzLengths() {
  std::vector<uint8_t> v(298, kPlainMainBits);
  v.insert(v.end(), 48, kPlainDistanceBits);
  v.insert(v.end(), 28, kPlainRepeatBits);
  return v;
}

inline void PutPlainLzHeader(BitWriter& w) { PutPlainHeader(w, false, 0, PlainLzLengths()); }

inline void PutPlainAudioHeader(BitWriter& w, int channels) {
  PutPlainHeader(w, true, channels, std::vector<uint8_t>(257 * (size_t)channels, kPlainAudioBits));
}

inline void PutMain(BitWriter& w, uint32_t symbol) { w.Put(symbol, kPlainMainBits); }

// A new match of the given length slot and extra bits at the given
// distance slot and extra bits (symbol 270 + slot).
inline void PutNewMatch(BitWriter& w, uint32_t lengthSlot, uint32_t lengthExtra, uint32_t lengthExtraBits,
                        uint32_t distanceSlot, uint32_t distanceExtra, uint32_t distanceExtraBits) {
  PutMain(w, 270 + lengthSlot);
  if (lengthExtraBits) w.Put(lengthExtra, lengthExtraBits);
  w.Put(distanceSlot, kPlainDistanceBits);
  if (distanceExtraBits) w.Put(distanceExtra, distanceExtraBits);
}
