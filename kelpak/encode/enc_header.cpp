// Table headers: the code lengths of new tables, sent with a bit-length
// code as changes against the lengths the decoder saved from the header
// before (or against zeros), the runs and the bit-length code chosen by
// their cost; and, on the best levels, lengths leaned toward the saved
// ones where that makes block and header smaller together.
#include "kelpak/encode/enc_emitter.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace enc {

namespace {

// The longest run each repeating symbol of the bit-length code sends.
constexpr int kRepeatPreviousMax = int(kRepeatPreviousMin + (1u << kRepeatPreviousBits) - 1);  // 6
constexpr int kZerosMax = int(kZerosMin + (1u << kZerosBits) - 1);                              // 10
constexpr int kManyZerosMax = int(kManyZerosMin + (1u << kManyZerosBits) - 1);                  // 138
// Extra bits of the repeating symbols 16, 17 and 18.
constexpr uint8_t kRunBits[3] = {kRepeatPreviousBits, kZerosBits, kManyZerosBits};

}  // namespace

// Codes lengths[0, n) as changes against base, choosing among single
// changes and the 16/17/18 runs by their cost under a bit-length code
// that is refined over a few rounds.
Emitter::LengthPlan Emitter::PlanLengths(const uint8_t* lengths, const uint8_t* base, int n) {
  constexpr uint32_t kNone = 0xFFFFFFFF;
  uint32_t price[kBitLengthSymbols];
  std::fill(std::begin(price), std::end(price), 5u);
  LengthPlan best;
  best.bits = ~uint64_t(0);
  std::vector<uint32_t> cost(size_t(n) + 1);
  std::vector<uint16_t> step(size_t(n) + 1);
  std::vector<uint16_t> span(size_t(n) + 1);
  for (int round = 0; round < 4; ++round) {
    std::fill(cost.begin(), cost.end(), kNone);
    cost[0] = 0;
    for (int i = 0; i < n; ++i) {
      if (cost[size_t(i)] == kNone) continue;
      auto relax = [&](int r, int sym, int extra, uint32_t extraBits) {
        if (price[sym] == kNone) return;
        uint32_t c = cost[size_t(i)] + price[sym] + extraBits;
        if (c < cost[size_t(i + r)]) {
          cost[size_t(i + r)] = c;
          step[size_t(i + r)] = uint16_t(sym << 8 | extra);
          span[size_t(i + r)] = uint16_t(r);
        }
      };
      relax(1, (lengths[i] - base[i]) & 15, 0, 0);
      if (i > 0) {
        int run = 0;
        while (run < kRepeatPreviousMax && i + run < n && lengths[i + run] == lengths[i - 1]) ++run;
        for (int r = kRepeatPreviousMin; r <= run; ++r)
          relax(r, kSymRepeatPrevious, r - kRepeatPreviousMin, kRepeatPreviousBits);
      }
      int zeros = 0;
      while (zeros < kManyZerosMax && i + zeros < n && lengths[i + zeros] == 0) ++zeros;
      for (int r = kZerosMin; r <= std::min(zeros, kZerosMax); ++r) relax(r, kSymZeros, r - kZerosMin, kZerosBits);
      // Long zero runs: the whole run, or a little less to leave room for
      // a shorter run after it; the lengths between never pay more.
      for (int r = std::max<int>(kManyZerosMin, zeros - 3); r <= zeros; ++r)
        relax(r, kSymManyZeros, r - kManyZerosMin, kManyZerosBits);
    }
    LengthPlan plan;
    for (int i = n; i > 0; i -= span[size_t(i)]) plan.steps.push_back(step[size_t(i)]);
    std::reverse(plan.steps.begin(), plan.steps.end());
    uint32_t freq[kBitLengthSymbols] = {};
    for (uint16_t s : plan.steps) ++freq[s >> 8];
    BuildCodeLengths(freq, kBitLengthSymbols, kMaxCodeLength, plan.bitLengths);
    plan.bits = kHeaderFlagBits + kBitLengthSymbols * kBitLengthBits;
    for (uint16_t s : plan.steps) {
      const uint32_t sym = s >> 8;
      plan.bits += plan.bitLengths[sym] + (sym >= kSymRepeatPrevious ? kRunBits[sym - kSymRepeatPrevious] : 0);
    }
    // Once a round brings nothing, the prices have settled: later rounds
    // hardly ever find a cheaper plan, and headers are many in an
    // archive of small files.
    if (plan.bits >= best.bits) break;
    best = plan;
    for (uint32_t s = 0; s < kBitLengthSymbols; ++s) price[s] = plan.bitLengths[s] ? plan.bitLengths[s] : kNone;
  }
  return best;
}

