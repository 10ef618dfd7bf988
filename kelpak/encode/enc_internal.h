// Pieces shared by the encoder's parts: the slots of the packed format,
// the bit writer, Huffman code construction, the audio predictor
// mirror and the match finder with its parsers.
#pragma once
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "lib/format/method20.h"

namespace enc {

// ---------------------------------------------------------------- alphabet
// The format's constants (lib/format/method20.h), and what the encoder
// derives from them: the slot of a length or distance, the length a match
// gains at far distances.
using namespace method20;

// The largest value a length slot codes (its base and all extra bits set).
constexpr uint32_t kLongestLengthValue = kLengthBase[27] + (1u << kLengthBits[27]) - 1;  // 255

// Length code value v (0..255) -> slot 0..27: the last slot whose base is
// not above v.
struct LengthSlotTable {
  uint8_t slot[256];
  constexpr LengthSlotTable() : slot() {
    for (int v = 0; v < 256; ++v) {
      int s = 27;
      while (kLengthBase[s] > v) --s;
      slot[v] = uint8_t(s);
    }
  }
};
inline constexpr LengthSlotTable kLengthSlots;
inline int LengthSlot(uint32_t v) { return kLengthSlots.slot[v]; }
// Distance d (1..0x100000) -> slot 0..47: below slot 36 two slots per
// power of two, from there one per 65536.
constexpr int DistanceSlot(uint32_t d) {
  uint32_t v = d - 1;
  if (v < 4) return int(v);
  if (v >= kDistanceBase[36]) return 36 + int((v - kDistanceBase[36]) >> kDistanceBits[36]);
  int top = 31 - __builtin_clz(v);  // 2..17
  return top * 2 + int((v >> (top - 1)) & 1);
}
// Every slot's first and last distance map back to it.
constexpr bool DistanceSlotsAgree() {
  for (int s = 0; s < int(kDistanceSymbols); ++s) {
    const uint32_t first = kDistanceBase[s] + 1, last = kDistanceBase[s] + (1u << kDistanceBits[s]);
    if (DistanceSlot(first) != s || DistanceSlot(last) != s) return false;
  }
  return true;
}
static_assert(DistanceSlotsAgree());
// Distance 1..256 -> short slot 0..7.
inline int ShortSlot(uint32_t d) {
  uint32_t v = d - 1;
  int slot = 7;
  while (kShortDistanceBase[slot] > v) --slot;
  return slot;
}
// Extra length that the decoder adds to a new match at distance d.
inline uint32_t NewMatchBonus(uint32_t d) { return (d >= kBonusDistance) + (d >= kSecondBonusDistance); }
// Extra length that the decoder adds to a match at an old distance d.
inline uint32_t OldMatchBonus(uint32_t d) {
  return (d >= kOldBonusDistance) + (d >= kBonusDistance) + (d >= kSecondBonusDistance);
}
inline uint32_t MinNewLength(uint32_t d) { return kMinNewLength + NewMatchBonus(d); }
inline uint32_t MaxNewLength(uint32_t d) { return kMinNewLength + kLongestLengthValue + NewMatchBonus(d); }
inline uint32_t MinOldLength(uint32_t d) { return kMinOldLength + OldMatchBonus(d); }
inline uint32_t MaxOldLength(uint32_t d) { return kMinOldLength + kLongestLengthValue + OldMatchBonus(d); }

// ---------------------------------------------------------------- bits
// Most significant bit first, as the decoder reads them.
class BitWriter {
 public:
  void Put(uint32_t value, int count) {  // count 0..24
    if (count == 0) return;
    acc_ = (acc_ << count) | (value & ((1u << count) - 1));
    fill_ += count;
    while (fill_ >= 8) {
      fill_ -= 8;
      bytes_.push_back(uint8_t(acc_ >> fill_));
    }
  }
  // Bits written so far.
  uint64_t BitCount() const { return uint64_t(bytes_.size()) * 8 + uint64_t(fill_); }
  // Pads the last byte with zero bits.
  void AlignToByte() {
    if (fill_ > 0) Put(0, 8 - fill_);
  }
  int PendingBits() const { return fill_; }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  uint64_t acc_ = 0;
  int fill_ = 0;
  std::vector<uint8_t> bytes_;
};

// ---------------------------------------------------------------- Huffman
// Code lengths (0 = unused) for count symbols from their frequencies,
// limited to maxLength.  A single used symbol gets length 1.
void BuildCodeLengths(const uint32_t* freqs, int count, int maxLength, uint8_t* lengths);
// Canonical codes: ordered by length, then by symbol, as the decoder's
// tables list them.
void BuildCodes(const uint8_t* lengths, int count, uint16_t* codes);

// ---------------------------------------------------------------- audio
struct AudioChannel {
  int32_t weights[kAudioWeights];
  int32_t terms[kAudioTerms];
  int32_t lastStep;
  uint32_t errorSums[kAudioErrorSums];
  uint32_t sampleCount;
  int32_t lastSample;
};

// Mirror of the decoder's predictor: the code for a byte is the estimate
// minus the byte, mod 256, and the state moves on exactly as the decoder's.
struct AudioState {
  AudioChannel channels[kMaxChannels];
  int32_t interChannelStep;
  int channelCount;    // as the decoder holds it (1..4)
  int currentChannel;  // 0..3

