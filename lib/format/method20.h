// The method 2.0 packed stream: its window, the alphabets of its eight
// tables, the slots that code lengths and distances, the code-length
// alphabet of a table header and the sizes of the audio mode.  The decoder
// (lib/decode) and the encoder (kelpak/encode) both take them from here;
// tables derived from them (lookups, inverse slot maps) stay with the code
// that uses them.
#pragma once
#include <cstdint>

namespace method20 {

// ---------------------------------------------------------------- window
constexpr uint32_t kWindowSize = 0x100000;  // 1 MiB
constexpr uint32_t kWindowMask = kWindowSize - 1;

// ---------------------------------------------------------------- alphabets
constexpr uint32_t kBitLengthSymbols = 19;  // the code-length code of a table header
constexpr uint32_t kMainSymbols = 298;
constexpr uint32_t kDistanceSymbols = 48;
constexpr uint32_t kRepeatLengthSymbols = 28;
constexpr uint32_t kAudioSymbols = 257;
constexpr uint32_t kMaxChannels = 4;  // audio channels, one table each
// An LZ header sends the main, distance and repeat-length tables in one
// run of lengths; an audio header one table per channel.  The lengths of
// the last header are kept for the next one (kSavedLengths of them).
constexpr uint32_t kLzLengths = kMainSymbols + kDistanceSymbols + kRepeatLengthSymbols;  // 374
constexpr uint32_t kSavedLengths = kMaxChannels * kAudioSymbols;                        // 1028

// Main alphabet: 0..255 are literals.
constexpr uint32_t kSymRepeatLast = 256;     // repeat the last match
constexpr uint32_t kSymOldDistance = 257;    // 257..260: match at an old distance
constexpr uint32_t kSymShortMatch = 261;     // 261..268: length 2, short distance
constexpr uint32_t kSymNewTables = 269;      // a table header follows
constexpr uint32_t kSymNewMatch = 270;       // 270..297: new length slot, then distance
constexpr uint32_t kSymAudioNewTables = 256; // audio alphabet's table switch
constexpr uint32_t kOldDistances = 4;        // the ring of old distances

// ---------------------------------------------------------------- lengths and distances
// A length slot's value is its base plus its extra bits; a new match adds
// kMinNewLength, a match at an old distance kMinOldLength.
inline constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                            24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                            2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint32_t kMinNewLength = 3;
constexpr uint32_t kMinOldLength = 2;
constexpr uint32_t kShortMatchLength = 2;
// A match is one byte longer than its length code says from each of these
// distances on; kOldBonusDistance counts for matches at an old distance only.
constexpr uint32_t kOldBonusDistance = 0x101;
constexpr uint32_t kBonusDistance = 0x2000;
constexpr uint32_t kSecondBonusDistance = 0x40000;

// Distance less one = base + extra bits.  Slots 0..35 double every second
// slot; 36..47 step by 65536.
inline constexpr uint32_t kDistanceBase[48] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
inline constexpr uint8_t kDistanceBits[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                              7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                              15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
// Short matches (symbols 261..268): distance less one = base + extra bits.
inline constexpr uint8_t kShortDistanceBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr uint8_t kShortDistanceBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// The longest distance is the window; the longest match, a new one of the
// last slot at a distance past both bonus distances.
constexpr uint32_t kMaxDistance = kDistanceBase[47] + (1u << kDistanceBits[47]);
constexpr uint32_t kMaxMatchLength = kLengthBase[27] + (1u << kLengthBits[27]) - 1 + kMinNewLength + 2;
static_assert(kMaxDistance == kWindowSize && kMaxMatchLength == 260);
static_assert(kDistanceBase[35] == 196608 && kDistanceBase[36] == kDistanceBase[35] + (1u << kDistanceBits[35]));
static_assert(kShortDistanceBase[7] + (1u << kShortDistanceBits[7]) == 256);

// ---------------------------------------------------------------- table headers
// A header opens with two flags (audio tables, keep the saved lengths), an
// audio header then with the channel count less one in kChannelCountBits.
// The kBitLengthSymbols bit lengths follow, kBitLengthBits each, then the
// code lengths in the bit-length code: symbols below 16 add to the saved
// length (mod 16), the three others repeat.
constexpr uint32_t kHeaderFlagBits = 2;
constexpr uint32_t kChannelCountBits = 2;
constexpr uint32_t kBitLengthBits = 4;
constexpr uint32_t kMaxCodeLength = 15;
constexpr uint32_t kSymRepeatPrevious = 16;  // the previous length, kRepeatPreviousMin.. times
constexpr uint32_t kSymZeros = 17;           // zeros, kZerosMin.. times
constexpr uint32_t kSymManyZeros = 18;       // zeros, kManyZerosMin.. times
constexpr uint32_t kRepeatPreviousMin = 3, kRepeatPreviousBits = 2;  // 3..6
constexpr uint32_t kZerosMin = 3, kZerosBits = 3;                    // 3..10
constexpr uint32_t kManyZerosMin = 11, kManyZerosBits = 7;           // 11..138

// ---------------------------------------------------------------- audio
// Each channel's byte is estimated from its last value, kAudioTerms recent
// changes and the last change on any channel, with kAudioWeights weights
// in kMinWeight..kMaxWeight.  Every kAudioPeriod bytes of a channel the
// weight change that would have erred least (of kAudioErrorSums
// candidates: none, or one weight down or up) is made.
constexpr uint32_t kAudioTerms = 4;
constexpr uint32_t kAudioWeights = kAudioTerms + 1;
constexpr uint32_t kAudioErrorSums = 2 * kAudioWeights + 1;
constexpr uint32_t kAudioPeriod = 32;
constexpr int32_t kMinWeight = -17;
constexpr int32_t kMaxWeight = 16;

}  // namespace method20
