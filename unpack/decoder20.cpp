// The method 2.0 decoder's main loop: literals, matches, repeated matches,
// table switches and audio bytes into the 1 MiB window, written out in
// large pieces.
#include <cstring>
#include "unpack/audio_predictor.h"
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

// ---------------------------------------------------------------- fast steps
//
// The fast loops below run the same steps as DecodeStep, with the checks
// that DecodeStep makes at the start of every step hoisted out: they run
// only while no step can need a refill (inPos at most 8162), a write-out
// (at least 270 bytes of free space) or the window's end (a step writes at
// most 260 bytes), while the count is not negative and before the packed
// data has run out.  Every other step goes through DecodeStep, so buffer
// ends, the window wrap and the damaged-data stop keep their literal form.
// Reads, writes, window contents and state stay identical to DecodeStep's.

constexpr uint32_t kLongestStep = 260;
constexpr uint32_t kFastPosEnd = (kMainRefillAt + 1) * 8;  // bit position at which a refill is due

static inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// The highest writePos at which a fast step may start, or 0 with ok false
// when none may.
static inline bool FastWriteLimit(const Decoder20& d, uint32_t& limit) {
  uint32_t w = d.writePos, f = d.flushedPos;
  if (w >= kWindowSize) return false;
  if (f > w) {
    // Unwritten bytes wrapped: the free space is f - w.
    if (f - w < kFlushMargin) return false;
    limit = f - kFlushMargin;
  } else {
    // Free space f + 1 MiB - w; and the step must end inside the window.
    limit = f + kWindowSize - kFlushMargin;
    if (limit > kWindowSize - kLongestStep) limit = kWindowSize - kLongestStep;
    if (w > limit) return false;
  }
  return true;
}

// The match copy of CopyMatch for a destination that does not reach the
// window's end.  Byte by byte in increasing order means: a source behind
// the destination repeats its last `distance` bytes; a source ahead of it
// (a distance reaching round the window) is old content, read before it is
// overwritten; distance 0 or 1 MiB copies each byte onto itself.
static inline void CopyInside(uint8_t* window, uint32_t w, uint32_t length, uint32_t distance) {
  uint32_t src = (w - distance) & kWindowMask;
  uint8_t* out = window + w;
  const uint8_t* from = window + src;
  // Pieces of 8 bytes give the same bytes when everything a piece reads is
  // final before it is written: a source at least 8 bytes behind, or a
  // source wholly ahead of the destination (then inside the window).
  bool pieces = src < w ? distance >= 8 : src >= w + length && src + (length < 8 ? 8 : length) <= kWindowSize;
  if (pieces) {
    if (length >= 8) {
      uint32_t i = 0;
      for (; i + 8 <= length; i += 8) {
        uint64_t t;
        memcpy(&t, from + i, 8);
        memcpy(out + i, &t, 8);
      }
      if (i < length) {  // the last piece ends with the match, overlapping the one before
        uint64_t t;
        memcpy(&t, from + length - 8, 8);
        memcpy(out + length - 8, &t, 8);
      }
    } else {
      // Fewer than 8 bytes: merge them into the 8 at the destination, whose
      // other bytes are written back as they were (a step never starts
      // within 260 bytes of the window's end).
      static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the merge mask takes the first bytes as the low ones");
      uint64_t t, u;
      memcpy(&t, from, 8);
      memcpy(&u, out, 8);
      uint64_t mask = (1ull << (8 * length)) - 1;  // length 0..7
      u = (t & mask) | (u & ~mask);
      memcpy(out, &u, 8);
    }
  } else if (distance == 1 && w > 0) {
    memset(out, out[-1], length);
  } else if (src != w) {
    for (uint32_t i = 0; i < length; i++) out[i] = window[(src + i) & kWindowMask];
  }
}

// Decodes one symbol from the top of v (at least 16 valid bits) with the
// lookup, falling back to the limits for long codes; sets length.
static inline uint32_t DecodeTop(const HuffmanTable& table, const FastTable& fast, uint64_t v, uint32_t& length) {
  uint32_t e = fast.entry[v >> (64 - kFastBits)];
  if (__builtin_expect(e != 0, 1)) {
    length = e >> 9;
    return e & 511;
  }
  return DecodeLookahead(table, (uint32_t)(v >> 48), length);
}

