// Huffman code lengths and canonical codes, symbol costs, and the mirror of
// the decoder's audio predictor.
#include <algorithm>
#include <cmath>

#include "kelpak/encode/enc_internal.h"

namespace enc {

// Builds length-limited Huffman code lengths in three steps: a two-queue tree over the used
// symbols sorted by frequency, each leaf's depth as its length, then a repair that keeps every
// length at or below maxLength while the Kraft sum stays within 2^maxLength. Symbols with zero
// frequency keep length 0.
void BuildCodeLengths(const uint32_t* freqs, int count, int maxLength, uint8_t* lengths) {
  std::memset(lengths, 0, size_t(count));
  struct Leaf {
    uint32_t freq;
    int symbol;
  };
  std::vector<Leaf> leaves;
  for (int s = 0; s < count; ++s)
    if (freqs[s] != 0) leaves.push_back({freqs[s], s});
  if (leaves.empty()) return;
  if (leaves.size() == 1) {
    // A one-symbol code: length 1, the other half of the code space unused.
    lengths[leaves[0].symbol] = 1;
    return;
  }
  // Ties are broken by symbol, so equal frequencies give the same lengths on every run.
  std::sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) {
    return a.freq != b.freq ? a.freq < b.freq : a.symbol < b.symbol;
  });
  const int n = int(leaves.size());
  // Two-queue construction: leaves in order, internal nodes in creation
  // order (their weights never decrease).
  std::vector<uint64_t> weight(size_t(2 * n - 1));
  std::vector<int> parent(size_t(2 * n - 1), 0);
  for (int i = 0; i < n; ++i) weight[size_t(i)] = leaves[size_t(i)].freq;
  int nextLeaf = 0, nextInner = n;
  // The argument is the node about to be made, so inner nodes below it already exist. The next
  // leaf is taken unless a waiting inner node is strictly lighter; on equal weights the leaf wins.
  auto takeSmallest = [&](int created) {
    if (nextLeaf < n && (nextInner >= created || weight[size_t(nextLeaf)] <= weight[size_t(nextInner)]))
      return nextLeaf++;
    return nextInner++;
  };
  for (int k = n; k < 2 * n - 1; ++k) {
    int a = takeSmallest(k);
    int b = takeSmallest(k);
    weight[size_t(k)] = weight[size_t(a)] + weight[size_t(b)];
    parent[size_t(a)] = k;
    parent[size_t(b)] = k;
  }
  std::vector<int> depth(size_t(2 * n - 1), 0);
  // A parent always has a higher index than its children, so walking down from 2n-3 finds each
  // parent's depth already set. The root, 2n-2, stays at depth 0, and leaves 0..n-1 follow the
  // sorted order.
  for (int k = 2 * n - 3; k >= 0; --k) depth[size_t(k)] = depth[size_t(parent[size_t(k)])] + 1;

  // Limit the lengths: clip, then lengthen the rarest short codes until the
  // Kraft sum fits, then shorten the most frequent codes where room is left.
  const uint64_t target = uint64_t(1) << maxLength;
  uint64_t kraft = 0;
  std::vector<int> len(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // With maxLength 4, the target is 16: a leaf at depth 6 is clipped to 4 and adds 1 to kraft,
    // while a leaf at depth 2 adds 4.
    len[size_t(i)] = std::min(depth[size_t(i)], maxLength);
    kraft += uint64_t(1) << (maxLength - len[size_t(i)]);
  }
  // Lengthening a code from l to l+1 frees 2^(maxLength-l-1), so picking the longest code still
  // below maxLength repairs the overshoot in the smallest steps. Ties go to the lowest index, the
  // rarest leaf.
  while (kraft > target) {
    int best = -1;
    for (int i = 0; i < n; ++i)
      if (len[size_t(i)] < maxLength && (best < 0 || len[size_t(i)] > len[size_t(best)])) best = i;
    kraft -= uint64_t(1) << (maxLength - len[size_t(best)] - 1);
    ++len[size_t(best)];
  }
  // Goes from the most frequent leaf down and shortens any code whose doubled share still fits in
  // the room left. The passes repeat until one changes nothing.
  for (bool changed = true; changed;) {
    changed = false;
    for (int i = n - 1; i >= 0; --i) {
      int l = len[size_t(i)];
      if (l > 1 && kraft + (uint64_t(1) << (maxLength - l)) <= target) {
        kraft += uint64_t(1) << (maxLength - l);
        --len[size_t(i)];
        changed = true;
      }
    }
  }
  for (int i = 0; i < n; ++i) lengths[leaves[size_t(i)].symbol] = uint8_t(len[size_t(i)]);
}

// next[l] is the first code of length l: the first code one length shorter plus that length's
// count, doubled. Symbols of one length then take consecutive codes in symbol order. Lengths run
// to 16 only.
void BuildCodes(const uint8_t* lengths, int count, uint16_t* codes) {
  uint32_t perLength[17] = {};
  for (int s = 0; s < count; ++s) ++perLength[lengths[s]];
  // Unused symbols must take no code space, so the count of zero lengths is dropped.
  perLength[0] = 0;
  uint32_t next[17] = {};
  uint32_t code = 0;
  for (int l = 1; l <= 16; ++l) {
    code = (code + perLength[l - 1]) << 1;
    next[l] = code;
  }
  for (int s = 0; s < count; ++s)
    codes[s] = lengths[s] ? uint16_t(next[lengths[s]]++) : 0;
}

// ---------------------------------------------------------------- costs