  void Reset() { std::memset(this, 0, sizeof(*this)), channelCount = 1; }
  // The effect of an audio table header with count channels.
  void ApplyHeader(int count) {
    channelCount = count;
    if (count <= currentChannel) currentChannel = 0;
  }
  // Code for byte on the current channel; moves to the next channel.
  uint32_t Encode(uint8_t byte);
};

// ---------------------------------------------------------------- tokens
// One step of the LZ mode.
struct Token {
  enum Kind : uint8_t { kLiteral, kNew, kOld, kRepeatLast, kShort };
  uint8_t kind;
  uint8_t index;    // old distance: 0..3 (most recent first)
  uint16_t length;  // bytes produced (1 for a literal)
  uint32_t value;   // literal byte or distance
};

// The distance ring and the last match, as the decoder keeps them; the
// ring is held most recent first.
struct RepState {
  uint32_t ring[kOldDistances];
  uint32_t lastLength;
  uint32_t lastDistance;
  void Reset() { std::memset(this, 0, sizeof(*this)); }
  void Push(uint32_t distance, uint32_t length) {
    ring[3] = ring[2], ring[2] = ring[1], ring[1] = ring[0], ring[0] = distance;
    lastDistance = distance, lastLength = length;
  }
};

// Bit costs of each symbol in 1/16 bit, from code lengths or statistics.
struct CostModel {
  uint32_t main[kMainSymbols];
  uint32_t dist[kDistanceSymbols];
  uint32_t repLen[kRepeatLengthSymbols];

  void FromLengths(const uint8_t* mainLengths, const uint8_t* distLengths, const uint8_t* repLengths);
  void FromCounts(const uint32_t* mainCounts, const uint32_t* distCounts, const uint32_t* repCounts);
  void Initial();

  uint32_t Literal(uint8_t byte) const { return main[byte]; }
  uint32_t NewMatch(uint32_t length, uint32_t distance) const {
    uint32_t v = length - kMinNewLength - NewMatchBonus(distance);
    int ls = LengthSlot(v);
    int ds = DistanceSlot(distance);
    return main[kSymNewMatch + ls] + kLengthBits[ls] * 16 + dist[ds] + kDistanceBits[ds] * 16;
  }
  uint32_t OldMatch(int index, uint32_t length, uint32_t distance) const {
    uint32_t v = length - kMinOldLength - OldMatchBonus(distance);
    int ls = LengthSlot(v);
    return main[kSymOldDistance + index] + repLen[ls] + kLengthBits[ls] * 16;
  }
  uint32_t ShortMatch(uint32_t distance) const {
    int s = ShortSlot(distance);
    return main[kSymShortMatch + s] + kShortDistanceBits[s] * 16;
  }
};

// Zero-filled storage from calloc: large blocks come as untouched zero
// pages, so an encoder made for a small input pays only for what it uses.
template <typename T>
class ZeroArray {
 public:
  ZeroArray() = default;
  // Aligned to 64 bytes, so that a row of the match finder is one cache line.
  explicit ZeroArray(size_t n) : raw_(std::calloc(n * sizeof(T) + 64, 1)), n_(n) {
    if (!raw_) throw std::bad_alloc();
    p_ = reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(raw_) + 63) & ~uintptr_t(63));
  }
  ~ZeroArray() { std::free(raw_); }
  ZeroArray(const ZeroArray&) = delete;
  ZeroArray& operator=(const ZeroArray&) = delete;
  ZeroArray& operator=(ZeroArray&& o) noexcept {
    std::swap(raw_, o.raw_), std::swap(p_, o.p_), std::swap(n_, o.n_);
    return *this;
  }
  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }
  T* data() { return p_; }
  const T* data() const { return p_; }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  T* begin() { return p_; }
  T* end() { return p_ + n_; }

 private:
  void* raw_ = nullptr;
  T* p_ = nullptr;
  size_t n_ = 0;
};

