// The method 2.0 decoder's main loop: literals, matches, repeated matches,
// table switches and audio bytes into the 1 MiB window, written out in
// large pieces.
#include <cstring>
#include "lib/decode/audio_predictor.h"
#include "lib/decode/decoder20_state.h"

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
#if defined(KEL_COMPACT_DECODER)
  memset(d.window, 0, kWindowSize);
#else
  // An entry that does not continue a solid stream starts on a window of
  // zeros.  Only what was written since the last clearing needs it again
  // (a 1 MiB clearing per entry was half the time of extracting small
  // files); a window this decoder did not clear last is cleared whole.
  uint32_t used = kWindowSize;
  if (d.clearedWindow == d.window && d.flushedPos <= d.writePos)
    used = d.writePos > d.windowUsed ? d.writePos : d.windowUsed;
  memset(d.window, 0, used);
  d.clearedWindow = d.window;
  d.windowUsed = 0;
#endif
  memset(d.savedLengths, 0, sizeof d.savedLengths);
  d.flushedPos = 0;
  d.writePos = 0;
}

void ForgetWindow(Decoder20& d) { d.clearedWindow = nullptr; }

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
#if !defined(KEL_COMPACT_DECODER)
  // Every byte written reaches here before the writes go round the window.
  if (d.flushedPos > d.writePos) d.windowUsed = kWindowSize;
  else if (d.writePos > d.windowUsed) d.windowUsed = d.writePos;
#endif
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
    uint32_t length = kLengthBase[slot] + kMinNewLength;
    if (kLengthBits[slot]) length += GetBits(d, kLengthBits[slot]);
    uint32_t dslot = DecodeSymbol(d, d.distanceTable);
    uint32_t distance = kDistanceBase[dslot] + 1;
    if (kDistanceBits[dslot]) distance += GetBits(d, kDistanceBits[dslot]);
    if (distance >= kSecondBonusDistance) length++;
    if (distance >= kBonusDistance) length++;
    CopyMatch(d, length, distance);
  } else if (s == kSymNewTables) {
    ReadCodeTables(d);
  } else if (s == kSymRepeatLast) {
    CopyMatch(d, d.lastLength, d.lastDistance);
  } else if (s < kSymShortMatch) {
    uint32_t k = s - kSymRepeatLast;
    uint32_t distance = d.oldDistances[(d.oldDistanceIndex - k) & 3];
    uint32_t slot = DecodeSymbol(d, d.repeatLengthTable);
    uint32_t length = kLengthBase[slot] + kMinOldLength;
    if (kLengthBits[slot]) length += GetBits(d, kLengthBits[slot]);
    if (distance >= kSecondBonusDistance) length++;
    if (distance >= kBonusDistance) length++;
    if (distance >= kOldBonusDistance) length++;
    CopyMatch(d, length, distance);
  } else {
    uint32_t slot = s - kSymShortMatch;
    uint32_t distance = kShortDistanceBase[slot] + 1u + GetBits(d, kShortDistanceBits[slot]);
    CopyMatch(d, kShortMatchLength, distance);
  }
}

// ---------------------------------------------------------------- fast steps
//
// The Windows module, whose size is bounded, takes every step through
// DecodeStep: it is built without the fast loops (KEL_COMPACT_DECODER).
#if !defined(KEL_COMPACT_DECODER)
//
// The fast loops below run the same steps as DecodeStep, with the checks
// that DecodeStep makes at the start of every step hoisted out: they run
// only while no step can need a refill (inPos at most 8162), a write-out
// (at least 270 bytes of free space) or the window's end (a step writes at
// most 260 bytes), while the count is not negative and before the packed
// data has run out.  Every other step goes through DecodeStep, so buffer
// ends, the window wrap and the damaged-data stop keep their literal form.
// Reads, writes, window contents and state stay identical to DecodeStep's.

constexpr uint32_t kLongestStep = kMaxMatchLength;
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

static inline void Move8(uint8_t* to, const uint8_t* from) {
  uint64_t t;
  memcpy(&t, from, 8);
  memcpy(to, &t, 8);
}

