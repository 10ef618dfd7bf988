// The decoding rules written out literally; see reference_decoder.h.
#include "tests/decoder/reference_decoder.h"

#include <cstdlib>
#include <cstring>

namespace reference {
namespace {

// Length slot bases shared by new matches (add 3) and repeat-length slots (add 2), with the extra
// bits read per slot from kLengthBits; slot 27 with extra 31 gives 224 + 3 + 31 = 258 before the
// distance adjustment.
const uint32_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                  24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const uint32_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                  2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Bases and extra-bit counts for the short-distance symbols 261..268; slot 7 with extra 63 gives
// 192 + 1 + 63 = 256.
const uint32_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint32_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Slots 0..3 are the distances themselves, slots 4..35 pair up per power of two, and from 36 on
// each slot spans 65536; slot 5 gives half 2 and base 6, slot 47 gives 983040, whose 16 extra bits
// plus 1 reach 1048576.
uint32_t DistanceBase(uint32_t slot) {
  if (slot < 4) return slot;
  if (slot >= 36) return 262144 + (slot - 36) * 65536;
  uint32_t half = 1u << (slot / 2 - 1);  // slots 2k and 2k+1 start at 2^k and 2^k + 2^(k-1)
  return (slot & 1) ? half * 3 : half * 2;
}

// Extra-bit count matching DistanceBase, so each slot ends where the next begins: slot 33 has base
// 98304 and 15 bits, ending at slot 34's base 131072.
uint32_t DistanceBits(uint32_t slot) {
  if (slot < 4) return 0;
  if (slot >= 34) return 16;
  return slot / 2 - 1;
}

// The first read may fill all 8192 bytes; later reads keep the last 32 at the front and append up
// to 8160 more, so the callers' thresholds (inPos above 8162, 8167 or 8187) put inPos in
// 8160..8191 and inPos % 32 equals inPos - 8160. A read of nothing marks the input exhausted and
// moves dataEnd back with the shifted buffer.
void Refill(State& d, bool first) {
  if (first) {
    uint32_t n = d.io.readPacked(d.io.context, d.inBuf, 8192);
    d.inFill = (int32_t)n;
    d.inPos = 0;
    d.dataEnd = (int32_t)n;
    d.inputExhausted = n == 0;
    return;
  }
  for (int i = 0; i < 32; i++) d.inBuf[i] = d.inBuf[8160 + i];
  d.inPos = d.inPos % 32;
  uint32_t n = d.io.readPacked(d.io.context, d.inBuf + 32, 8160);
  if (n > 0) {
    d.inFill = (int32_t)(n + 32);
    d.dataEnd = d.inFill;
  } else {
    d.inFill = (int32_t)d.inPos;
    d.dataEnd -= 8160;
    d.inputExhausted = 1;
  }
}

// Returns the next 16 bits, most significant first, starting bitPos bits into the byte at inPos;
// it reads three bytes, so inPos + 2 must lie inside the buffer.
uint32_t Peek(const State& d) {
  uint32_t x = d.inBuf[d.inPos] * 65536u + d.inBuf[d.inPos + 1] * 256u + d.inBuf[d.inPos + 2];
  return (x >> (8 - d.bitPos)) & 0xFFFF;
}

void Skip(State& d, uint32_t n) {
  d.bitPos += n;
  d.inPos += d.bitPos / 8;
  d.bitPos = d.bitPos % 8;
}

uint32_t Get(State& d, uint32_t n) {
  uint32_t v = Peek(d) >> (16 - n);
  Skip(d, n);
  return v;
}

// The lowest bit is dropped because codes run to 15 bits; L is the shortest length whose next
// start exceeds m. With the plain main table every length-9 start is 0 and codeStart[10] is 298 *
// 2 << 6 = 38144, so L is 9 and the index is m >> 7, the 9-bit value.
uint32_t Decode(State& d, const Table& t) {
  uint32_t m = Peek(d) & 0xFFFE;
  uint32_t L = 15;
  for (uint32_t k = 1; k <= 14; k++) {
    if (m < t.codeStart[k + 1]) {
      L = k;
      break;
    }
  }
  Skip(d, L);
  uint32_t index = ((m - t.codeStart[L]) >> (16 - L)) + t.firstIndex[L];
  // An index past the symbol count falls back to the first sorted symbol instead of reading past
  // the table.
  if (index >= t.symbolCount) index = 0;
  return t.symbols[index];
}

// The top two header bits are the audio and keep flags; without keep the saved lengths are zeroed,
// so each sent value becomes an absolute length, since lengths are taken modulo 16 as the change
// against the saved ones.
void ReadTables(State& d) {
  if (d.inPos > 8167) Refill(d, false);
  uint32_t h = Peek(d);
  d.audioMode = h & 0x8000;
  if ((h & 0x4000) == 0) memset(d.savedLengths, 0, 1028);
  Skip(d, 2);
  uint32_t n;
  if (d.audioMode) {
    d.channelCount = (int32_t)((h >> 12) & 3) + 1;
    // A channel index beyond the new channel count starts over at channel 0.
    if (d.channelCount <= d.currentChannel) d.currentChannel = 0;
    Skip(d, 2);
    n = 257 * (uint32_t)d.channelCount;
  } else {
    n = 374;
  }
  uint8_t bl[19];
  for (int b = 0; b < 19; b++) bl[b] = (uint8_t)Get(d, 4);
  BuildTable(bl, d.bitLengthTable, 19);
  uint8_t working[1028];
  memset(working, 0, sizeof working);
  uint32_t i = 0;
  while (i < n) {
    if (d.inPos > 8187) Refill(d, false);
    uint32_t s = Decode(d, d.bitLengthTable);
    // Symbols 0..15 are changes against the saved length, 16 repeats the previous length 3..6
    // times (0 at the start), 17 and 18 write 3..10 and 11..138 zeros; runs are cut at n.
    if (s < 16) {
      working[i] = (uint8_t)((d.savedLengths[i] + s) % 16);
      i++;
    } else if (s == 16) {
      uint32_t r = Get(d, 2) + 3;
      while (r > 0 && i < n) {
        working[i] = i == 0 ? 0 : working[i - 1];
        i++;
        r--;
      }
    } else {
      uint32_t r = s == 17 ? Get(d, 3) + 3 : Get(d, 7) + 11;
      while (r > 0 && i < n) {
        working[i] = 0;
        i++;
        r--;
      }
    }
  }
  if (d.audioMode) {
    for (int j = 0; j < d.channelCount; j++) BuildTable(working + j * 257, d.audioTables[j], 257);
  } else {
    // The 374 LZ lengths are laid out as 298 main, 48 distance and 28 repeat-length symbols.
    BuildTable(working, d.mainTable, 298);
    BuildTable(working + 298, d.distanceTable, 48);
    BuildTable(working + 346, d.repeatLengthTable, 28);
  }
  memcpy(d.savedLengths, working, 1028);
}

// A flushed position past the write position means the unwritten bytes wrap, and they go out as
// the window's tail then its start; with flushedPos at 0x100000 and writePos masked to 0, both
// pieces are 0 bytes.
void Flush(State& d) {
  if (d.flushedPos > d.writePos) {
    d.io.writeUnpacked(d.io.context, d.window + d.flushedPos, (0 - d.flushedPos) & 0xFFFFF);
    d.io.writeUnpacked(d.io.context, d.window, d.writePos);
  } else {
    d.io.writeUnpacked(d.io.context, d.window + d.flushedPos, d.writePos - d.flushedPos);
  }
  d.flushedPos = d.writePos;
}

// The count is lowered before the copy, and the copy always runs whole, so a match may take the
// count below -1. Bytes are copied one at a time, so a distance shorter than the length repeats
// the pattern and distance 0 copies each byte onto itself.
void Copy(State& d, uint32_t length, uint32_t distance) {
  d.oldDistances[d.oldDistanceIndex % 4] = distance;
  d.oldDistanceIndex++;
  d.lastDistance = distance;
  d.lastLength = length;
  *d.io.unpackedLeft -= (int32_t)length;
  for (uint32_t i = 0; i < length; i++) {
    d.window[d.writePos] = d.window[(d.writePos - distance) & 0xFFFFF];
    d.writePos = (d.writePos + 1) & 0xFFFFF;
  }
}

// Literals and audio bytes advance writePos without masking, so it may stand at 0x100000 until the
// next step masks it.
void Step(State& d) {
  d.writePos = d.writePos & 0xFFFFF;
  if (d.inPos > 8162) Refill(d, false);
  // Flushes once fewer than 270 bytes of room remain before the unflushed bytes; no step writes
  // more than 260, so unflushed bytes are never overwritten. Equal positions mean nothing is
  // pending.
  if (((d.flushedPos - d.writePos) & 0xFFFFF) < 270 && d.writePos != d.flushedPos) Flush(d);
  if (d.audioMode) {
    uint32_t s = Decode(d, d.audioTables[d.currentChannel]);
    if (s == 256) {
      ReadTables(d);
      return;
    }
    d.window[d.writePos] = PredictAudioByte(d, s);
    d.writePos++;
    d.currentChannel++;
    if (d.currentChannel == d.channelCount) d.currentChannel = 0;
    *d.io.unpackedLeft -= 1;
    return;
  }
  uint32_t s = Decode(d, d.mainTable);
  if (s < 256) {
    d.window[d.writePos] = (uint8_t)s;
    d.writePos++;
    *d.io.unpackedLeft -= 1;
  } else if (s >= 270 && s <= 297) {
    uint32_t slot = s - 270;
    uint32_t length = kLengthBase[slot] + 3;
    if (kLengthBits[slot] != 0) length += Get(d, kLengthBits[slot]);
    uint32_t ds = Decode(d, d.distanceTable);
    uint32_t distance = DistanceBase(ds) + 1;
    if (DistanceBits(ds) != 0) distance += Get(d, DistanceBits(ds));
    // A new match gets one more byte from distance 0x2000 and another from 0x40000: length 4 at
    // 8192 becomes 5, at 262144 it becomes 6.
    if (distance >= 0x40000) length++;
    if (distance >= 0x2000) length++;
    Copy(d, length, distance);
  } else if (s == 269) {
    ReadTables(d);
  } else if (s == 256) {
    // Symbol 256 repeats the last match and pushes its distance again; in a fresh state this
    // copies 0 bytes.
    Copy(d, d.lastLength, d.lastDistance);
  } else if (s >= 257 && s <= 260) {
    uint32_t k = s - 256;
    // Symbol 257 takes the most recent distance of the ring, 260 the fourth most recent.
    uint32_t distance = d.oldDistances[(d.oldDistanceIndex - k) % 4];
    uint32_t slot = Decode(d, d.repeatLengthTable);
    uint32_t length = kLengthBase[slot] + 2;
    if (kLengthBits[slot] != 0) length += Get(d, kLengthBits[slot]);
    if (distance >= 0x40000) length++;
    if (distance >= 0x2000) length++;
    // Repeats get a third adjustment from 257, so length 4 at 262144 becomes 7.
    if (distance >= 0x101) length++;
    Copy(d, length, distance);
  } else {
    uint32_t slot = s - 261;
    uint32_t distance = kShortBase[slot] + 1;
    distance += Get(d, kShortBits[slot]);
    Copy(d, 2, distance);
  }
}

}  // namespace

// Builds canonical code tables: codeStart[L + 1] is the 16-bit left-aligned code just past the
// codes of length L, capped at 0xFFFF, and firstIndex[L] counts the symbols with shorter codes,
// which are stored first and in value order.
void BuildTable(const uint8_t* lengths, Table& t, uint32_t count) {
  uint32_t counter[16] = {};
  for (uint32_t i = 0; i < count; i++) counter[lengths[i] % 16]++;
  counter[0] = 0;
  t.codeStart[1] = 0;
  t.firstIndex[0] = 0;
  uint32_t a = 0;
  for (uint32_t L = 1; L <= 15; L++) {
    a = (a + counter[L]) * 2;
    uint64_t v = (uint64_t)a << (15 - L);
    t.codeStart[L + 1] = v > 0xFFFF ? 0xFFFF : (uint32_t)v;
    t.firstIndex[L] = t.firstIndex[L - 1] + counter[L - 1];
  }
  uint32_t next[16];
  for (int L = 0; L < 16; L++) next[L] = t.firstIndex[L];
  for (uint32_t s = 0; s < count; s++) {
    if (lengths[s] != 0) {
      uint32_t L = lengths[s] % 16;
      t.symbols[next[L]] = s;
      next[L]++;
    }
  }
  t.symbolCount = count;
}

// Predicts each byte from a weighted sum of the channel's last sample, its recent steps and the
// last step of any channel, and subtracts the code. Every 32 samples, the weight whose sign tweak
// had the smallest summed error moves by one, down to -17 or up to 16, and the sums restart.
uint8_t PredictAudioByte(State& d, uint32_t code) {
  Channel& r = d.audio[d.currentChannel];
  r.sampleCount++;
  r.terms[3] = r.terms[2];
  r.terms[2] = r.terms[1];
  r.terms[1] = r.lastStep - r.terms[0];
  r.terms[0] = r.lastStep;
  int32_t t1 = r.terms[0], t2 = r.terms[1], t3 = r.terms[2], t4 = r.terms[3];
  int32_t ics = d.interChannelStep;
  int32_t S = 8 * r.lastSample + r.weights[0] * t1 + r.weights[1] * t2 + r.weights[2] * t3 +
              r.weights[3] * t4 + r.weights[4] * ics;
  int32_t P = (S >> 3) & 255;
  int32_t value = P - (int32_t)code;
  int32_t D = 8 * (code >= 128 ? (int32_t)code - 256 : (int32_t)code);
  r.errorSums[0] += (uint32_t)abs(D);
  r.errorSums[1] += (uint32_t)abs(D - t1);
  r.errorSums[2] += (uint32_t)abs(D + t1);
  r.errorSums[3] += (uint32_t)abs(D - t2);
  r.errorSums[4] += (uint32_t)abs(D + t2);
  r.errorSums[5] += (uint32_t)abs(D - t3);
  r.errorSums[6] += (uint32_t)abs(D + t3);
  r.errorSums[7] += (uint32_t)abs(D - t4);
  r.errorSums[8] += (uint32_t)abs(D + t4);
  r.errorSums[9] += (uint32_t)abs(D - ics);
  r.errorSums[10] += (uint32_t)abs(D + ics);
  uint32_t diff = ((uint32_t)value - (uint32_t)r.lastSample) & 255;
  int32_t step = diff >= 128 ? (int32_t)diff - 256 : (int32_t)diff;
  r.lastStep = step;
  d.interChannelStep = step;
  r.lastSample = value;
  if (r.sampleCount % 32 == 0) {
    int k = 0;
    uint32_t best = r.errorSums[0];
    for (int i = 1; i <= 10; i++) {
      if (r.errorSums[i] < best) {
        best = r.errorSums[i];
        k = i;
      }
    }
    for (int i = 0; i <= 10; i++) r.errorSums[i] = 0;
    if (k != 0 && k % 2 == 1) {
      if (r.weights[(k + 1) / 2 - 1] >= -16) r.weights[(k + 1) / 2 - 1]--;
    } else if (k != 0) {
      if (r.weights[k / 2 - 1] < 16) r.weights[k / 2 - 1]++;
    }
  }
  return (uint8_t)(value & 255);
}

// A non-solid entry resets the ring, audio state, window, saved lengths and positions and reads a
// header; a solid entry continues all of them and reads none.
void Run(State& d, uint8_t* window, int solid, const DecoderIo& io) {
  d.io = io;
  d.window = window;
  d.inPos = 0;
  d.bitPos = 0;
  if (!solid) {
    d.currentChannel = 0;
    d.interChannelStep = 0;
    memset(d.audio, 0, sizeof d.audio);
    memset(d.oldDistances, 0, sizeof d.oldDistances);
    d.oldDistanceIndex = 0;
    d.lastLength = 0;
    d.lastDistance = 0;
    memset(d.window, 0, 1048576);
    memset(d.savedLengths, 0, 1028);
    d.flushedPos = 0;
    d.writePos = 0;
  }
  Refill(d, true);
  if (!solid) ReadTables(d);
  *d.io.unpackedLeft -= 1;
  while (*d.io.unpackedLeft >= 0) {
    // The bound for damaged data: packed data exhausted and read more than
    // 8 bytes past the delivered bytes.
    if (d.inputExhausted && (int64_t)d.inPos * 8 + d.bitPos > ((int64_t)d.dataEnd + 8) * 8) break;
    Step(d);
  }
  // With at least 5 bytes left, one more symbol is decoded and consumed; only a table switch acts,
  // and any other symbol is dropped.
  if (d.inPos + 5 <= (uint32_t)d.inFill) {
    if (d.audioMode) {
      if (Decode(d, d.audioTables[d.currentChannel]) == 256) ReadTables(d);
    } else {
      if (Decode(d, d.mainTable) == 269) ReadTables(d);
    }
  }
  Flush(d);
}

}  // namespace reference
