// What the encoder's choices are weighed by: symbol counts of LZ and audio
// blocks with their estimated coded size, the cheapest cut of a run into
// blocks, and the test for bytes that look like sampled sound.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "kelpak/encode/enc_internal.h"

namespace enc {

constexpr uint32_t kLzHeaderEstimate = 480;     // bits, for mode and split decisions
constexpr uint32_t kAudioHeaderEstimate = 200;  // bits per channel table

// Bits of the symbols counted in counts[0, n) under their own entropy code.
double EntropyBits(const uint32_t* counts, int n);
// n * log2(n), from a table for the counts that come most often.
double NLog2N(uint32_t n);

// Where the blocks of a run end, chosen by their estimated coded size.
// The run is cut into groups of symbols; row g of prefix holds the symbol
// counts of groups [0, g), width counts per row, made of alphabets of the
// given sizes, each coded by a table of its own.  A block of groups [i, j)
// costs the entropy of its counts plus header bits; the cheapest cut of the
// whole run into blocks of at most maxSpan groups is found by a shortest
// path over the group boundaries.  Returns the end group of every block.
std::vector<uint32_t> CheapestBlocks(const std::vector<uint32_t>& prefix, uint32_t groups, int width,
                                     const std::vector<int>& alphabets, double header, uint32_t maxSpan);

struct LzStats {
  uint32_t main[kMainSymbols];
  uint32_t dist[kDistanceSymbols];
  uint32_t rep[kRepeatLengthSymbols];
  uint64_t extraBits;
  void Clear() { std::memset(this, 0, sizeof(*this)); }
  void Add(const Token& t) {
    switch (t.kind) {
      case Token::kLiteral: ++main[t.value]; break;
      case Token::kRepeatLast: ++main[kSymRepeatLast]; break;
      case Token::kShort: {
        int s = ShortSlot(t.value);
        ++main[kSymShortMatch + s];
        extraBits += kShortDistanceBits[s];
        break;
      }
      case Token::kOld: {
        ++main[kSymOldDistance + t.index];
        int ls = LengthSlot(t.length - kMinOldLength - OldMatchBonus(t.value));
        ++rep[ls];
        extraBits += kLengthBits[ls];
        break;
      }
      case Token::kNew: {
        int ls = LengthSlot(t.length - kMinNewLength - NewMatchBonus(t.value));
        ++main[kSymNewMatch + ls];
        int ds = DistanceSlot(t.value);
        ++dist[ds];
        extraBits += kLengthBits[ls] + kDistanceBits[ds];
        break;
      }
    }
  }
  void Add(const LzStats& o) {
    for (uint32_t i = 0; i < kMainSymbols; ++i) main[i] += o.main[i];
    for (uint32_t i = 0; i < kDistanceSymbols; ++i) dist[i] += o.dist[i];
    for (uint32_t i = 0; i < kRepeatLengthSymbols; ++i) rep[i] += o.rep[i];
    extraBits += o.extraBits;
  }
  double Bits() const {
    return EntropyBits(main, kMainSymbols) + EntropyBits(dist, kDistanceSymbols) + EntropyBits(rep, kRepeatLengthSymbols) +
           double(extraBits);
  }
};

struct AudioStats {
  int channels;
  uint32_t counts[kMaxChannels][kAudioSymbols];
  void Clear(int c) { std::memset(this, 0, sizeof(*this)), channels = c; }
  void Add(const AudioStats& o) {
    for (int ch = 0; ch < 4; ++ch)
      for (uint32_t s = 0; s < kAudioSymbols; ++s) counts[ch][s] += o.counts[ch][s];
  }
  double Bits() const {
    double bits = 0;
    for (int ch = 0; ch < channels; ++ch) bits += EntropyBits(counts[ch], kAudioSymbols);
    return bits;
  }
};

// Whether bytes look like sampled sound (or pixels): differences between
// neighbouring samples of some channel count are cheaper than the bytes.
// Looks at one KiB in four, spread over the segment.
bool LooksLikeAudio(const uint8_t* p, uint32_t n);

// Codes n bytes in audio mode, continuing state a (which has taken the
// header already), appending to codes and counting into st.
void AudioTrial(const uint8_t* p, uint32_t n, AudioState& a, std::vector<uint8_t>& codes, AudioStats& st);

}  // namespace enc