// Copies length bytes (0..260) between spans that do not overlap, in
// pieces that never touch a byte outside either span: the last piece of
// each size ends with the span, overlapping the one before.
static inline void CopyApart(uint8_t* out, const uint8_t* from, uint32_t length) {
  if (length >= 16) {
    uint32_t i = 0;
    for (; i + 16 <= length; i += 16) {
      uint8_t t[16];
      memcpy(t, from + i, 16);
      memcpy(out + i, t, 16);
    }
    if (i < length) {
      uint8_t t[16];
      memcpy(t, from + length - 16, 16);
      memcpy(out + length - 16, t, 16);
    }
  } else if (length >= 8) {
    uint64_t a, b;
    memcpy(&a, from, 8);
    memcpy(&b, from + length - 8, 8);
    memcpy(out, &a, 8);
    memcpy(out + length - 8, &b, 8);
  } else if (length >= 4) {
    uint32_t a, b;
    memcpy(&a, from, 4);
    memcpy(&b, from + length - 4, 4);
    memcpy(out, &a, 4);
    memcpy(out + length - 4, &b, 4);
  } else if (length >= 2) {
    uint16_t a, b;
    memcpy(&a, from, 2);
    memcpy(&b, from + length - 2, 2);
    memcpy(out, &a, 2);
    memcpy(out + length - 2, &b, 2);
  } else if (length == 1) {
    out[0] = from[0];
  }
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
  // Spans apart (the source ends before the destination begins, or lies
  // wholly ahead of it inside the window): a plain copy gives those bytes.
  if (src < w ? distance >= length : src >= w + length && src + length <= kWindowSize) {
    CopyApart(out, from, length);
  } else if (src < w && distance >= 8) {
    // Overlapping, at least 8 bytes behind (so length > 8): a piece of 8
    // reads only bytes already final.
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) Move8(out + i, from + i);
    if (i < length) Move8(out + length - 8, from + length - 8);
  } else if (distance == 1 && w > 0) {
    memset(out, out[-1], length);
  } else if (src < w) {
    for (uint32_t i = 0; i < length; i++) out[i] = from[i];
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

// LZ steps.  The bits come from a 64-bit register as in the audio steps:
// it holds the stream from the read position on, its first bit at the top,
// `avail` of them loaded; each step first tops it up to at least 56 bits
// without a branch, more than the 51 that the longest step reads
// (15 + 5 + 15 + 16).  The lookup of the next main code is made as soon as
// the bits before it are gone; a literal leaves at least 41 bits, enough
// for two more literal codes without a top-up.  The read position is
// (in - inBuf) * 8 - avail.
//
// The count falls by exactly the bytes written, so "the count is not
// negative" is "w has not passed its start plus the count", folded into
// the write limit.
static void FastLzSteps(Decoder20& d) {
  uint32_t limit;
  if (!FastWriteLimit(d, limit)) return;
  const int32_t left0 = *d.io.unpackedLeft;
  const uint32_t w0 = d.writePos;
  if (left0 < 0) return;
  if ((uint32_t)left0 < limit - w0) limit = w0 + (uint32_t)left0;
  uint8_t* const window = d.window;
  const uint8_t* const base = d.inBuf;
  const uint16_t* const mainFast = d.mainFast.entry;
  const uint8_t* in = base + d.inPos + 7;
  uint64_t bits = LoadBigEndian64(base + d.inPos) << d.bitPos;
  uint32_t avail = 56 - d.bitPos;
  uint32_t w = w0;
  uint32_t old[4] = {d.oldDistances[0], d.oldDistances[1], d.oldDistances[2], d.oldDistances[3]};
  uint32_t oldIndex = d.oldDistanceIndex;
  uint32_t lastLength = d.lastLength, lastDistance = d.lastDistance;
  bool switchTables = false;
  uint32_t e = mainFast[bits >> (64 - kFastBits)];
  // Top bits of the register: (bits >> 1) >> (63 - k) is 0 for k = 0.
  auto take = [&](uint32_t k) __attribute__((always_inline)) -> uint32_t {
    uint32_t v = (uint32_t)((bits >> 1) >> (63 - k));
    bits <<= k;
    avail -= k;
    return v;
  };
  auto position = [&]() __attribute__((always_inline)) -> uint32_t { return (uint32_t)(in - base) * 8 - avail; };
  auto refill = [&]() __attribute__((always_inline)) {
    bits |= LoadBigEndian64(in) >> avail;
    in += (63 - avail) >> 3;
    avail |= 56;
  };

  while (w <= limit && position() < kFastPosEnd) {
    refill();
    uint32_t n, s;
    if (__builtin_expect(e != 0, 1)) {
      n = e >> 9;
      s = e & 511;
    } else {
      s = DecodeLookahead(d.mainTable, (uint32_t)(bits >> 48), n);
    }
    bits <<= n;
    avail -= n;
    if (s < 256) {
      window[w++] = (uint8_t)s;
      e = mainFast[bits >> (64 - kFastBits)];
      // Two more literals from the bits at hand (at least 41 then 26 left,
      // a code is at most 15 bits), each a step of its own with the checks
      // of a step start.  A symbol that is no literal waits for the next
      // round, its lookup made.
      for (int more = 0; more < 2; more++) {
        if (e == 0 || (e & 511) >= 256 || w > limit || position() >= kFastPosEnd) break;
        window[w++] = (uint8_t)e;
        n = e >> 9;
        bits <<= n;
        avail -= n;
        e = mainFast[bits >> (64 - kFastBits)];
      }
      continue;
    }
    uint32_t length, distance;
    if (s >= kSymNewMatch) {
      uint32_t slot = s - kSymNewMatch;
      length = kLengthBase[slot] + kMinNewLength + take(kLengthBits[slot]);
      uint32_t dslot = DecodeTop(d.distanceTable, d.distanceFast, bits, n);
      bits <<= n;
      avail -= n;
      distance = kDistanceBase[dslot] + 1 + take(kDistanceBits[dslot]);
      if (distance >= kSecondBonusDistance) length++;
      if (distance >= kBonusDistance) length++;
    } else if (s == kSymNewTables) {
      switchTables = true;
      break;
    } else if (s == kSymRepeatLast) {
      length = lastLength;
      distance = lastDistance;
    } else if (s < kSymShortMatch) {
      distance = old[(oldIndex - (s - kSymRepeatLast)) & 3];
      uint32_t slot = DecodeTop(d.repeatLengthTable, d.repeatLengthFast, bits, n);
      bits <<= n;
      avail -= n;
      length = kLengthBase[slot] + kMinOldLength + take(kLengthBits[slot]);
      if (distance >= kSecondBonusDistance) length++;
      if (distance >= kBonusDistance) length++;
      if (distance >= kOldBonusDistance) length++;
    } else {
      uint32_t slot = s - kSymShortMatch;
      distance = kShortDistanceBase[slot] + 1u + take(kShortDistanceBits[slot]);
      length = kShortMatchLength;
    }
    old[oldIndex & 3] = distance;
    oldIndex++;
    lastDistance = distance;
    lastLength = length;
    CopyInside(window, w, length, distance);
    w += length;
    refill();
    e = mainFast[bits >> (64 - kFastBits)];
  }
  for (int i = 0; i < 4; i++) d.oldDistances[i] = old[i];
  d.oldDistanceIndex = oldIndex;
  d.lastLength = lastLength;
  d.lastDistance = lastDistance;
  uint32_t pos = position();
  d.writePos = w;
  d.inPos = pos >> 3;
  d.bitPos = pos & 7;
  *d.io.unpackedLeft = left0 - (int32_t)(w - w0);
  if (switchTables) ReadCodeTables(d);
}

// What the error sums of one channel need from each byte of its current
// 32-byte period.  The fast loop logs the bytes and adds them up once per
// period, eight bytes at a time; sums of unsigned numbers do not depend on
// the order of the additions.  Every logged value fits 16 bits: the error
// is 8 times a signed byte, a term is a step (-128..127) or the difference
// of two (-255..255).
//
// The third and fourth terms of a byte are the second term of the one and
// two bytes before (the terms move down by one at every byte), so only the
// second is logged, two places on: diff[j + 2] is byte j's, diff[j + 1]
// and diff[j] its third and fourth.  The first two places hold the last
// two of the period before.  With one channel the other channel's step is
// the channel's own last one, the first term: it is not logged either.
struct PeriodLog {
  int16_t delta[kAudioPeriod];
  int16_t t1[kAudioPeriod];
  int16_t diff[kAudioPeriod + 2];
  int16_t inter[kAudioPeriod];
};

typedef int16_t Lanes __attribute__((vector_size(16)));

static inline Lanes LoadLanes(const int16_t* p) {
  Lanes v;
  memcpy(&v, p, sizeof v);
  return v;
}

static inline Lanes AbsoluteLanes(Lanes x) {
  Lanes negated = -x;
  return x > negated ? x : negated;
}

// Adds the errors of the logged bytes from..to-1 to r's sums.  A lane adds
// at most 4 errors of at most 1024 + 255 each: far from 16-bit overflow.
// Mono: the other channel's step is the first term.
template <bool Mono>
static void AddLoggedErrors(uint32_t* e, const PeriodLog& log, uint32_t from, uint32_t to) {
  const int16_t* interLog = Mono ? log.t1 : log.inter;
  Lanes sum[kAudioErrorSums] = {};
  uint32_t j = from;
  for (; j + 8 <= to; j += 8) {
    Lanes delta = LoadLanes(log.delta + j);
    Lanes t1 = LoadLanes(log.t1 + j), t2 = LoadLanes(log.diff + j + 2);
    Lanes t3 = LoadLanes(log.diff + j + 1), t4 = LoadLanes(log.diff + j);
    Lanes inter = LoadLanes(interLog + j);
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
  if (j != from) {
    for (uint32_t k = 0; k < kAudioErrorSums; k++) {
      uint32_t total = 0;
      for (int lane = 0; lane < 8; lane++) total += (uint16_t)sum[k][lane];
      e[k] += total;
    }
  }
  for (; j < to; j++) {
    int32_t delta = log.delta[j];
    e[0] += AbsoluteDifference(delta, 0);
    e[1] += AbsoluteDifference(delta, log.t1[j]);
    e[2] += AbsoluteDifference(delta, -log.t1[j]);
    e[3] += AbsoluteDifference(delta, log.diff[j + 2]);
    e[4] += AbsoluteDifference(delta, -log.diff[j + 2]);
    e[5] += AbsoluteDifference(delta, log.diff[j + 1]);
    e[6] += AbsoluteDifference(delta, -log.diff[j + 1]);
    e[7] += AbsoluteDifference(delta, log.diff[j]);
    e[8] += AbsoluteDifference(delta, -log.diff[j]);
    e[9] += AbsoluteDifference(delta, interLog[j]);
    e[10] += AbsoluteDifference(delta, -interLog[j]);
  }
}

// The part of a channel's predictor record that every byte reads and
// writes, held in local variables by the fast loop (the error sums stay in
// the record: only the end of a period adds to them).
struct HotChannel {
  int32_t w0, w1, w2, w3, w4;
  int32_t t0, t1, t2, t3;
  int32_t lastStep;
  int32_t lastSample;
  uint32_t sampleCount;
};

static inline HotChannel LoadHot(const AudioChannelState& r) {
  return HotChannel{r.weights[0], r.weights[1], r.weights[2], r.weights[3], r.weights[4],
                    r.terms[0],   r.terms[1],   r.terms[2],   r.terms[3],   r.lastStep,
                    r.lastSample, r.sampleCount};
}

static inline void StoreHot(AudioChannelState& r, const HotChannel& h) {
  r.weights[0] = h.w0;
  r.weights[1] = h.w1;
  r.weights[2] = h.w2;
  r.weights[3] = h.w3;
  r.weights[4] = h.w4;
  r.terms[0] = h.t0;
  r.terms[1] = h.t1;
  r.terms[2] = h.t2;
  r.terms[3] = h.t3;
  r.lastStep = h.lastStep;
  r.lastSample = h.lastSample;
  r.sampleCount = h.sampleCount;
}

// AdaptWeights on a HotChannel: the candidate that erred least (the
// lowest on a tie) moves its weight; the sums are cleared.
static inline void AdaptHot(HotChannel& h, uint32_t* e) {
  uint32_t k = 0;
  for (uint32_t i = 1; i < kAudioErrorSums; i++)
    if (e[i] < e[k]) k = i;
  for (uint32_t i = 0; i < kAudioErrorSums; i++) e[i] = 0;
  // Written out per weight: the weights stay local values, never taken by
  // address.
  auto move = [k](int32_t& weight) {
    if (k & 1) {
      if (weight > kMinWeight) weight--;
    } else {
      if (weight < kMaxWeight) weight++;
    }
  };
  switch ((k + 1) >> 1) {
    case 1: move(h.w0); break;
    case 2: move(h.w1); break;
    case 3: move(h.w2); break;
    case 4: move(h.w3); break;
    case 5: move(h.w4); break;
    default: break;
  }
}

// Audio steps: one code per byte with the current channel's table.
//
// The bits come from a 64-bit register that holds the stream from the
// read position on, its first bit at the top; `avail` of them are loaded
// (the bits below are the stream's next ones or zero).  Each step first
// tops the register up to at least 56 bits without a branch, then takes
// its code (at most 15 bits).  The lookup for the next step's code is made
// as soon as this one's bits are gone, from the at least 41 bits left, so
// that it does not wait for the top-up.  The read position is
// (in - inBuf) * 8 - avail.
//
// The loop is made once for each channel count C and takes whole rounds
// of C bytes, one per channel from channel 0 on: each byte's channel is
// known at compile time, so the channels' predictor values stay in
// registers or at fixed places.  It starts only at channel 0 (DecodeStep
// takes the bytes before), and a round starts only where each of its
// steps may: the count, the free space and the read position of its last
// step start are checked.
//
// C = 0 makes one loop for every channel count, which the module, built
// for size, takes instead of four.
template <int C>
static void FastAudioStepsFor(Decoder20& d) {
  constexpr int N = C != 0 ? C : 4;  // records held
  const int channels = C != 0 ? C : d.channelCount;
  uint32_t limit;
  if (d.currentChannel != 0 || !FastWriteLimit(d, limit)) return;
  // With one channel the loop takes inter to be the channel's last step,
  // as it is after one byte; DecodeStep takes that byte.
  if (C == 1 && d.interChannelStep != d.audio[0].lastStep) return;
  uint8_t* const window = d.window;
  const uint8_t* const base = d.inBuf;
  const uint8_t* in = base + d.inPos + 7;
  uint64_t bits = LoadBigEndian64(base + d.inPos) << d.bitPos;
  uint32_t avail = 56 - d.bitPos;
  uint32_t w = d.writePos;
  int32_t left = *d.io.unpackedLeft;
  int32_t channel = 0;
  int32_t inter = d.interChannelStep;
  HotChannel hot[N];
  for (int c = 0; c < channels; c++) hot[c] = LoadHot(d.audio[c]);
  PeriodLog logs[N];
  uint32_t logged[N];  // bytes of each period already in errorSums
  for (int c = 0; c < channels; c++) {
    logged[c] = hot[c].sampleCount & (kAudioPeriod - 1);
    // The terms the next byte moves down: its third and fourth.
    logs[c].diff[logged[c] + 1] = (int16_t)hot[c].t1;
    logs[c].diff[logged[c]] = (int16_t)hot[c].t2;
  }
  bool switchTables = false;
  uint32_t e = d.audioFast[0].entry[bits >> (64 - kFastBits)];

  // One step on channel c; false when its code switches the tables.  The
  // arithmetic is PredictValue's.
  auto step = [&](int c) __attribute__((always_inline)) -> bool {
    bits |= LoadBigEndian64(in) >> avail;
    in += (63 - avail) >> 3;
    avail |= 56;
    uint32_t n, s;
    if (__builtin_expect(e != 0, 1)) {
      n = e >> 9;
      s = e & 511;
    } else {
      s = DecodeLookahead(d.audioTables[c], (uint32_t)(bits >> 48), n);
    }
    bits <<= n;
    avail -= n;
    if (s == kSymAudioNewTables) return false;
    HotChannel& h = hot[c];
    PeriodLog& log = logs[c];
    uint32_t j = h.sampleCount & (kAudioPeriod - 1);
    h.sampleCount++;
    int32_t sum;
    if constexpr (C == 1) {
      // One channel: inter is this channel's last step, which is also t0
      // and the first half of t1, so the sum is grouped to multiply that
      // step once, after everything that does not wait for it.
      int32_t ready = 8 * h.lastSample - h.w1 * h.t0 + h.w2 * h.t1 + h.w3 * h.t2;
      h.t3 = h.t2;
      h.t2 = h.t1;
      h.t1 = h.lastStep - h.t0;
      h.t0 = h.lastStep;
      sum = ready + (h.w0 + h.w1 + h.w4) * h.lastStep;
    } else {
      h.t3 = h.t2;
      h.t2 = h.t1;
      h.t1 = h.lastStep - h.t0;
      h.t0 = h.lastStep;
      int32_t own = 8 * h.lastSample + h.w0 * h.t0 + h.w1 * h.t1 + h.w2 * h.t2 + h.w3 * h.t3;
      sum = own + h.w4 * inter;
    }
    if constexpr (C != 1) log.inter[j] = (int16_t)inter;
    log.delta[j] = (int16_t)ScaledError(s);
    log.t1[j] = (int16_t)h.t0;
    log.diff[j + 2] = (int16_t)h.t1;
    int32_t value = ((sum >> 3) & 255) - (int32_t)s;
    int32_t stepValue = (int8_t)(uint8_t)((value & 255) - (h.lastSample & 255));
    h.lastStep = stepValue;
    inter = stepValue;
    h.lastSample = value;
    window[w++] = (uint8_t)value;
    if (j == kAudioPeriod - 1) {
      AddLoggedErrors<C == 1>(d.audio[c].errorSums, log, logged[c], kAudioPeriod);
      logged[c] = 0;
      log.diff[0] = log.diff[kAudioPeriod];
      log.diff[1] = log.diff[kAudioPeriod + 1];
      AdaptHot(h, d.audio[c].errorSums);
    }
    int next = c + 1 == channels ? 0 : c + 1;
    e = d.audioFast[next].entry[bits >> (64 - kFastBits)];
    left--;
    return true;
  };

  while (left >= channels - 1 && w + uint32_t(channels - 1) <= limit &&
         (uint32_t)(in - base) * 8 - avail + 15 * uint32_t(channels - 1) < kFastPosEnd) {
    // Unrolled, each step's channel is a constant; the module, built for
    // size, keeps one copy of the step.
#if !defined(__OPTIMIZE_SIZE__)
#pragma GCC unroll 4
#endif
    for (int c = 0; c < channels; c++) {
      if (!step(c)) {
        channel = c;
        switchTables = true;
        goto done;
      }
    }
  }
done:
  for (int c = 0; c < channels; c++) {
    AddLoggedErrors<C == 1>(d.audio[c].errorSums, logs[c], logged[c], hot[c].sampleCount & (kAudioPeriod - 1));
    StoreHot(d.audio[c], hot[c]);
  }
  uint32_t pos = (uint32_t)(in - base) * 8 - avail;
  d.writePos = w;
  d.inPos = pos >> 3;
  d.bitPos = pos & 7;
  *d.io.unpackedLeft = left;
  d.currentChannel = channel;
  d.interChannelStep = inter;
  if (switchTables) ReadCodeTables(d);
}

static void FastAudioSteps(Decoder20& d) {
#if defined(__OPTIMIZE_SIZE__)
  FastAudioStepsFor<0>(d);
#else
  switch (d.channelCount) {
    case 1: FastAudioStepsFor<1>(d); break;
    case 2: FastAudioStepsFor<2>(d); break;
    case 3: FastAudioStepsFor<3>(d); break;
    default: FastAudioStepsFor<4>(d); break;
  }
#endif
}

#endif  // !KEL_COMPACT_DECODER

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
  // The count is 32 bits and wraps as such: a size of 0x80000000 counts
  // down from 0x7FFFFFFF.
  *d.io.unpackedLeft = int32_t(uint32_t(*d.io.unpackedLeft) - 1u);
  while (*d.io.unpackedLeft >= 0 && !StopDamagedEntry(d)) {
    // Until the packed data runs out, the fast loops take every step they
    // can; the step they stop before goes through DecodeStep.
#if !defined(KEL_COMPACT_DECODER)
    if (!d.inputExhausted && d.inPos <= kMainRefillAt) {
      uint32_t before = d.inPos * 8 + d.bitPos;
      if (d.audioMode) FastAudioSteps(d);
      else FastLzSteps(d);
      if (d.inPos * 8 + d.bitPos != before) continue;
    }
#endif
    DecodeStep(d);
  }
  CheckTrailingTables(d);
  FlushWindow(d);
}
