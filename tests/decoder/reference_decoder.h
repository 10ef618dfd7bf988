// A plain transcription of the method 2.0 decoding rules, one byte and one
// comparison at a time, kept apart from the module's decoder so the two
// can be compared on any input.  Slow on purpose: nothing here is tuned.
#pragma once
#include <cstdint>
#include "lib/decode/decoder20.h"

namespace reference {

struct Table {
  uint32_t symbolCount;
  uint32_t codeStart[17];
  uint32_t firstIndex[16];
  uint32_t symbols[298];
};

struct Channel {
  int32_t weights[5];
  int32_t terms[4];
  int32_t lastStep;
  uint32_t errorSums[11];
  uint32_t sampleCount;
  int32_t lastSample;
};

struct State {
  uint8_t inBuf[8192];
  uint32_t inPos;
  uint32_t bitPos;
  int32_t inFill;
  int32_t dataEnd;
  int32_t inputExhausted;
  Table bitLengthTable, mainTable, distanceTable, repeatLengthTable, audioTables[4];
  uint8_t savedLengths[1028];
  uint32_t audioMode;
  int32_t channelCount;
  int32_t currentChannel;
  Channel audio[4];
  int32_t interChannelStep;
  uint8_t* window;
  uint32_t writePos;
  uint32_t flushedPos;
  uint32_t oldDistances[4];
  uint32_t oldDistanceIndex;
  uint32_t lastLength;
  uint32_t lastDistance;
  DecoderIo io;
};

void Run(State& d, uint8_t* window, int solid, const DecoderIo& io);
void BuildTable(const uint8_t* lengths, Table& table, uint32_t count);
uint8_t PredictAudioByte(State& d, uint32_t code);

}  // namespace reference
