// Streams made by the archiver's encoder (every level, LZ and audio mode,
// solid chains) decode to their input, and the module's decoder and the
// literal reference agree on them and on damaged copies of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <cstdio>
#include <random>
#include <vector>

#include "kelpak/encode/encoder20.h"
#include "tests/decoder/harness.h"

namespace {

// Draws words at random from a list of ten, so the text is highly repetitive; the final resize
// cuts the last word when it overruns n, giving exactly n bytes.
std::vector<uint8_t> Words(std::mt19937_64& rng, size_t n) {
  static const char* words[] = {"the ", "window ", "decoder ", "of ", "a ", "match ", "table ", "\n", "length ", "audio "};
  std::vector<uint8_t> v;
  while (v.size() < n) {
    const char* w = words[rng() % 10];
    v.insert(v.end(), w, w + strlen(w));
  }
  v.resize(n);
  return v;
}

// Interleaved 8-bit channels of slowly changing tones with a little noise.
std::vector<uint8_t> Sound(std::mt19937_64& rng, size_t n, int channels) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) {
    int c = (int)(i % (size_t)channels);
    double t = (double)(i / (size_t)channels);
    // t counts frames (i / channels) and channel c runs at frequency 0.02 + 0.01 * c. The value
    // spans 128 - 90 = 38 to 128 + 90 + 4 = 222, so the cast to uint8_t never wraps.
    v[i] = (uint8_t)(128 + 90 * std::sin(t * (0.02 + 0.01 * c)) + (int)(rng() % 5));
  }
  return v;
}

// Builds from 3000-byte pieces, each either text or 1 to 4 channels of sound. One piece in four is
// overwritten with random bytes, and the final resize trims the result to n.
std::vector<uint8_t> Mixed(std::mt19937_64& rng, size_t n) {
  std::vector<uint8_t> v;
  while (v.size() < n) {
    std::vector<uint8_t> piece = rng() % 2 ? Words(rng, 3000) : Sound(rng, 3000, 1 + (int)(rng() % 4));
    if (rng() % 4 == 0)
      for (auto& b : piece) b = (uint8_t)rng();
    v.insert(v.end(), piece.begin(), piece.end());
  }
  v.resize(n);
  return v;
}

struct Packed {
  std::vector<std::vector<uint8_t>> entries;
};

// Each entry's output goes to its own vector because the sink appends through current, which is
// repointed before BeginEntry. The first flag in solid has to be false, since an encoder is
// created only for a non-solid entry.
Packed Encode(const std::vector<std::vector<uint8_t>>& inputs, const std::vector<bool>& solid, int level, int audio) {
  Packed p;
  EncoderOptions options;
  options.level = level;
  options.audio = audio;
  std::vector<uint8_t>* current = nullptr;
  auto sink = [&](const uint8_t* data, size_t size) { current->insert(current->end(), data, data + size); };
  // One encoder per run of solid entries: a non-solid entry starts afresh.
  std::unique_ptr<Encoder20> encoder;
  for (size_t i = 0; i < inputs.size(); i++) {
    p.entries.emplace_back();
    current = &p.entries.back();
    if (!solid[i]) encoder.reset(new Encoder20(options, sink));
    encoder->BeginEntry(solid[i]);
    // An empty input still gets BeginEntry and EndEntry, so even an empty entry produces a packed
    // stream.
    if (!inputs[i].empty()) encoder->Write(inputs[i].data(), inputs[i].size());
    encoder->EndEntry();
  }
  return p;
}

TEST(EncoderStreams, DecodeToTheirInputAndAlike) {
  const char* s = getenv("KEL_DIFF_SEED");
  uint64_t seed = s ? strtoull(s, nullptr, 0) : std::random_device{}();
  printf("EncoderStreams: KEL_DIFF_SEED=%llu\n", (unsigned long long)seed);
  std::mt19937_64 rng(seed);
  for (int level = 1; level <= 5; level++) {
    for (int audio : {-1, 0, 1}) {
      std::vector<std::vector<uint8_t>> inputs;
      std::vector<bool> solid;
      for (int e = 0; e < 4; e++) {
        // Entry 0 is text, entry 1 is sound and entry 2 is mixed, each 1 to 60000 bytes long.
        // Entry 3 is always empty.
        size_t n = e == 3 ? 0 : 1 + rng() % 60000;
        inputs.push_back(e == 0 ? Words(rng, n) : e == 1 ? Sound(rng, n, 1 + (int)(rng() % 4)) : Mixed(rng, n));
        // The first entry is never solid, and each later entry is solid two times in three.
        solid.push_back(e > 0 && rng() % 3 != 0);
      }
      Packed p = Encode(inputs, solid, level, audio);
      DecoderPair pair;
      for (size_t e = 0; e < inputs.size(); e++) {
        pair.Run(p.entries[e], (int32_t)inputs[e].size(), solid[e]);
        ASSERT_TRUE(pair.Same()) << "level " << level << " audio " << audio << " entry " << e;
        ASSERT_TRUE(pair.fastIo.output == inputs[e]) << "level " << level << " audio " << audio << " entry " << e;
      }
      // Damaged copies: a few flipped bits in one entry of the chain.
      DecoderPair damaged;
      size_t hit = rng() % inputs.size();
      for (size_t e = 0; e < inputs.size(); e++) {
        std::vector<uint8_t> packed = p.entries[e];
        // Empty packed data is skipped, which avoids taking a modulo by zero. Three flips can land
        // on the same bit and cancel out.
        if (e == hit && !packed.empty())
          for (int k = 0; k < 3; k++) packed[rng() % packed.size()] ^= (uint8_t)(1u << (rng() % 8));
        damaged.Run(packed, (int32_t)inputs[e].size(), solid[e]);
        ASSERT_TRUE(damaged.Same()) << "damaged, level " << level << " audio " << audio << " entry " << e;
      }
    }
  }
}

}  // namespace