void CostModel::FromLengths(const uint8_t* mainLengths, const uint8_t* distLengths, const uint8_t* repLengths) {
  // A symbol without a code cannot be sent; price it high so the parser
  // avoids it, though the next block's tables could still give it a code.
  auto price = [](uint8_t l) { return l ? uint32_t(l) * 16 : 18 * 16; };
  for (uint32_t s = 0; s < kMainSymbols; ++s) main[s] = price(mainLengths[s]);
  for (uint32_t s = 0; s < kDistanceSymbols; ++s) dist[s] = price(distLengths[s]);
  for (uint32_t s = 0; s < kRepeatLengthSymbols; ++s) repLen[s] = price(repLengths[s]);
}

// Prices a symbol at log2 of the total over its own count, with half a count added to every symbol
// so unseen ones stay finite. The result is clamped to 1..18 bits, in 1/16 bit. Counts {3,1} give
// all=5: log2(5/3.5)≈0.51, clamped to 16, and log2(5/1.5)≈1.74, giving 28.
static void PricesFromCounts(const uint32_t* counts, int n, uint32_t* out) {
  uint64_t total = 0;
  for (int s = 0; s < n; ++s) total += counts[s];
  double all = double(total) + 0.5 * n;
  for (int s = 0; s < n; ++s) {
    double bits = std::log2(all / (double(counts[s]) + 0.5));
    out[s] = uint32_t(std::clamp(bits, 1.0, 18.0) * 16.0 + 0.5);
  }
}

void CostModel::FromCounts(const uint32_t* mainCounts, const uint32_t* distCounts, const uint32_t* repCounts) {
  PricesFromCounts(mainCounts, kMainSymbols, main);
  PricesFromCounts(distCounts, kDistanceSymbols, dist);
  PricesFromCounts(repCounts, kRepeatLengthSymbols, repLen);
}

// Prices used before any statistics or tables exist.
void CostModel::Initial() {
  for (int s = 0; s < 256; ++s) main[s] = 8 * 16;
  for (uint32_t s = 256; s < kMainSymbols; ++s) main[s] = 9 * 16;
  main[kSymOldDistance] = 6 * 16;
  for (uint32_t s = 0; s < kDistanceSymbols; ++s) dist[s] = 6 * 16;
  for (uint32_t s = 0; s < kRepeatLengthSymbols; ++s) repLen[s] = 4 * 16;
}

// ---------------------------------------------------------------- audio

uint32_t AudioState::Encode(uint8_t byte) {
  // Shifts the step history, then estimates the byte from the last sample and the weighted terms,
  // including the previous channel's last step.
  AudioChannel& r = channels[currentChannel];
  r.sampleCount += 1;
  r.terms[3] = r.terms[2];
  r.terms[2] = r.terms[1];
  r.terms[1] = r.lastStep - r.terms[0];
  r.terms[0] = r.lastStep;
  const int32_t* w = r.weights;
  const int32_t* t = r.terms;
  int32_t estimate = 8 * r.lastSample + w[0] * t[0] + w[1] * t[1] + w[2] * t[2] + w[3] * t[3] +
                     w[4] * interChannelStep;
  // The estimate is in eighths: the shift and the mask give the predicted byte, and the decoder
  // gets the byte back as predicted minus code.
  int32_t predicted = (estimate >> 3) & 255;
  uint32_t code = uint32_t(predicted - int32_t(byte)) & 255;
  int32_t value = predicted - int32_t(code);  // what the decoder holds: -255..255
  int32_t d = 8 * int32_t(int8_t(uint8_t(code)));
  // e[0] sums the error alone, and each later pair sums it with one term subtracted or added,
  // showing which weight change would have shrunk it.
  uint32_t* e = r.errorSums;
  e[0] += uint32_t(std::abs(d));
  e[1] += uint32_t(std::abs(d - t[0]));
  e[2] += uint32_t(std::abs(d + t[0]));
  e[3] += uint32_t(std::abs(d - t[1]));
  e[4] += uint32_t(std::abs(d + t[1]));
  e[5] += uint32_t(std::abs(d - t[2]));
  e[6] += uint32_t(std::abs(d + t[2]));
  e[7] += uint32_t(std::abs(d - t[3]));
  e[8] += uint32_t(std::abs(d + t[3]));
  e[9] += uint32_t(std::abs(d - interChannelStep));
  e[10] += uint32_t(std::abs(d + interChannelStep));
  r.lastStep = int32_t(int8_t(uint8_t((value & 255) - (r.lastSample & 255))));
  interChannelStep = r.lastStep;
  r.lastSample = value;
  // At each period, the smallest sum picks k: 0 leaves the weights alone, odd k lowers weight
  // (k-1)/2 and even k raises it, within kMinWeight..kMaxWeight. For example, k=4 raises
  // weights[1].
  if ((r.sampleCount & (kAudioPeriod - 1)) == 0) {
    uint32_t k = 0;
    for (uint32_t i = 1; i < kAudioErrorSums; ++i)
      if (e[i] < e[k]) k = i;
    std::memset(r.errorSums, 0, sizeof(r.errorSums));
    if (k != 0) {
      int32_t& weight = r.weights[(k - 1) / 2];
      if (k & 1) {
        if (weight > kMinWeight) --weight;
      } else {
        if (weight < kMaxWeight) ++weight;
      }
    }
  }
  // Channels interleave byte by byte, so the next call codes the next channel, as the decoder's
  // state moves.
  if (++currentChannel >= channelCount) currentChannel = 0;
  return code;
}

}  // namespace enc