// The cheaper way to send lengths[0, n): as changes against the saved
// lengths (keep) when the decoder's saved lengths are certain, or whole.
Emitter::LengthPlan Emitter::PlanHeader(const uint8_t* lengths, int n, bool& keep) const {
  static const uint8_t kZeros[kSavedLengths] = {};
  bool canKeep = std::all_of(savedKnown, savedKnown + n, [](bool k) { return k; });
  LengthPlan plan = PlanLengths(lengths, kZeros, n);
  keep = false;
  if (canKeep) {
    LengthPlan delta = PlanLengths(lengths, saved, n);
    if (delta.bits < plan.bits) plan = std::move(delta), keep = true;
  }
  if (n != kLzLengths) plan.bits += 2;  // the channel count of an audio header
  return plan;
}

// A header costs less the more of its lengths equal the saved ones.  Code
// lengths built from the block's counts mixed with some of the
// distribution the saved lengths stand for are tried against the block's
// own; the cheapest block, header included, wins.  all holds the block's
// own lengths and receives the winner, header its plan.
bool Emitter::LeanTowardSaved(const LzStats& st, const LzStats& priced, uint8_t* all, LengthPlan& header, bool& keep) const {
  auto dataBits = [&](const uint8_t* lengths) {
    uint64_t b = 0;
    for (uint32_t i = 0; i < kMainSymbols; ++i) b += uint64_t(st.main[i]) * lengths[i];
    for (uint32_t i = 0; i < kDistanceSymbols; ++i) b += uint64_t(st.dist[i]) * lengths[kMainSymbols + i];
    for (uint32_t i = 0; i < kRepeatLengthSymbols; ++i) b += uint64_t(st.rep[i]) * lengths[kMainSymbols + kDistanceSymbols + i];
    return b;
  };
  header = PlanHeader(all, kLzLengths, keep);
  if (!keep) return true;
  uint64_t best = dataBits(all) + header.bits;
  static constexpr double kShares[] = {0.02, 0.08, 0.25};
  for (double share : kShares) {
    uint8_t lengths[kLzLengths];
    auto build = [&](const uint32_t* counts, int at, int n) {
      uint64_t total = 0;
      for (int i = 0; i < n; ++i) total += counts[i];
      std::vector<uint32_t> mixed(static_cast<size_t>(n), 0u);
      for (int i = 0; i < n; ++i) {
        const uint8_t l = saved[at + i];
        mixed[size_t(i)] = counts[i] * 64u + (l ? uint32_t(double(total) * 64.0 * share / double(1u << l) + 0.5) : 0u);
      }
      BuildCodeLengths(mixed.data(), n, kMaxCodeLength, lengths + at);
    };
    build(priced.main, 0, kMainSymbols);
    build(priced.dist, kMainSymbols, kDistanceSymbols);
    build(priced.rep, kMainSymbols + kDistanceSymbols, kRepeatLengthSymbols);
    bool k = false;
    LengthPlan plan = PlanHeader(lengths, kLzLengths, k);
    const uint64_t bits = dataBits(lengths) + plan.bits;
    if (bits < best) {
      best = bits;
      std::memcpy(all, lengths, kLzLengths);
      header = std::move(plan);
      keep = k;
    }
  }
  return true;
}

// plan: the header's plan when already made (with its keep flag).
void Emitter::WriteHeader(bool audioTables, int channels, const uint8_t* lengths, int n, const LengthPlan* made,
                          bool madeKeep) {
  bool keep = madeKeep;
  LengthPlan plan = made ? *made : PlanHeader(lengths, n, keep);
  stats.keptHeaders += keep;
  const uint64_t headerStart = bits.BitCount();
  bits.Put(audioTables, 1);
  bits.Put(keep, 1);
  if (audioTables) bits.Put(uint32_t(channels - 1), kChannelCountBits);
  for (uint32_t b = 0; b < kBitLengthSymbols; ++b) bits.Put(plan.bitLengths[b], kBitLengthBits);
  uint16_t codes[kBitLengthSymbols];
  BuildCodes(plan.bitLengths, kBitLengthSymbols, codes);
  for (uint16_t s : plan.steps) {
    const uint32_t sym = s >> 8;
    bits.Put(codes[sym], plan.bitLengths[sym]);
    if (sym >= kSymRepeatPrevious) bits.Put(s & 0xFF, kRunBits[sym - kSymRepeatPrevious]);
  }
  stats.headerBits += bits.BitCount() - headerStart;
  // What the decoder's saved lengths hold now.  Past n they are either
  // kept or cleared, depending on the decoder: only zeros are certain.
  if (!keep) {
    std::memset(saved, 0, sizeof(saved));
    std::fill(std::begin(savedKnown), std::end(savedKnown), true);
  } else {
    for (uint32_t i = uint32_t(n); i < kSavedLengths; ++i)
      if (saved[i] != 0) savedKnown[i] = false;
  }
  std::memcpy(saved, lengths, size_t(n));
  std::fill(savedKnown, savedKnown + n, true);
}

}  // namespace enc
