/*
 * Decodes each entry with both the module decoder and the reference, each with its own window and
 * state, and lets tests check that they agree. Both sides keep their state and windows between Run
 * calls, which solid entries depend on, while each Run starts both ios afresh from the same packed
 * bytes and size. Same checks results in a fixed order and reports only the first difference it
 * finds. SingleDecoder follows the same pattern for the module decoder alone.
 */
#include "tests/decoder/harness.h"

#include <cstring>
#include <sstream>

// Both windows start as kWindowSize zero bytes.
DecoderPair::DecoderPair()
    : fast(new Decoder20()), slow(new reference::State()), fastWindow(kWindowSize), slowWindow(kWindowSize) {}

void DecoderPair::Run(const std::vector<uint8_t>& packed, int32_t size, bool solid) {
  fastIo = MemoryIo();
  fastIo.packed = packed;
  fastIo.unpackedLeft = size;
  // slowIo is copied after fastIo is filled in, so both decoders see identical packed bytes and
  // the same starting count.
  slowIo = fastIo;
  RunDecoder20(*fast, fastWindow.data(), solid, fastIo.Io());
  reference::Run(*slow, slowWindow.data(), solid, slowIo.Io());
}

namespace {

// The comparison covers symbolCount, codeStart for lengths 1 to 16, firstIndex for 0 to 15, and
// only the first symbolCount entries of symbols.
bool SameTable(const HuffmanTable& a, const reference::Table& b) {
  if (a.symbolCount != b.symbolCount) return false;
  for (int L = 1; L <= 16; L++)
    if (a.codeStart[L] != b.codeStart[L]) return false;
  for (int L = 0; L < 16; L++)
    if (a.firstIndex[L] != b.firstIndex[L]) return false;
  for (uint32_t i = 0; i < b.symbolCount; i++)
    if (a.symbols[i] != b.symbols[i]) return false;
  return true;
}

bool SameChannel(const AudioChannelState& a, const reference::Channel& b) {
  return memcmp(a.weights, b.weights, sizeof a.weights) == 0 && memcmp(a.terms, b.terms, sizeof a.terms) == 0 &&
         a.lastStep == b.lastStep && memcmp(a.errorSums, b.errorSums, sizeof a.errorSums) == 0 &&
         a.sampleCount == b.sampleCount && a.lastSample == b.lastSample;
}

}  // namespace

::testing::AssertionResult DecoderPair::Same() const {
  const Decoder20& a = *fast;
  const reference::State& b = *slow;
  std::ostringstream why;
  // Output is checked first so that a mismatch names the first differing byte. Here i stops at
  // that byte, or at the shorter length when one output is a prefix of the other.
  if (fastIo.output != slowIo.output) {
    size_t i = 0;
    while (i < fastIo.output.size() && i < slowIo.output.size() && fastIo.output[i] == slowIo.output[i]) i++;
    why << "output differs at byte " << i << " (sizes " << fastIo.output.size() << ", " << slowIo.output.size() << ")";
  } else if (fastIo.writeSizes != slowIo.writeSizes) {
    why << "write pieces differ (" << fastIo.writeSizes.size() << " and " << slowIo.writeSizes.size() << " calls)";
  } else if (fastIo.reads != slowIo.reads) {
    why << "reads differ (" << fastIo.reads.size() << " and " << slowIo.reads.size() << " calls)";
  } else if (fastIo.unpackedLeft != slowIo.unpackedLeft) {
    why << "final count " << fastIo.unpackedLeft << " against " << slowIo.unpackedLeft;
  } else if (fastWindow != slowWindow) {
    why << "window contents differ";
  } else if (memcmp(a.inBuf, b.inBuf, sizeof b.inBuf) != 0 || a.inPos != b.inPos || a.bitPos != b.bitPos ||
             a.inFill != b.inFill) {
    why << "bit input differs: inPos " << a.inPos << "/" << b.inPos << " bitPos " << a.bitPos << "/" << b.bitPos
        << " inFill " << a.inFill << "/" << b.inFill;
  } else if (!SameTable(a.bitLengthTable, b.bitLengthTable) || !SameTable(a.mainTable, b.mainTable) ||
             !SameTable(a.distanceTable, b.distanceTable) || !SameTable(a.repeatLengthTable, b.repeatLengthTable) ||
             !SameTable(a.audioTables[0], b.audioTables[0]) || !SameTable(a.audioTables[1], b.audioTables[1]) ||
             !SameTable(a.audioTables[2], b.audioTables[2]) || !SameTable(a.audioTables[3], b.audioTables[3])) {
    why << "tables differ";
  } else if (memcmp(a.savedLengths, b.savedLengths, sizeof b.savedLengths) != 0) {
    why << "saved lengths differ";
  } else if (a.audioMode != b.audioMode || a.channelCount != b.channelCount || a.currentChannel != b.currentChannel ||
             a.interChannelStep != b.interChannelStep) {
    why << "audio mode state differs";
  } else if (!SameChannel(a.audio[0], b.audio[0]) || !SameChannel(a.audio[1], b.audio[1]) ||
             !SameChannel(a.audio[2], b.audio[2]) || !SameChannel(a.audio[3], b.audio[3])) {
    why << "predictor records differ";
  } else if (a.writePos != b.writePos || a.flushedPos != b.flushedPos ||
             memcmp(a.oldDistances, b.oldDistances, sizeof b.oldDistances) != 0 ||
             a.oldDistanceIndex != b.oldDistanceIndex || a.lastLength != b.lastLength ||
             a.lastDistance != b.lastDistance) {
    why << "match state differs: writePos " << a.writePos << "/" << b.writePos << " flushedPos " << a.flushedPos << "/"
        << b.flushedPos;
  } else {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << why.str();
}

SingleDecoder::SingleDecoder() : d(new Decoder20()), window(kWindowSize) {}

// The io is reset on each call while d and window persist, and the returned reference stays valid
// until the next Run.
MemoryIo& SingleDecoder::Run(const std::vector<uint8_t>& packed, int32_t size, bool solid) {
  io = MemoryIo();
  io.packed = packed;
  io.unpackedLeft = size;
  RunDecoder20(*d, window.data(), solid, io.Io());
  return io;
}
