/*
 * Builds valid method 2.0 streams together with the exact bytes a decoder must produce for them.
 * StreamGenerator picks random tables and symbols, writes their codes through a BitWriter using
 * CanonicalCode, and replays each step into its own mirror (window, distance ring, last match,
 * saved lengths, audio predictor state). Solid entries continue from that mirror, so Entry calls
 * must come in stream order. WriteTableHeader encodes code lengths as deltas against the saved
 * lengths, with run symbols 16 to 18. MemoryIo serves the packed bytes to the decoder and records
 * each read and write it makes.
 */
#include "tests/decoder/stream_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// Length slots: a new match adds 3 to the base and a repeat-length slot adds 2; slot 8 with its
// one extra bit gives a new-match length of 11 or 12.
const uint32_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                  24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const uint32_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                  2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Short-match slots: the distance is base + 1 + extra, so slot 2 with 3 extra bits covers 9 to 16.
const uint32_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint32_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
// Past slot 35 each slot adds 65536, so slot 36 starts at 262144 and slot 37 at 327680.
uint32_t DistanceBase(uint32_t slot) {
  static const uint32_t base[36] = {0,     1,     2,     3,     4,     6,      8,      12,     16,
                                    24,    32,    48,    64,    96,    128,    192,    256,    384,
                                    512,   768,   1024,  1536,  2048,  3072,   4096,   6144,   8192,
                                    12288, 16384, 24576, 32768, 49152, 65536,  98304,  131072, 196608};
  return slot < 36 ? base[slot] : 262144 + (slot - 36) * 65536;
}
// Slots 0 to 3 take no extra bits, slot 10 takes 10/2-1 = 4, and slot 34 and above take 16,
// matching the 65536 step between their bases.
uint32_t DistanceBits(uint32_t slot) { return slot < 4 ? 0 : slot >= 34 ? 16 : slot / 2 - 1; }

// Hands out at most what is left of packed, so 0 once it is used up, and logs each (asked, given)
// pair.
uint32_t DecoderRead(void* context, uint8_t* buffer, uint32_t count) {
  MemoryIo& io = *static_cast<MemoryIo*>(context);
  uint32_t n = (uint32_t)std::min<size_t>(count, io.packed.size() - io.readPos);
  if (n > 0) memcpy(buffer, io.packed.data() + io.readPos, n);
  io.readPos += n;
  io.reads.emplace_back(count, n);
  return n;
}

// Accepts every byte and logs the size of each call separately from the bytes.
uint32_t DecoderWrite(void* context, const uint8_t* buffer, uint32_t count) {
  MemoryIo& io = *static_cast<MemoryIo*>(context);
  io.writeSizes.push_back(count);
  io.output.insert(io.output.end(), buffer, buffer + count);
  return count;
}

}  // namespace

// The decoder gets this object as context plus the address of unpackedLeft.
DecoderIo MemoryIo::Io() { return DecoderIo{this, DecoderRead, DecoderWrite, &unpackedLeft}; }

// For lengths 1 to 15 in turn, symbols of that length take consecutive codes in symbol order, then
// the code doubles; lengths {2,1,2} give symbol 1 code 0, symbol 0 code 10 and symbol 2 code 11.
CanonicalCode::CanonicalCode(std::vector<uint8_t> lengthsIn) : lengths(std::move(lengthsIn)), codes(lengths.size()) {
  uint32_t code = 0;
  for (uint32_t L = 1; L <= 15; L++) {
    for (size_t s = 0; s < lengths.size(); s++)
      if (lengths[s] == L) codes[s] = code++;
    code <<= 1;
  }
}

// Symbols with a nonzero length, in ascending order.
std::vector<uint32_t> CanonicalCode::Coded() const {
  std::vector<uint32_t> v;
  for (size_t s = 0; s < lengths.size(); s++)
    if (lengths[s]) v.push_back((uint32_t)s);
  return v;
}

