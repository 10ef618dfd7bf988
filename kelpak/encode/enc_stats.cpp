// Size estimates for the encoder's choices: entropy of symbol counts, the
// cheapest cut of a run into blocks, the sound detector and the audio
// trial that codes bytes with the predictor.
#include "kelpak/encode/enc_stats.h"

#include <algorithm>
#include <cmath>

namespace enc {

// Sums count * log2(total / count) over the nonzero counts. For counts {2, 2} the total is 4 and
// each symbol costs 2 * log2(2) = 2 bits, giving 4 bits. With no counts it returns 0.
double EntropyBits(const uint32_t* counts, int n) {
  uint64_t total = 0;
  for (int i = 0; i < n; ++i) total += counts[i];
  if (total == 0) return 0;
  double bits = 0, t = double(total);
  for (int i = 0; i < n; ++i)
    if (counts[i]) bits += double(counts[i]) * std::log2(t / double(counts[i]));
  return bits;
}

double NLog2N(uint32_t n) {
  // The table is built once, on the first call, for 0 to 65535. Entry 0 stays 0, so NLog2N(0) is
  // 0.
  static const std::vector<float> table = [] {
    std::vector<float> t(1u << 16);
    for (uint32_t i = 1; i < t.size(); ++i) t[i] = float(double(i) * std::log2(double(i)));
    return t;
  }();
  return n < table.size() ? double(table[n]) : double(n) * std::log2(double(n));
}

std::vector<uint32_t> CheapestBlocks(const std::vector<uint32_t>& prefix, uint32_t groups, int width,
                                     const std::vector<int>& alphabets, double header, uint32_t maxSpan) {
  auto blockBits = [&](uint32_t i, uint32_t j) {
    const uint32_t* a = prefix.data() + size_t(i) * size_t(width);
    const uint32_t* b = prefix.data() + size_t(j) * size_t(width);
    double bits = 0;
    int k = 0;
    for (int size : alphabets) {
      uint64_t total = 0;
      double sum = 0;
      for (const int stop = k + size; k < stop; ++k) {
        const uint32_t f = b[k] - a[k];
        if (f) total += f, sum += NLog2N(f);
      }
      // T*log2(T) minus the sum of f*log2(f) equals the sum of f*log2(T/f), the entropy of this
      // alphabet's counts in the block. Totals past the table are computed directly.
      if (total) bits += (total < (1u << 16) ? NLog2N(uint32_t(total)) : double(total) * std::log2(double(total))) - sum;
    }
    return bits;
  };
  std::vector<double> best(size_t(groups) + 1, 0);
  std::vector<uint32_t> from(size_t(groups) + 1, 0);
  // best[j] is the cheapest cost of groups [0, j), and from[j] is where its last block starts.
  // With maxSpan 2 and j = 5, only i = 3 and i = 4 are tried.
  for (uint32_t j = 1; j <= groups; ++j) {
    // -1 marks that no candidate has been taken yet.
    best[j] = -1;
    for (uint32_t i = j > maxSpan ? j - maxSpan : 0; i < j; ++i) {
      const double c = best[i] + blockBits(i, j) + header;
      if (best[j] < 0 || c < best[j]) best[j] = c, from[j] = i;
    }
  }
  std::vector<uint32_t> ends;
  // Follows from back from the last group to 0, which gives the ends last-first. With zero groups
  // the result is empty.
  for (uint32_t j = groups; j > 0; j = from[j]) ends.push_back(j);
  std::reverse(ends.begin(), ends.end());
  return ends;
}

bool LooksLikeAudio(const uint8_t* p, uint32_t n) {
  if (n < 4096) return false;
  uint32_t raw[256] = {}, delta[4][256] = {};
  uint32_t count = 0;
  // A block is sampled every 4096 bytes, 1020 bytes each (from +4, so p[i-4] stays inside it). For
  // n = 65536 that is 16 blocks and count 16320.
  for (uint32_t block = 0; block + 1024 <= n; block += 4096) {
    for (uint32_t i = block + 4; i < block + 1024; ++i) {
      uint8_t b = p[i];
      ++raw[b];
      ++delta[0][uint8_t(b - p[i - 1])];
      ++delta[1][uint8_t(b - p[i - 2])];
      ++delta[2][uint8_t(b - p[i - 3])];
      ++delta[3][uint8_t(b - p[i - 4])];
    }
    count += 1020;
  }
  double e0 = EntropyBits(raw, 256);
  double best = e0;
  for (int c = 0; c < 4; ++c) best = std::min(best, EntropyBits(delta[c], 256));
  // The raw bytes must cost over 2 bits each, and some delta must save at least a quarter bit per
  // byte.
  return e0 > 2.0 * count && best < e0 - 0.25 * count;
}

void AudioTrial(const uint8_t* p, uint32_t n, AudioState& a, std::vector<uint8_t>& codes,
                       AudioStats& st) {
  // Codes are appended after what is already there, so a second trial continues the first one's
  // vector.
  size_t at = codes.size();
  codes.resize(at + n);
  for (uint32_t i = 0; i < n; ++i) {
    // The channel is read before Encode, so the code is counted under the channel that coded this
    // byte.
    int ch = a.currentChannel;
    uint32_t code = a.Encode(p[i]);
    codes[at + i] = uint8_t(code);
    ++st.counts[ch][code];
  }
}

}  // namespace enc
