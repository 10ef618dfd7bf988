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

// Alphabet sizes of the eight tables.
constexpr uint32_t kBitLengthSymbols = 19;
constexpr uint32_t kMainSymbols = 298;
constexpr uint32_t kDistanceSymbols = 48;
constexpr uint32_t kRepeatLengthSymbols = 28;
constexpr uint32_t kAudioSymbols = 257;
constexpr uint32_t kLzLengths = kMainSymbols + kDistanceSymbols + kRepeatLengthSymbols;  // 374
constexpr uint32_t kSavedLengths = 4 * kAudioSymbols;                                    // 1028

// Main alphabet.
constexpr uint32_t kSymRepeatLast = 256;     // repeat the last match
constexpr uint32_t kSymOldDistance = 257;    // 257..260: match at an old distance
constexpr uint32_t kSymShortMatch = 261;     // 261..268: length 2, short distance
constexpr uint32_t kSymNewTables = 269;      // a table header follows
constexpr uint32_t kSymNewMatch = 270;       // 270..297: new length slot, then distance
constexpr uint32_t kSymAudioNewTables = 256; // audio alphabet's table switch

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
  int32_t weights[5];    // w1..w5, within -17..16
  int32_t terms[4];      // t1..t4
  int32_t lastStep;      // change between the channel's last two bytes, -128..127
  uint32_t errorSums[11];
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
  HuffmanTable audioTables[4];
  FastTable mainFast;
  FastTable distanceFast;
  FastTable repeatLengthFast;
  FastTable audioFast[4];

  uint8_t savedLengths[kSavedLengths];
  uint32_t audioMode;
  int32_t channelCount;
  int32_t currentChannel;
  AudioChannelState audio[4];
  int32_t interChannelStep;

  uint8_t* window;
  uint32_t writePos;
  uint32_t flushedPos;
  // The window the last non-solid start cleared, and the end of what was
  // written into it since (kWindowSize once the writes went round it).
  const uint8_t* clearedWindow;
  uint32_t windowUsed;
  uint32_t oldDistances[4];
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

// Length, distance and short-distance slots.
extern const uint8_t LengthBase[28];
extern const uint8_t LengthBits[28];
extern const uint32_t DistanceBase[48];
extern const uint8_t DistanceBits[48];
extern const uint8_t ShortDistanceBase[8];
extern const uint8_t ShortDistanceBits[8];