// Count 0 leaves every length 0; count 1 gives a single length-1 code, which is incomplete.
std::vector<uint8_t> RandomCodeLengths(std::mt19937_64& rng, uint32_t alphabet, uint32_t count, bool incomplete) {
  std::vector<uint8_t> lengths(alphabet, 0);
  if (count == 0) return lengths;
  std::vector<uint32_t> symbols(alphabet);
  for (uint32_t i = 0; i < alphabet; i++) symbols[i] = i;
  std::shuffle(symbols.begin(), symbols.end(), rng);
  if (count == 1) {
    lengths[symbols[0]] = 1;
    return lengths;
  }
  // Split leaves of a binary tree until there are enough; leaves of a tree
  // always form a complete prefix code.
  uint32_t leaves = count + (incomplete ? 1 : 0);
  std::vector<uint8_t> depth = {0};
  // In a skewed tree one split in three takes the deepest leaf, which yields long codes.
  bool skew = rng() % 2;
  while (depth.size() < leaves) {
    size_t i;
    if (skew && rng() % 3 == 0) {
      i = std::max_element(depth.begin(), depth.end()) - depth.begin();
      if (depth[i] >= 15) i = rng() % depth.size();
    } else {
      i = rng() % depth.size();
    }
    // A leaf at depth 15 cannot split further; the loop simply draws again.
    if (depth[i] >= 15) continue;
    depth[i]++;
    depth.push_back(depth[i]);
  }
  // Dropping one leaf of count+1 leaves the Kraft sum below one.
  if (incomplete) depth.erase(depth.begin() + (long)(rng() % depth.size()));
  // Leaves go to the first count shuffled symbols, so lengths fall randomly across the alphabet.
  for (uint32_t i = 0; i < count; i++) lengths[symbols[i]] = depth[i];
  return lengths;
}

void WriteTableHeader(BitWriter& w, std::mt19937_64* rng, bool audio, int channels, bool keep,
                      const std::vector<uint8_t>& lengths, uint8_t saved[1028]) {
  const uint32_t n = (uint32_t)lengths.size();
  // Without keep the decoder clears its saved lengths, so deltas count from zero.
  if (!keep) memset(saved, 0, 1028);
  struct Item {
    uint32_t symbol, extra, extraBits;
  };
  std::vector<Item> items;
  auto coin = [&](int percent) { return rng && (int)((*rng)() % 100) < percent; };
  uint32_t i = 0;
  while (i < n) {
    uint32_t prev = i > 0 ? lengths[i - 1] : 0;  // a repeat at position 0 repeats 0
    uint32_t run = 0;
    while (i + run < n && lengths[i + run] == prev) run++;
    bool atEnd = i + run == n;
    // Zero runs: symbol 17 codes 3 to 10 in 3 bits, symbol 18 codes 11 to 138 in 7 bits.
    if (run >= 3 && prev == 0 && coin(70)) {
      uint32_t r = run;
      // A run reaching n may be written longer, e.g. 5 zeros plus 12 gives symbol 18 with extra 6.
      if (atEnd && coin(50)) r += (uint32_t)((*rng)() % 20);  // cut at n by the decoder
      if (r >= 11) {
        r = std::min<uint32_t>(r, 138);
        items.push_back({18, r - 11, 7});
      } else {
        items.push_back({17, r - 3, 3});
      }
      // Advance only to n; a run cut at 138 continues in the next pass.
      i += std::min(r, n - i);
      continue;
    }
    // Symbol 16 repeats the previous length 3 to 6 times in 2 extra bits.
    if (run >= 3 && coin(70)) {
      uint32_t r = std::min<uint32_t>(run, 6);
      if (atEnd && run < 6 && coin(50)) r = 6;
      items.push_back({16, r - 3, 2});
      i += std::min(r, n - i);
      continue;
    }
    // A plain symbol is the delta modulo 16, so saved 9 and new 3 give (3-9)&15 = 10; adding 10 to
    // 9 modulo 16 gives 3 back.
    items.push_back({(uint32_t)((lengths[i] - saved[i]) & 15), 0, 0});
    i++;
  }
  // The 19-symbol bit-length code covers only the symbols the items use.
  std::vector<uint8_t> used(19, 0);
  for (const Item& it : items) used[it.symbol] = 1;
  uint32_t usedCount = 0;
  for (uint8_t u : used) usedCount += u;
  std::vector<uint8_t> bitLengths(19, 0);
  // With no rng the code is seeded from n, so the same lengths always give the same header.
  std::mt19937_64 fallback(n);
  std::mt19937_64& r = rng ? *rng : fallback;
  std::vector<uint8_t> lengthsOfUsed = RandomCodeLengths(r, usedCount, usedCount);
  for (uint32_t s = 0, k = 0; s < 19; s++)
    if (used[s]) bitLengths[s] = lengthsOfUsed[k++];
  CanonicalCode code(bitLengths);

  // Layout: audio flag, keep flag, channel count minus 1 for audio, nineteen 4-bit lengths, then
  // the items with their extra bits.
  w.Put(audio ? 1 : 0, 1);  // audio flag
  w.Put(keep ? 1 : 0, 1);   // keep-lengths flag
  if (audio) w.Put((uint32_t)channels - 1, 2);
  for (uint32_t s = 0; s < 19; s++) w.Put(bitLengths[s], 4);
  for (const Item& it : items) {
    code.Put(w, it.symbol);
    if (it.extraBits) w.Put(it.extra, it.extraBits);
  }
  // Saved ends up as the new lengths with zeros beyond n.
  memset(saved, 0, 1028);
  memcpy(saved, lengths.data(), n);
}