// LZ steps.  One 64-bit load gives at least 57 bits, more than the 51 that
// the longest step reads (15 + 5 + 15 + 16).
static void FastLzSteps(Decoder20& d) {
  uint32_t limit;
  if (!FastWriteLimit(d, limit)) return;
  uint8_t* const window = d.window;
  const uint8_t* const in = d.inBuf;
  uint32_t w = d.writePos;
  uint32_t pos = d.inPos * 8 + d.bitPos;
  int32_t left = *d.io.unpackedLeft;
  while (left >= 0 && w <= limit && pos < kFastPosEnd) {
    uint64_t v = LoadBigEndian64(in + (pos >> 3)) << (pos & 7);
    uint32_t n;
    uint32_t s = DecodeTop(d.mainTable, d.mainFast, v, n);
    v <<= n;
    pos += n;
    if (s < 256) {
      window[w++] = (uint8_t)s;
      left--;
      // Further literals from the same load while it holds a whole code
      // (at least 57 valid bits); each is a step of its own, so the checks
      // of a step start come first.  A symbol that is no literal is left
      // for the next round.
      for (uint32_t valid = 57 - n; valid >= 15 && left >= 0 && w <= limit && pos < kFastPosEnd; valid -= n) {
        s = DecodeTop(d.mainTable, d.mainFast, v, n);
        if (s >= 256) break;
        v <<= n;
        pos += n;
        window[w++] = (uint8_t)s;
        left--;
      }
      continue;
    }
    uint32_t length, distance;
    if (s >= kSymNewMatch) {
      uint32_t slot = s - kSymNewMatch;
      length = LengthBase[slot] + 3u;
      if (uint32_t bits = LengthBits[slot]) {
        length += (uint32_t)(v >> (64 - bits));
        v <<= bits;
        pos += bits;
      }
      uint32_t dslot = DecodeTop(d.distanceTable, d.distanceFast, v, n);
      v <<= n;
      pos += n;
      distance = DistanceBase[dslot] + 1;
      if (uint32_t bits = DistanceBits[dslot]) {
        distance += (uint32_t)(v >> (64 - bits));
        pos += bits;
      }
      if (distance >= 0x40000) length++;
      if (distance >= 0x2000) length++;
    } else if (s == kSymNewTables) {
      d.writePos = w;
      d.inPos = pos >> 3;
      d.bitPos = pos & 7;
      *d.io.unpackedLeft = left;
      ReadCodeTables(d);
      return;
    } else if (s == kSymRepeatLast) {
      length = d.lastLength;
      distance = d.lastDistance;
    } else if (s < kSymShortMatch) {
      distance = d.oldDistances[(d.oldDistanceIndex - (s - kSymRepeatLast)) & 3];
      uint32_t slot = DecodeTop(d.repeatLengthTable, d.repeatLengthFast, v, n);
      v <<= n;
      pos += n;
      length = LengthBase[slot] + 2u;
      if (uint32_t bits = LengthBits[slot]) {
        length += (uint32_t)(v >> (64 - bits));
        pos += bits;
      }
      if (distance >= 0x40000) length++;
      if (distance >= 0x2000) length++;
      if (distance >= 0x101) length++;
    } else {
      uint32_t slot = s - kSymShortMatch;
      uint32_t bits = ShortDistanceBits[slot];
      distance = ShortDistanceBase[slot] + 1u + (uint32_t)(v >> (64 - bits));
      pos += bits;
      length = 2;
    }
    d.oldDistances[d.oldDistanceIndex & 3] = distance;
    d.oldDistanceIndex++;
    d.lastDistance = distance;
    d.lastLength = length;
    left -= (int32_t)length;
    CopyInside(window, w, length, distance);
    w += length;
  }
  d.writePos = w;
  d.inPos = pos >> 3;
  d.bitPos = pos & 7;
  *d.io.unpackedLeft = left;
}

// What the error sums of one channel need from each byte of its current
// 32-byte period.  The fast loop logs the bytes and adds them up once per
// period, four bytes at a time; sums of unsigned numbers do not depend on
// the order of the additions.
struct PeriodLog {
  int32_t delta[32];
  int32_t t1[32], t2[32], t3[32], t4[32];
  int32_t inter[32];
};

typedef int32_t Lanes __attribute__((vector_size(16)));

static inline Lanes LoadLanes(const int32_t* p) {
  Lanes v;
  memcpy(&v, p, sizeof v);
  return v;
}

static inline Lanes AbsoluteLanes(Lanes x) {
  Lanes sign = x >> 31;
  return (x ^ sign) - sign;
}