// ---------------------------------------------------------------- matches
struct Match {
  uint32_t length;
  uint32_t distance;
};

struct LevelParams {
  int chainDepth;       // chain entries looked at per position
  uint32_t niceLength;  // a match this long ends the search and is taken
  bool lazy;            // lazy evaluation: look one byte further before taking a match
  bool optimal;         // shortest-path parse with bit costs
  int passes;           // shortest-path passes (more than one: over the whole run, prices from the pass before)
  uint32_t goodLength;  // past this length only a quarter of the chain is searched
  uint32_t lazyLimit;   // matches this long are taken without looking further
  // Shortest path: moves of a match, a literal and the match's distance
  // again are tried as well (a little more time per position).
  bool chains = false;
};
LevelParams ParamsForLevel(int level);

// Match finder over a linear buffer that holds at least the last 1 MiB
// before the current position.  Positions are buffer indices, stored plus
// one so that zero means none.  With rows (fast levels) Find leaves pos to
// the next InsertUpTo; with the tree (best levels) Find enters pos itself.
class MatchFinder {
 public:
  explicit MatchFinder(const LevelParams& params);
  // Search limits for the following Find calls.
  void SetLimits(int chainDepth, uint32_t niceLength, uint32_t goodLength) {
    params_.chainDepth = chainDepth, params_.niceLength = niceLength, params_.goodLength = goodLength;
  }
  // Back to empty tables.  buf must still hold the bytes entered since the
  // last reset: when they are few, only their slots are cleared.
  void Reset(const uint8_t* buf);
  // Every table as new (for tests).
  bool IsEmpty() const;
  // The buffer moved down by delta bytes.
  void Slide(uint32_t delta);
  // Adds positions [next, to) to the chains (needs 4 readable bytes each;
  // the caller limits to to end - 3).
  void InsertUpTo(const uint8_t* buf, uint32_t to);
  uint32_t Inserted() const { return next_; }
  void SetInserted(uint32_t pos) { next_ = pos; }
  // Matches at pos, longest-so-far order (each longer than the one before),
  // limited to maxLength; pos must be inserted already.  Returns count.
  int Find(const uint8_t* buf, uint32_t pos, uint32_t maxLength, Match* out, int maxOut);
  // End of the bytes received (the tree compares up to it).
  void SetDataEnd(uint32_t end) { dataEnd_ = end; }
  // Nearest earlier position with the same two bytes (distance 1..256), 0 if none.
  uint32_t FindShort(const uint8_t* buf, uint32_t pos) const;

 private:
  int FindInRows(const uint8_t* buf, uint32_t pos, uint32_t maxLength, uint32_t best, Match* out, int n,
                 int maxOut);
  // Binary tree: walks (and re-links) the tree of pos's hash; with out
  // set it also records the matches.
  int TreeStep(const uint8_t* buf, uint32_t pos, uint32_t maxLength, uint32_t best, Match* out, int n, int maxOut);

  LevelParams params_;
  // The fast levels keep, instead of chains, rows of the 16 latest
  // positions per hash with a one-byte tag each: one row is read per
  // search, and only positions whose tag fits are compared.
  bool rows_;
  // The best levels keep a binary tree per hash instead (each position's
  // two children in son_), which finds the longest matches at every
  // distance in few steps where chains would be long.
  bool tree_;
  uint32_t dataEnd_ = 0;
  ZeroArray<uint32_t> son_;
  bool dirty_ = false;  // something was inserted since the last reset
  bool slid_ = false;   // the buffer moved since the last reset
  ZeroArray<uint32_t> rowPos_;
  ZeroArray<uint8_t> rowTag_;
  ZeroArray<uint8_t> rowHead_;
  ZeroArray<uint32_t> head4_;
  ZeroArray<uint32_t> head3_;
  ZeroArray<uint32_t> head2_;
  uint32_t next_ = 0;
};

inline uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t n = 0;
  while (n + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + (__builtin_ctzll(x ^ y) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Parse buf[start, end) into tokens, updating rep.  Matches never reach
// past end; they may reach back into everything before start that the
// finder holds (at most 1 MiB).
void ParseLazy(const uint8_t* buf, uint32_t start, uint32_t end, MatchFinder& finder,
               const LevelParams& params, const CostModel& cost, RepState& rep, std::vector<Token>& out);
void ParseOptimal(const uint8_t* buf, uint32_t start, uint32_t end, MatchFinder& finder,
                  const LevelParams& params, const CostModel& cost, RepState& rep, std::vector<Token>& out);

}  // namespace enc
