// The audio predictor: the output byte is the estimate minus the code, the
// records adapt every 32 bytes of their channel towards the candidate that
// erred least (the lowest index on a tie), weights stay within -17..16, and
// channels take their bytes in turn, each with its own table and record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tests/decoder/harness.h"
#include "tests/decoder/plain_tables.h"
#include "lib/decode/decoder20_state.h"

namespace {

TEST(AudioPredictor, FreshStateCodesZeroAndOne) {
  std::unique_ptr<Decoder20> d(new Decoder20());
  EXPECT_EQ(PredictAudioByte(*d, 0), 0);
  EXPECT_EQ(d->audio[0].lastStep, 0);
  EXPECT_EQ(d->audio[0].sampleCount, 1u);

  std::unique_ptr<Decoder20> e(new Decoder20());
  EXPECT_EQ(PredictAudioByte(*e, 1), 255);  // estimate 0, value -1
  const AudioChannelState& r = e->audio[0];
  EXPECT_EQ(r.lastStep, -1);
  EXPECT_EQ(e->interChannelStep, -1);
  EXPECT_EQ(r.lastSample, -1);
  for (int i = 0; i < 11; i++) EXPECT_EQ(r.errorSums[i], 8u) << "sum " << i;
}

TEST(AudioPredictor, EstimateFollowsTheWeightedTerms) {
  // lastSample 100, lastStep 10, t1 4: t2 = 10 - 4 = 6, t1 = 10;
  // S = 800 + 2 * 10 + (-3) * 6 + 1 * interChannelStep(5) = 807; P = 100.
  std::unique_ptr<Decoder20> d(new Decoder20());
  AudioChannelState& r = d->audio[0];
  r.lastSample = 100;
  r.lastStep = 10;
  r.terms[0] = 4;
  r.weights[0] = 2;
  r.weights[1] = -3;
  r.weights[4] = 1;
  d->interChannelStep = 5;
  EXPECT_EQ(PredictAudioByte(*d, 3), 97);
  EXPECT_EQ(r.terms[0], 10);
  EXPECT_EQ(r.terms[1], 6);
  EXPECT_EQ(r.lastStep, -3);
  // D = -8 * ... code 3 gives D = 24: e1 = |24 - 10|, e2 = |24 + 10|, e9 = |24 - 5|.
  EXPECT_EQ(r.errorSums[1], 14u);
  EXPECT_EQ(r.errorSums[2], 34u);
  EXPECT_EQ(r.errorSums[9], 19u);
}

TEST(AudioPredictor, AdaptationAtTheEndOfAPeriodAndTheWeightBounds) {
  struct Case {
    int k;          // the sum that is smallest
    int weight;     // index of the weight it moves
    int32_t before, after;
  };
  const Case cases[] = {
      {1, 0, -16, -17}, {1, 0, -17, -17}, {2, 0, 15, 16}, {2, 0, 16, 16},
      {3, 1, 0, -1},    {10, 4, 0, 1},    {9, 4, -16, -17}, {0, 0, 5, 5},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Decoder20> d(new Decoder20());
    AudioChannelState& r = d->audio[0];
    r.weights[c.weight] = c.before;
    r.sampleCount = 31;  // the next byte ends the period
    for (int i = 0; i < 11; i++) r.errorSums[i] = i == c.k ? 10 : 20;
    // With lastSample 0 and weights times zero terms, code 0 adds 0 everywhere.
    PredictAudioByte(*d, 0);
    EXPECT_EQ(r.weights[c.weight], c.after) << "k " << c.k << " from " << c.before;
    for (int i = 0; i < 11; i++) EXPECT_EQ(r.errorSums[i], 0u);
  }
  // All sums equal: no weight moves (k = 0 wins the tie).
  std::unique_ptr<Decoder20> d(new Decoder20());
  d->audio[0].sampleCount = 31;
  for (int i = 0; i < 11; i++) d->audio[0].errorSums[i] = 40;
  PredictAudioByte(*d, 0);
  for (int i = 0; i < 5; i++) EXPECT_EQ(d->audio[0].weights[i], 0);
}

TEST(AudioPredictor, ThreeChannelsTakeBytesInTurn) {
  // Non-solid entry: audio header for 3 channels, all codes 9 bits; seven
  // bytes go to channels 0, 1, 2, 0, 1, 2, 0.
  const uint32_t codes[7] = {5, 200, 17, 5, 0, 128, 255};
  BitWriter w;
  PutPlainAudioHeader(w, 3);
  for (uint32_t c : codes) w.Put(c, kPlainAudioBits);
  SingleDecoder s;
  MemoryIo& io = s.Run(w.Bytes(), 7, false);
  // The same bytes through the predictor directly, channel by channel.
  std::unique_ptr<Decoder20> p(new Decoder20());
  std::vector<uint8_t> expected;
  for (int i = 0; i < 7; i++) {
    p->currentChannel = i % 3;
    expected.push_back(PredictAudioByte(*p, codes[i]));
  }
  EXPECT_EQ(io.output, expected);
  EXPECT_EQ(s.d->audio[0].sampleCount, 3u);
  EXPECT_EQ(s.d->audio[1].sampleCount, 2u);
  EXPECT_EQ(s.d->audio[2].sampleCount, 2u);
  EXPECT_EQ(s.d->currentChannel, 1);
  // Channel 1's second byte used the step of channel 0's byte just before.
  EXPECT_EQ(memcmp(s.d->audio, p->audio, sizeof p->audio), 0);
}

TEST(AudioPredictor, TwoChannelsAdaptEachAfterItsOwn32Bytes) {
  BitWriter w;
  PutPlainAudioHeader(w, 2);
  for (int i = 0; i < 63; i++) w.Put((uint32_t)(i * 37 % 256), kPlainAudioBits);
  SingleDecoder s;
  s.Run(w.Bytes(), 63, false);
  // Channel 0 has had 32 bytes and adapted (sums back to 0); channel 1 has
  // had 31 and not yet.
  EXPECT_EQ(s.d->audio[0].sampleCount, 32u);
  EXPECT_EQ(s.d->audio[1].sampleCount, 31u);
  uint32_t sum0 = 0, sum1 = 0;
  for (int i = 0; i < 11; i++) sum0 += s.d->audio[0].errorSums[i], sum1 += s.d->audio[1].errorSums[i];
  EXPECT_EQ(sum0, 0u);
  EXPECT_GT(sum1, 0u);
}

}  // namespace