StreamGenerator::StreamGenerator(uint64_t seed, GeneratorOptions options)
    : rng_(seed), options_(options), window_(kWindowSize, 0), predictor_(new reference::State()) {}

// Clears everything the output depends on at a non-solid start; the tables are replaced by the
// NewTables call that follows.
void StreamGenerator::ResetMirror() {
  std::fill(window_.begin(), window_.end(), 0);
  writePos_ = 0;
  memset(ring_, 0, sizeof ring_);
  ringIndex_ = 0;
  lastLength_ = lastDistance_ = 0;
  memset(saved_, 0, sizeof saved_);
  memset(predictor_->audio, 0, sizeof predictor_->audio);
  predictor_->interChannelStep = 0;
  predictor_->currentChannel = 0;
}

// Each byte goes to the mirror window and to the expected output of the current entry.
void StreamGenerator::Put(uint8_t byte) {
  window_[writePos_] = byte;
  writePos_ = (writePos_ + 1) & kWindowMask;
  out_->push_back(byte);
}

// Copies byte by byte, so an overlapping match repeats: distance 1, length 4 writes the last byte
// four times.
void StreamGenerator::Match(uint32_t length, uint32_t distance) {
  ring_[ringIndex_ & 3] = distance;
  ringIndex_++;
  lastLength_ = length;
  lastDistance_ = distance;
  for (uint32_t i = 0; i < length; i++) Put(window_[(writePos_ - distance) & kWindowMask]);
}

void StreamGenerator::NewTables(BitWriter& w, bool forceLz) {
  // Audio is chosen one time in three when the options allow it.
  bool audio = options_.audio && !forceLz && rng_() % 3 == 0;
  bool keep = rng_() % 2;
  if (audio) {
    // One to four channels, each a 257-symbol code in which 256 switches tables.
    int channels = 1 + (int)(rng_() % 4);
    std::vector<uint8_t> lengths;
    for (int j = 0; j < channels; j++) {
      uint32_t count = 2 + (uint32_t)(rng_() % 256);
      std::vector<uint8_t> l = RandomCodeLengths(rng_, 257, count, rng_() % 4 == 0);
      // The switch symbol keeps a long code so that it stays rare.
      lengths.insert(lengths.end(), l.begin(), l.end());
    }
    WriteTableHeader(w, &rng_, true, channels, keep, lengths, saved_);
    audioMode_ = true;
    channelCount_ = channels;
    // Keeps the current channel inside a smaller channel count.
    if (channelCount_ <= predictor_->currentChannel) predictor_->currentChannel = 0;
    for (int j = 0; j < channels; j++)
      audio_[j] = CanonicalCode(std::vector<uint8_t>(lengths.begin() + j * 257, lengths.begin() + (j + 1) * 257));
    return;
  }
  // At least one literal, so that every entry can make progress; the
  // distance and repeat-length tables may be empty when no symbol needs them.
  uint32_t mainCount = 2 + (uint32_t)(rng_() % 297);
  std::vector<uint8_t> lengths;
  do {
    lengths = RandomCodeLengths(rng_, 298, mainCount, rng_() % 4 == 0);
  } while (std::all_of(lengths.begin(), lengths.begin() + 256, [](uint8_t l) { return l == 0; }));
  // Lengths go into the header as main 298, distance 48 and repeat 28, 374 in all.
  std::vector<uint8_t> d = RandomCodeLengths(rng_, 48, (uint32_t)(rng_() % 49), rng_() % 4 == 0);
  std::vector<uint8_t> r = RandomCodeLengths(rng_, 28, (uint32_t)(rng_() % 29), rng_() % 4 == 0);
  lengths.insert(lengths.end(), d.begin(), d.end());
  lengths.insert(lengths.end(), r.begin(), r.end());
  WriteTableHeader(w, &rng_, false, 0, keep, lengths, saved_);
  audioMode_ = false;
  main_ = CanonicalCode(std::vector<uint8_t>(lengths.begin(), lengths.begin() + 298));
  distance_ = CanonicalCode(d);
  repeat_ = CanonicalCode(r);
}

