// Table headers: the code lengths of the LZ tables or of the audio tables,
// sent with a small bit-length code as changes against the last header.
#include <cstring>
#include "lib/decode/decoder20_state.h"

void ReadCodeTables(Decoder20& d) {
  if (d.inPos > kHeaderRefillAt) RefillInput(d, 0);
  uint32_t h = PeekBits16(d);
  d.audioMode = h & 0x8000;
  if (!(h & 0x4000)) memset(d.savedLengths, 0, sizeof d.savedLengths);
  SkipBits(d, kHeaderFlagBits);
  uint32_t n;
  if (d.audioMode) {
    d.channelCount = (int32_t)((h >> 12) & 3) + 1;
    if (d.channelCount <= d.currentChannel) d.currentChannel = 0;
    SkipBits(d, kChannelCountBits);
    n = kAudioSymbols * (uint32_t)d.channelCount;
  } else {
    n = kLzLengths;
  }
  // The flags and the 19 bit lengths take at most 80 bits, which the
  // refill check above leaves room for.
  uint8_t bitLengths[kBitLengthSymbols];
  for (uint32_t b = 0; b < kBitLengthSymbols; b++) bitLengths[b] = (uint8_t)GetBits(d, kBitLengthBits);
  BuildHuffmanTable(bitLengths, d.bitLengthTable, kBitLengthSymbols);

  // Positions past n stay 0 and go into savedLengths as 0.
  uint8_t working[kSavedLengths] = {};
  uint32_t i = 0;
  while (i < n) {
    if (d.inPos > kLengthsRefillAt) RefillInput(d, 0);
    uint32_t s = DecodeSymbol(d, d.bitLengthTable);
    if (s < kSymRepeatPrevious) {
      working[i] = (uint8_t)((d.savedLengths[i] + s) & 15);
      i++;
    } else if (s == kSymRepeatPrevious) {
      uint32_t r = GetBits(d, kRepeatPreviousBits) + kRepeatPreviousMin;
      uint8_t previous = i > 0 ? working[i - 1] : 0;  // nothing before position 0: repeat 0
      for (; r > 0 && i < n; r--) working[i++] = previous;
    } else {
      uint32_t r = s == kSymZeros ? GetBits(d, kZerosBits) + kZerosMin : GetBits(d, kManyZerosBits) + kManyZerosMin;
      for (; r > 0 && i < n; r--) working[i++] = 0;
    }
  }

  if (d.audioMode) {
    for (int32_t j = 0; j < d.channelCount; j++) {
      BuildHuffmanTable(working + j * kAudioSymbols, d.audioTables[j], kAudioSymbols);
#if !defined(KEL_COMPACT_DECODER)  // only the fast loops read them
      BuildFastTable(d.audioTables[j], d.audioFast[j]);
#endif
    }
  } else {
    BuildHuffmanTable(working, d.mainTable, kMainSymbols);
    BuildHuffmanTable(working + kMainSymbols, d.distanceTable, kDistanceSymbols);
    BuildHuffmanTable(working + kMainSymbols + kDistanceSymbols, d.repeatLengthTable, kRepeatLengthSymbols);
#if !defined(KEL_COMPACT_DECODER)
    BuildFastTable(d.mainTable, d.mainFast);
    BuildFastTable(d.distanceTable, d.distanceFast);
    BuildFastTable(d.repeatLengthTable, d.repeatLengthFast);
#endif
  }
  memcpy(d.savedLengths, working, sizeof working);
}
