// Test-side tools for method 2.0 streams, independent of the encoder: a
// bit writer, canonical codes from code lengths, random prefix codes, the
// table-header writer, a generator of valid streams with their expected
// output, and an in-memory io that records every call the decoder makes.
#pragma once
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "tests/decoder/reference_decoder.h"
#include "lib/decode/decoder20.h"

// Writes values most significant bit first, the order the decoder reads.
class BitWriter {
 public:
  void Put(uint32_t value, uint32_t bits) {
    for (uint32_t i = bits; i-- > 0;) {
      if (count_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= (uint8_t)(0x80 >> (count_ % 8));
      count_++;
    }
  }
  // The bits written so far, the last byte padded with zero bits.
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  size_t BitCount() const { return count_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
};

// Canonical code of an alphabet: codes of equal length are consecutive in
// symbol order, shorter lengths come first.
struct CanonicalCode {
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> codes;

  explicit CanonicalCode(std::vector<uint8_t> lengthsIn = {});
  void Put(BitWriter& w, uint32_t symbol) const { w.Put(codes.at(symbol), lengths.at(symbol)); }
  bool Has(uint32_t symbol) const { return symbol < lengths.size() && lengths[symbol] != 0; }
  std::vector<uint32_t> Coded() const;
};

// Code lengths (at most 15) for `count` symbols taken at random from an
// alphabet of `alphabet`: a complete prefix code, or with `incomplete` a
// code with one unused leaf.  One symbol gets length 1.
std::vector<uint8_t> RandomCodeLengths(std::mt19937_64& rng, uint32_t alphabet, uint32_t count, bool incomplete = false);

// Writes a table header for `lengths` (374 for LZ tables, 257 per audio
// channel) against `saved`, and leaves `saved` as the decoder leaves its
// saved lengths.  With rng, runs (16, 17, 18, including a repeat at
// position 0 and runs cut at the end) are used at random; without, only
// the symbols 0..15.
void WriteTableHeader(BitWriter& w, std::mt19937_64* rng, bool audio, int channels, bool keep,
                      const std::vector<uint8_t>& lengths, uint8_t saved[1028]);

// An entry of a generated chain.
struct GeneratedEntry {
  std::vector<uint8_t> packed;
  int32_t size = 0;     // the unpacked size given to the decoder
  bool solid = false;
  std::vector<uint8_t> expected;  // every byte the decoder writes
};

struct GeneratorOptions {
  uint32_t maxEntryBytes = 20000;  // output per entry, roughly
  bool audio = true;               // allow audio headers
  bool trailingSwitches = true;    // table switches at the end of small entries
  bool overshoot = true;           // a final match may run past the size
};

// Makes chains of valid entries (the first not solid) while keeping a copy
// of every part of the decoder state that affects the output.
class StreamGenerator {
 public:
  explicit StreamGenerator(uint64_t seed, GeneratorOptions options = {});
  std::vector<GeneratedEntry> Chain(int entries);
  GeneratedEntry Entry(bool solid);

 private:
  void ResetMirror();
  void NewTables(BitWriter& w, bool forceLz);
  uint32_t EmitStep(BitWriter& w, bool& wasMatch, uint32_t& matchLength);
  uint32_t EmitLz(BitWriter& w, bool& wasMatch, uint32_t& matchLength);
  uint32_t EmitAudio(BitWriter& w);
  void Match(uint32_t length, uint32_t distance);
  void Put(uint8_t byte);
  uint32_t Pick(const std::vector<uint32_t>& v) { return v[rng_() % v.size()]; }

  std::mt19937_64 rng_;
  GeneratorOptions options_;
  std::vector<uint8_t> window_;
  uint32_t writePos_ = 0;
  uint32_t ring_[4] = {};
  uint32_t ringIndex_ = 0;
  uint32_t lastLength_ = 0, lastDistance_ = 0;
  uint8_t saved_[1028] = {};
  bool audioMode_ = false;
  int channelCount_ = 1;
  CanonicalCode main_, distance_, repeat_, audio_[4];
  std::unique_ptr<reference::State> predictor_;  // audio records, interChannelStep, currentChannel
  std::vector<uint8_t>* out_ = nullptr;
};

// In-memory io recording every call: how much the decoder asked for and
// got, and every piece written (size and bytes).
struct MemoryIo {
  std::vector<uint8_t> packed;
  size_t readPos = 0;
  std::vector<std::pair<uint32_t, uint32_t>> reads;  // (count asked, count given)
  std::vector<uint32_t> writeSizes;
  std::vector<uint8_t> output;
  int32_t unpackedLeft = 0;

  DecoderIo Io();
};