uint32_t StreamGenerator::EmitAudio(BitWriter& w) {
  int c = predictor_->currentChannel;
  std::vector<uint32_t> coded = audio_[c].Coded();
  uint32_t s = Pick(coded);
  // Three times in four a drawn switch is replaced by the last other coded symbol.
  if (s == 256 && rng_() % 4 != 0) {
    // Mostly bytes: take another symbol when there is one.
    for (uint32_t x : coded)
      if (x != 256) s = x;
  }
  audio_[c].Put(w, s);
  if (s == 256) {
    NewTables(w, false);
    return 0;
  }
  // The reference predictor turns the symbol into the output byte; channels then take turns.
  Put(reference::PredictAudioByte(*predictor_, s));
  if (++predictor_->currentChannel >= channelCount_) predictor_->currentChannel = 0;
  return 1;
}

uint32_t StreamGenerator::EmitLz(BitWriter& w, bool& wasMatch, uint32_t& matchLength) {
  std::vector<uint32_t> coded = main_.Coded();
  std::vector<uint32_t> byKind[6];  // literal, new match, old distance, repeat, short, switch
  for (uint32_t s : coded) {
    // Below 256 literal, 256 repeat last match, 257 to 260 old distance, 261 to 268 short, 269
    // switch, 270 and above new match.
    int kind = s < 256 ? 0 : s >= 270 ? 1 : s >= 257 && s <= 260 ? 2 : s == 256 ? 3 : s <= 268 ? 4 : 5;
    // A kind is dropped when the table it needs has no codes.
    if (kind == 1 && distance_.Coded().empty()) continue;
    if (kind == 2 && repeat_.Coded().empty()) continue;
    byKind[kind].push_back(s);
  }
  // Weights sum to 91: a roll of 70 passes 40 and 65 and stops at 75, kind 2.
  static const int weights[6] = {40, 25, 10, 5, 10, 1};
  int kind;
  for (;;) {
    uint32_t roll = (uint32_t)(rng_() % 91), acc = 0;
    for (kind = 0; kind < 6; kind++) {
      acc += (uint32_t)weights[kind];
      if (roll < acc) break;
    }
    // Empty kinds are rolled again; a literal always exists, so this ends.
    if (!byKind[kind].empty()) break;
  }
  uint32_t s = Pick(byKind[kind]);
  main_.Put(w, s);
  wasMatch = kind != 0 && kind != 5;
  if (kind == 0) {
    Put((uint8_t)s);
    return 1;
  }
  if (kind == 5) {
    NewTables(w, false);
    return 0;
  }
  uint32_t length = 0, distance = 0;
  if (kind == 1) {
    uint32_t slot = s - 270;
    length = kLengthBase[slot] + 3;
    if (kLengthBits[slot]) {
      uint32_t extra = (uint32_t)(rng_() % (1u << kLengthBits[slot]));
      w.Put(extra, kLengthBits[slot]);
      length += extra;
    }
    uint32_t ds = Pick(distance_.Coded());
    distance_.Put(w, ds);
    distance = DistanceBase(ds) + 1;
    if (DistanceBits(ds)) {
      uint32_t extra = (uint32_t)(rng_() % (1u << DistanceBits(ds)));
      w.Put(extra, DistanceBits(ds));
      distance += extra;
    }
    // Far distances lengthen a match: slot 0 at distance 9000 gives 3 + 1 = 4.
    if (distance >= 0x40000) length++;
    if (distance >= 0x2000) length++;
  } else if (kind == 2) {
    // Symbol 257 takes the latest distance in the ring and 260 the fourth latest.
    distance = ring_[(ringIndex_ - (s - 256)) & 3];
    uint32_t slot = Pick(repeat_.Coded());
    repeat_.Put(w, slot);
    length = kLengthBase[slot] + 2;
    if (kLengthBits[slot]) {
      uint32_t extra = (uint32_t)(rng_() % (1u << kLengthBits[slot]));
      w.Put(extra, kLengthBits[slot]);
      length += extra;
    }
    if (distance >= 0x40000) length++;
    if (distance >= 0x2000) length++;
    // Repeat lengths also gain one above 0x100.
    if (distance >= 0x101) length++;
  } else if (kind == 3) {
    length = lastLength_;
    distance = lastDistance_;
  } else {
    uint32_t slot = s - 261;
    uint32_t extra = (uint32_t)(rng_() % (1u << kShortBits[slot]));
    w.Put(extra, kShortBits[slot]);
    length = 2;
    distance = kShortBase[slot] + 1 + extra;
  }
  Match(length, distance);
  matchLength = length;
  return length;
}