// Adds the errors of the logged bytes from..to-1 to r's sums (no lane
// comes near overflow: 32 bytes of at most 1279 each).
static void AddLoggedErrors(AudioChannelState& r, const PeriodLog& log, uint32_t from, uint32_t to) {
  Lanes sum[11] = {};
  uint32_t j = from;
  for (; j + 4 <= to; j += 4) {
    Lanes delta = LoadLanes(log.delta + j);
    Lanes t1 = LoadLanes(log.t1 + j), t2 = LoadLanes(log.t2 + j);
    Lanes t3 = LoadLanes(log.t3 + j), t4 = LoadLanes(log.t4 + j);
    Lanes inter = LoadLanes(log.inter + j);
    sum[0] += AbsoluteLanes(delta);
    sum[1] += AbsoluteLanes(delta - t1);
    sum[2] += AbsoluteLanes(delta + t1);
    sum[3] += AbsoluteLanes(delta - t2);
    sum[4] += AbsoluteLanes(delta + t2);
    sum[5] += AbsoluteLanes(delta - t3);
    sum[6] += AbsoluteLanes(delta + t3);
    sum[7] += AbsoluteLanes(delta - t4);
    sum[8] += AbsoluteLanes(delta + t4);
    sum[9] += AbsoluteLanes(delta - inter);
    sum[10] += AbsoluteLanes(delta + inter);
  }
  uint32_t* e = r.errorSums;
  for (int k = 0; k < 11; k++) e[k] += (uint32_t)(sum[k][0] + sum[k][1] + sum[k][2] + sum[k][3]);
  for (; j < to; j++) {
    int32_t delta = log.delta[j];
    e[0] += AbsoluteDifference(delta, 0);
    e[1] += AbsoluteDifference(delta, log.t1[j]);
    e[2] += AbsoluteDifference(delta, -log.t1[j]);
    e[3] += AbsoluteDifference(delta, log.t2[j]);
    e[4] += AbsoluteDifference(delta, -log.t2[j]);
    e[5] += AbsoluteDifference(delta, log.t3[j]);
    e[6] += AbsoluteDifference(delta, -log.t3[j]);
    e[7] += AbsoluteDifference(delta, log.t4[j]);
    e[8] += AbsoluteDifference(delta, -log.t4[j]);
    e[9] += AbsoluteDifference(delta, log.inter[j]);
    e[10] += AbsoluteDifference(delta, -log.inter[j]);
  }
}

// Audio steps: one code per byte with the current channel's table.  The
// predictor records are worked on in a local copy, which window stores
// cannot alias, so they need not be reloaded after every byte.
static void FastAudioSteps(Decoder20& d) {
  uint32_t limit;
  if (!FastWriteLimit(d, limit)) return;
  uint8_t* const window = d.window;
  const uint8_t* const in = d.inBuf;
  uint32_t w = d.writePos;
  uint32_t pos = d.inPos * 8 + d.bitPos;
  int32_t left = *d.io.unpackedLeft;
  int32_t channel = d.currentChannel;
  const int32_t channels = d.channelCount;
  int32_t inter = d.interChannelStep;
  AudioChannelState records[4];
  memcpy(records, d.audio, sizeof records);
  PeriodLog logs[4];
  uint32_t logged[4];  // bytes of each period already in errorSums
  for (int c = 0; c < 4; c++) logged[c] = records[c].sampleCount & 31;
  bool switchTables = false;
  while (left >= 0 && w <= limit && pos < kFastPosEnd) {
    uint64_t v = LoadBigEndian64(in + (pos >> 3)) << (pos & 7);
    uint32_t n;
    uint32_t s = DecodeTop(d.audioTables[channel], d.audioFast[channel], v, n);
    pos += n;
    if (s == kSymAudioNewTables) {
      switchTables = true;
      break;
    }
    AudioChannelState& r = records[channel];
    PeriodLog& log = logs[channel];
    uint32_t j = r.sampleCount & 31;
    log.inter[j] = inter;
    int32_t value = PredictValue(r, inter, s);
    log.delta[j] = ScaledError(s);
    log.t1[j] = r.terms[0];
    log.t2[j] = r.terms[1];
    log.t3[j] = r.terms[2];
    log.t4[j] = r.terms[3];
    if (j == 31) {
      AddLoggedErrors(r, log, logged[channel], 32);
      logged[channel] = 0;
      AdaptWeights(r);
    }
    window[w++] = (uint8_t)value;
    if (++channel >= channels) channel = 0;
    left--;
  }
  for (int c = 0; c < 4; c++) AddLoggedErrors(records[c], logs[c], logged[c], records[c].sampleCount & 31);
  memcpy(d.audio, records, sizeof records);
  d.writePos = w;
  d.inPos = pos >> 3;
  d.bitPos = pos & 7;
  *d.io.unpackedLeft = left;
  d.currentChannel = channel;
  d.interChannelStep = inter;
  if (switchTables) ReadCodeTables(d);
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
  while (*d.io.unpackedLeft >= 0 && !StopDamagedEntry(d)) {
    // Until the packed data runs out, the fast loops take every step they
    // can; the step they stop before goes through DecodeStep.
    if (!d.inputExhausted && d.inPos <= kMainRefillAt) {
      uint32_t before = d.inPos * 8 + d.bitPos;
      if (d.audioMode) FastAudioSteps(d);
      else FastLzSteps(d);
      if (d.inPos * 8 + d.bitPos != before) continue;
    }
    DecodeStep(d);
  }
  CheckTrailingTables(d);
  FlushWindow(d);
}
