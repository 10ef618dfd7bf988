// The method 2.0 decoder's main loop: literals, matches, repeated matches,
// table switches and audio bytes into the 1 MiB window, written out in
// large pieces.
#include <cstring>
#include "unpack/decoder20_state.h"

const uint8_t LengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const uint8_t LengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Slots 0..35 double every second slot; 36..47 step by 65536.
const uint32_t DistanceBase[48] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
const uint8_t DistanceBits[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                  7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                  15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
const uint8_t ShortDistanceBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint8_t ShortDistanceBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Beyond the delivered data a stream may be read by this many bytes before
// the entry is cut short (see StopDamagedEntry).
constexpr int32_t kOverreadBytes = 8;

void ResetDecoder(Decoder20& d, int solid) {
  d.inPos = 0;
  d.bitPos = 0;
  if (solid) return;
  d.currentChannel = 0;
  d.interChannelStep = 0;
  memset(d.audio, 0, sizeof d.audio);
  memset(d.oldDistances, 0, sizeof d.oldDistances);
  d.oldDistanceIndex = 0;
  d.lastLength = 0;
  d.lastDistance = 0;
  memset(d.window, 0, kWindowSize);
  memset(d.savedLengths, 0, sizeof d.savedLengths);
  d.flushedPos = 0;
  d.writePos = 0;
}

void CopyMatch(Decoder20& d, uint32_t length, uint32_t distance) {
  d.oldDistances[d.oldDistanceIndex & 3] = distance;
  d.oldDistanceIndex++;
  d.lastDistance = distance;
  d.lastLength = length;
  *d.io.unpackedLeft -= (int32_t)length;
  // Byte by byte in increasing order: a distance below the length repeats
  // the last distance bytes.
  uint8_t* window = d.window;
  uint32_t w = d.writePos;
  for (uint32_t i = 0; i < length; i++) {
    window[w] = window[(w - distance) & kWindowMask];
    w = (w + 1) & kWindowMask;
  }
  d.writePos = w;
}

void FlushWindow(Decoder20& d) {
  if (d.flushedPos > d.writePos) {
    // The unwritten bytes wrap past the end of the window: the tail first.
    d.io.writeUnpacked(d.io.context, d.window + d.flushedPos, (0 - d.flushedPos) & kWindowMask);
    d.io.writeUnpacked(d.io.context, d.window, d.writePos);
  } else {
    d.io.writeUnpacked(d.io.context, d.window + d.flushedPos, d.writePos - d.flushedPos);
  }
  d.flushedPos = d.writePos;
}

void CheckTrailingTables(Decoder20& d) {
  if (d.inPos + 5 > (uint32_t)d.inFill) return;
  if (d.audioMode) {
    if (DecodeSymbol(d, d.audioTables[d.currentChannel]) == kSymAudioNewTables) ReadCodeTables(d);
  } else {
    if (DecodeSymbol(d, d.mainTable) == kSymNewTables) ReadCodeTables(d);
  }
}

// The main loop ends only through the count of unpacked bytes, and a step
// that switches tables or repeats a match of length 0 produces nothing.
// Over damaged data such steps could repeat for ever, so an entry also
// ends when its packed data is exhausted (a refill brought nothing) and
// the read position has passed the end of the delivered bytes by more than
// kOverreadBytes.  A well-formed stream never reads a bit it does not
// hold, so it never meets this bound; every step consumes at least one
// bit, so a damaged one always does.  The caller's check then reports the
// short entry.
static inline bool StopDamagedEntry(const Decoder20& d) {
  return d.inputExhausted && (int32_t)(d.inPos * 8 + d.bitPos) > (d.dataEnd + kOverreadBytes) * 8;
}

// One step of the main loop: one literal, match, table switch or audio byte.
static void DecodeStep(Decoder20& d) {
  d.writePos &= kWindowMask;
  if (d.inPos > kMainRefillAt) RefillInput(d, 0);
  if (((d.flushedPos - d.writePos) & kWindowMask) < kFlushMargin && d.writePos != d.flushedPos) FlushWindow(d);

  if (d.audioMode) {
    uint32_t s = DecodeSymbol(d, d.audioTables[d.currentChannel]);
    if (s == kSymAudioNewTables) {
      ReadCodeTables(d);
      return;
    }
    d.window[d.writePos++] = PredictAudioByte(d, s);
    if (++d.currentChannel >= d.channelCount) d.currentChannel = 0;
    *d.io.unpackedLeft -= 1;
    return;
  }

  uint32_t s = DecodeSymbol(d, d.mainTable);
  if (s < 256) {
    d.window[d.writePos++] = (uint8_t)s;
    *d.io.unpackedLeft -= 1;
  } else if (s >= kSymNewMatch) {
    uint32_t slot = s - kSymNewMatch;
    uint32_t length = LengthBase[slot] + 3u;
    if (LengthBits[slot]) length += GetBits(d, LengthBits[slot]);
    uint32_t dslot = DecodeSymbol(d, d.distanceTable);
    uint32_t distance = DistanceBase[dslot] + 1;
    if (DistanceBits[dslot]) distance += GetBits(d, DistanceBits[dslot]);
    if (distance >= 0x40000) length++;
    if (distance >= 0x2000) length++;
    CopyMatch(d, length, distance);
  } else if (s == kSymNewTables) {
    ReadCodeTables(d);
  } else if (s == kSymRepeatLast) {
    CopyMatch(d, d.lastLength, d.lastDistance);
  } else if (s < kSymShortMatch) {
    uint32_t k = s - kSymRepeatLast;
    uint32_t distance = d.oldDistances[(d.oldDistanceIndex - k) & 3];
    uint32_t slot = DecodeSymbol(d, d.repeatLengthTable);
    uint32_t length = LengthBase[slot] + 2u;
    if (LengthBits[slot]) length += GetBits(d, LengthBits[slot]);
    if (distance >= 0x40000) length++;
    if (distance >= 0x2000) length++;
    if (distance >= 0x101) length++;
    CopyMatch(d, length, distance);
  } else {
    uint32_t slot = s - kSymShortMatch;
    uint32_t distance = ShortDistanceBase[slot] + 1u + GetBits(d, ShortDistanceBits[slot]);
    CopyMatch(d, 2, distance);
  }
}

void RunDecoder20(Decoder20& d, uint8_t* window, int solid, const DecoderIo& io) {
  d.io = io;
  d.window = window;
  ResetDecoder(d, solid);
  RefillInput(d, 1);
  // A non-solid entry begins with a table header; a solid one decodes with
  // the tables the previous entry left.
  if (!solid) ReadCodeTables(d);
  // With the count lowered by one first, the loop ends after exactly N
  // bytes when the data ends on a step boundary; a match that crosses the
  // end is completed.
  *d.io.unpackedLeft -= 1;
  while (*d.io.unpackedLeft >= 0 && !StopDamagedEntry(d)) DecodeStep(d);
  CheckTrailingTables(d);
  FlushWindow(d);
}