uint32_t StreamGenerator::EmitStep(BitWriter& w, bool& wasMatch, uint32_t& matchLength) {
  wasMatch = false;
  return audioMode_ ? EmitAudio(w) : EmitLz(w, wasMatch, matchLength);
}

GeneratedEntry StreamGenerator::Entry(bool solid) {
  GeneratedEntry e;
  e.solid = solid;
  out_ = &e.expected;
  BitWriter w;
  if (!solid) {
    ResetMirror();
    NewTables(w, false);
  } else if (rng_() % 5 == 0) {
    // A solid entry may begin with a switch to new tables.
    const CanonicalCode& code = audioMode_ ? audio_[predictor_->currentChannel] : main_;
    uint32_t sw = audioMode_ ? 256 : 269;
    if (code.Has(sw)) {
      code.Put(w, sw);
      NewTables(w, false);
    }
  }
  // The target is 0 to maxEntryBytes, or 0 to 3 one time in ten.
  uint32_t target = (uint32_t)(rng_() % (options_.maxEntryBytes + 1));
  if (rng_() % 10 == 0) target = (uint32_t)(rng_() % 4);
  uint64_t produced = 0;
  bool lastWasMatch = false;
  uint32_t lastMatchLength = 0;
  // A match adds its whole length, so output can pass the target; switches add 0.
  while (produced < target) {
    uint32_t n = EmitStep(w, lastWasMatch, lastMatchLength);
    produced += n;
  }
  e.size = (int32_t)produced;
  // The given size is cut by 1 to length-1 so the final match runs past it, while expected still
  // holds the whole match.
  if (options_.overshoot && lastWasMatch && lastMatchLength >= 2 && rng_() % 3 == 0)
    e.size -= (int32_t)(1 + rng_() % (lastMatchLength - 1));
  // A switch to the next entry's tables after the last symbol; read by the
  // end-of-entry check when 5 bytes remain in the buffer, which holds for
  // an entry that never refills.
  if (options_.trailingSwitches && w.BitCount() < 8000 * 8 && rng_() % 4 == 0) {
    if (audioMode_ && audio_[predictor_->currentChannel].Has(256)) {
      audio_[predictor_->currentChannel].Put(w, 256);
      NewTables(w, false);
    } else if (!audioMode_ && main_.Has(269)) {
      main_.Put(w, 269);
      NewTables(w, false);
    }
  }
  e.packed = w.Bytes();
  out_ = nullptr;
  return e;
}

// The first entry is never solid; later ones are solid three times in four.
std::vector<GeneratedEntry> StreamGenerator::Chain(int entries) {
  std::vector<GeneratedEntry> chain;
  for (int i = 0; i < entries; i++) chain.push_back(Entry(i > 0 && rng_() % 4 != 0));
  return chain;
}
