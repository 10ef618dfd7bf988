// The method 2.0 decoder's state record and its operations.
//
// Bit input: inBuf holds the packed bytes; the stream is read from bit 7
// to bit 0 of each byte.  The read position is inPos bytes and bitPos bits.
// A continuing refill keeps the last 32 bytes of the buffer, so every
// reader refills at a threshold that leaves room for all it reads before
// its next check (main loop 8162, table header 8167, code lengths 8187).
// Bytes past the delivered data are never cleared: they keep what an
// earlier refill or entry left there, and a damaged stream reads them.
#pragma once
#include <cstdint>
#include "lib/decode/decoder20.h"

constexpr uint32_t kInBufSize = 8192;
constexpr uint32_t kRefillKeep = 32;                      // bytes a continuing refill keeps
constexpr uint32_t kRefillRead = kInBufSize - kRefillKeep;  // 8160
constexpr uint32_t kMainRefillAt = 8162;
constexpr uint32_t kHeaderRefillAt = 8167;
constexpr uint32_t kLengthsRefillAt = 8187;

// The format's constants the decoder reads by.
using method20::kAudioErrorSums;
using method20::kAudioPeriod;
using method20::kAudioSymbols;
using method20::kAudioTerms;
using method20::kAudioWeights;
using method20::kBitLengthBits;
using method20::kBitLengthSymbols;
using method20::kBonusDistance;
using method20::kChannelCountBits;
using method20::kDistanceBase;
using method20::kDistanceBits;
using method20::kDistanceSymbols;
using method20::kHeaderFlagBits;
using method20::kLengthBase;
using method20::kLengthBits;
using method20::kLzLengths;
using method20::kMainSymbols;
using method20::kManyZerosBits;
using method20::kManyZerosMin;
using method20::kMaxChannels;
using method20::kMaxMatchLength;
using method20::kMaxWeight;
using method20::kMinNewLength;
using method20::kMinOldLength;
using method20::kMinWeight;
using method20::kOldBonusDistance;
using method20::kOldDistances;
using method20::kRepeatLengthSymbols;
using method20::kRepeatPreviousBits;
using method20::kRepeatPreviousMin;
using method20::kSavedLengths;
using method20::kSecondBonusDistance;
using method20::kShortDistanceBase;
using method20::kShortDistanceBits;
using method20::kShortMatchLength;
using method20::kSymAudioNewTables;
using method20::kSymManyZeros;
using method20::kSymNewMatch;
using method20::kSymNewTables;
using method20::kSymOldDistance;
using method20::kSymRepeatLast;
using method20::kSymRepeatPrevious;
using method20::kSymShortMatch;
using method20::kSymZeros;
using method20::kZerosBits;
using method20::kZerosMin;

// A step never writes more than 260 bytes; the window is written out when
// less than 270 bytes of free space remain before unwritten bytes.
constexpr uint32_t kFlushMargin = 270;

// Canonical code of one alphabet, decoded without a lookup array: a code's
// length is found by comparing the 16-bit look-ahead (bit 0 cleared) with
// the running limits codeStart, its symbol by its offset within that length.
struct HuffmanTable {
  uint32_t symbolCount;
  uint32_t codeStart[17];   // [L] for L = 1..16: first left-aligned value of length L, capped at 0xFFFF
  uint32_t firstIndex[16];  // [L] for L = 0..15: index in symbols of the first code of length L
  uint16_t symbols[kMainSymbols];  // slots past the coded symbols keep earlier builds' values
};

// Direct lookup on the first kFastBits of the stream, filled from the same
// limits as the canonical decode: an entry holds the symbol and its code
// length, or 0 when the code is longer (the limits then decide).
constexpr uint32_t kFastBits = 11;
struct FastTable {
  uint16_t entry[1u << kFastBits];  // symbol | length << 9; 0: longer than kFastBits
};

struct AudioChannelState {
  int32_t weights[kAudioWeights];  // w1..w5, within -17..16
  int32_t terms[kAudioTerms];      // t1..t4
  int32_t lastStep;                // change between the channel's last two bytes, -128..127
  uint32_t errorSums[kAudioErrorSums];
  uint32_t sampleCount;
  int32_t lastSample;    // last value before it was cut to a byte
};

struct Decoder20 {
  // Bit input.  8 bytes of slack after the buffer let a word-wide load at
  // any position stay inside the record; they never influence a result.
  uint8_t inBuf[kInBufSize + 8];
  uint32_t inPos;
  uint32_t bitPos;
  int32_t inFill;
  // End of the delivered bytes in inBuf coordinates (it drops by 8160 with
  // every continuing refill that brings nothing) and whether a refill has
  // brought nothing since the entry began: together they stop an entry
  // whose damaged data would otherwise be read for ever.
  int32_t dataEnd;
  int32_t inputExhausted;

  HuffmanTable bitLengthTable;
  HuffmanTable mainTable;
  HuffmanTable distanceTable;
  HuffmanTable repeatLengthTable;
  HuffmanTable audioTables[kMaxChannels];
  FastTable mainFast;
  FastTable distanceFast;
  FastTable repeatLengthFast;
  FastTable audioFast[kMaxChannels];

  uint8_t savedLengths[kSavedLengths];
  uint32_t audioMode;
  int32_t channelCount;
  int32_t currentChannel;
  AudioChannelState audio[kMaxChannels];
  int32_t interChannelStep;

  uint8_t* window;
  uint32_t writePos;
  uint32_t flushedPos;
  // The window the last non-solid start cleared, and the end of what was
  // written into it since (kWindowSize once the writes went round it).
  const uint8_t* clearedWindow;
  uint32_t windowUsed;
  uint32_t oldDistances[kOldDistances];
  uint32_t oldDistanceIndex;
  uint32_t lastLength;
  uint32_t lastDistance;

  DecoderIo io;
};

// Bit input and Huffman tables.
void RefillInput(Decoder20& d, int first);
uint32_t PeekBits16(const Decoder20& d);
void SkipBits(Decoder20& d, uint32_t n);
uint32_t GetBits(Decoder20& d, uint32_t n);
void BuildHuffmanTable(const uint8_t* lengths, HuffmanTable& table, uint32_t count);
uint32_t DecodeSymbol(Decoder20& d, const HuffmanTable& table);
// Fills fast from table (after BuildHuffmanTable).
void BuildFastTable(const HuffmanTable& table, FastTable& fast);
// The symbol and code length (returned through length) for a 16-bit
// look-ahead x; the position does not move.
uint32_t DecodeLookahead(const HuffmanTable& table, uint32_t x, uint32_t& length);

// Code-length tables.
void ReadCodeTables(Decoder20& d);

// Audio predictor.
uint8_t PredictAudioByte(Decoder20& d, uint32_t code);

// LZ decoder.
void ResetDecoder(Decoder20& d, int solid);
void CopyMatch(Decoder20& d, uint32_t length, uint32_t distance);
void FlushWindow(Decoder20& d);
void CheckTrailingTables(Decoder20& d);
