// The module's decoder gives exactly what the literal rules give, on every
// input: the same bytes in the same write pieces, the same reads, the same
// final count, and the same window and state afterwards (which the next
// solid entry, and the stale bytes of the next entry, depend on).  Valid
// streams also decode to the bytes they were made from.
//
// Seeds are printed; KEL_DIFF_SEED repeats a run, KEL_DIFF_ITERATIONS sets
// its length (a long run: KEL_DIFF_ITERATIONS=20000).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "tests/decoder/harness.h"

namespace {

uint64_t Seed(const char* test) {
  const char* s = getenv("KEL_DIFF_SEED");
  uint64_t seed = s ? strtoull(s, nullptr, 0) : std::random_device{}() * 0x100000001ull + std::random_device{}();
  printf("%s: KEL_DIFF_SEED=%llu\n", test, (unsigned long long)seed);
  return seed;
}

// Under the sanitizers (and without optimisation) the reference is many
// times slower; the default run is cut short there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kDefaultShare = 6;
#else
constexpr int kDefaultShare = 1;
#endif

int Iterations(int fallback) {
  const char* s = getenv("KEL_DIFF_ITERATIONS");
  return s ? atoi(s) : (fallback + kDefaultShare - 1) / kDefaultShare;
}

// Flips bits, overwrites, cuts or extends a packed stream.
std::vector<uint8_t> Mutate(std::vector<uint8_t> v, std::mt19937_64& rng) {
  int kind = (int)(rng() % 4);
  if (v.empty() || kind == 3) {
    size_t extra = rng() % 64;
    for (size_t i = 0; i < extra; i++) v.push_back((uint8_t)rng());
    return v;
  }
  if (kind == 0) {
    int flips = 1 + (int)(rng() % 4);
    for (int i = 0; i < flips; i++) v[rng() % v.size()] ^= (uint8_t)(1u << (rng() % 8));
  } else if (kind == 1) {
    size_t at = rng() % v.size();
    size_t n = 1 + rng() % 16;
    for (size_t i = at; i < v.size() && i < at + n; i++) v[i] = (uint8_t)rng();
  } else {
    v.resize(rng() % v.size());
  }
  return v;
}

TEST(Differential, ValidChainsDecodeToTheirBytes) {
  uint64_t seed = Seed("ValidChainsDecodeToTheirBytes");
  int iterations = Iterations(60);
  DecoderPair pair;
  for (int it = 0; it < iterations; it++) {
    GeneratorOptions options;
    options.maxEntryBytes = it % 10 == 9 ? 1500000 : 30000;  // some entries wrap the window
    StreamGenerator gen(seed + (uint64_t)it, options);
    std::vector<GeneratedEntry> chain = gen.Chain(1 + it % 5);
    for (size_t e = 0; e < chain.size(); e++) {
      const GeneratedEntry& entry = chain[e];
      pair.Run(entry.packed, entry.size, entry.solid);
      ASSERT_TRUE(pair.Same()) << "seed " << seed + (uint64_t)it << " entry " << e;
      ASSERT_EQ(pair.fastIo.output, entry.expected) << "seed " << seed + (uint64_t)it << " entry " << e;
      ASSERT_LE(pair.fastIo.unpackedLeft, -1);
    }
  }
}

TEST(Differential, MutatedStreamsDecodeAlike) {
  uint64_t seed = Seed("MutatedStreamsDecodeAlike");
  int iterations = Iterations(150);
  DecoderPair pair;
  for (int it = 0; it < iterations; it++) {
    std::mt19937_64 rng(seed + (uint64_t)it);
    GeneratorOptions options;
    options.maxEntryBytes = 20000;
    StreamGenerator gen(seed + (uint64_t)it, options);
    std::vector<GeneratedEntry> chain = gen.Chain(1 + it % 4);
    for (size_t e = 0; e < chain.size(); e++) {
      const GeneratedEntry& entry = chain[e];
      std::vector<uint8_t> packed = rng() % 4 ? Mutate(entry.packed, rng) : entry.packed;
      int32_t size = entry.size;
      if (rng() % 4 == 0) size = (int32_t)(rng() % 60000);
      pair.Run(packed, size, entry.solid);
      ASSERT_TRUE(pair.Same()) << "seed " << seed + (uint64_t)it << " entry " << e;
    }
  }
}

TEST(Differential, RandomBytesDecodeAlike) {
  uint64_t seed = Seed("RandomBytesDecodeAlike");
  int iterations = Iterations(300);
  DecoderPair pair;
  std::mt19937_64 rng(seed);
  for (int it = 0; it < iterations; it++) {
    size_t n = rng() % 4 == 0 ? rng() % 40 : rng() % 30000;
    std::vector<uint8_t> packed(n);
    // Random data, or data of few distinct bytes (long codes, runs of one
    // symbol), so that both dense and sparse tables come up.
    int style = (int)(rng() % 3);
    for (auto& b : packed) b = style == 0 ? (uint8_t)rng() : style == 1 ? (uint8_t)(rng() % 4) : (uint8_t)(rng() | 0xF0);
    int32_t size = (int32_t)(rng() % 3 == 0 ? rng() % 16 : rng() % 2000000);
    bool solid = it > 0 && rng() % 3 == 0;
    pair.Run(packed, size, solid);
    ASSERT_TRUE(pair.Same()) << "iteration " << it << " of seed " << seed;
  }
}

}  // namespace
