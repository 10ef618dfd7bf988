// The audio predictor's arithmetic, inline so that the decoder's fast
// loop and PredictAudioByte share one definition.
#pragma once
#include "lib/decode/decoder20_state.h"

inline uint32_t AbsoluteDifference(int32_t a, int32_t b) {
  int32_t v = a - b;
  return (uint32_t)(v < 0 ? -v : v);
}

// Moves the weights after a channel's 32-byte period: the candidate that
// erred least wins, the lowest on a tie: 0 keeps the weights, 2j - 1 lowers
// weight j (down to -17), 2j raises it (up to 16).  Clears the sums.
inline void AdaptWeights(AudioChannelState& r) {
  uint32_t* e = r.errorSums;
  uint32_t k = 0;
  for (uint32_t i = 1; i < kAudioErrorSums; i++)
    if (e[i] < e[k]) k = i;
  for (uint32_t i = 0; i < kAudioErrorSums; i++) e[i] = 0;
  if (k != 0) {
    int32_t& weight = r.weights[(k - 1) >> 1];
    if (k & 1) {
      if (weight > kMinWeight) weight--;
    } else {
      if (weight < kMaxWeight) weight++;
    }
  }
}

// The estimate and the new sample of one byte: shifts the terms, turns
// code into the output value and updates lastStep, lastSample,
// sampleCount and inter (the step of the byte most recently produced on
// any channel).  The error sums are left to the caller.
inline int32_t PredictValue(AudioChannelState& r, int32_t& inter, uint32_t code) {
  r.sampleCount++;
  int32_t* t = r.terms;
  t[3] = t[2];
  t[2] = t[1];
  t[1] = r.lastStep - t[0];
  t[0] = r.lastStep;
  const int32_t* w = r.weights;
  int32_t s = 8 * r.lastSample + w[0] * t[0] + w[1] * t[1] + w[2] * t[2] + w[3] * t[3] + w[4] * inter;
  int32_t predicted = (s >> 3) & 255;  // arithmetic shift: floor(s / 8)
  int32_t value = predicted - (int32_t)code;
  int32_t step = (int8_t)(uint8_t)((value & 255) - (r.lastSample & 255));
  r.lastStep = step;
  inter = step;
  r.lastSample = value;
  return value;
}

// The code as the estimate's error, scaled like the estimate.
inline int32_t ScaledError(uint32_t code) { return 8 * (int32_t)(int8_t)(uint8_t)code; }

// Turns code into the channel's next byte and updates r and inter.
inline uint8_t PredictInto(AudioChannelState& r, int32_t& inter, uint32_t code) {
  int32_t before = inter;
  int32_t value = PredictValue(r, inter, code);
  // The errors each candidate weight change would have made on this byte,
  // with the terms of this byte and the step before it.
  int32_t delta = ScaledError(code);
  const int32_t* t = r.terms;
  uint32_t* e = r.errorSums;
  e[0] += AbsoluteDifference(delta, 0);
  e[1] += AbsoluteDifference(delta, t[0]);
  e[2] += AbsoluteDifference(delta, -t[0]);
  e[3] += AbsoluteDifference(delta, t[1]);
  e[4] += AbsoluteDifference(delta, -t[1]);
  e[5] += AbsoluteDifference(delta, t[2]);
  e[6] += AbsoluteDifference(delta, -t[2]);
  e[7] += AbsoluteDifference(delta, t[3]);
  e[8] += AbsoluteDifference(delta, -t[3]);
  e[9] += AbsoluteDifference(delta, before);
  e[10] += AbsoluteDifference(delta, -before);
  if ((r.sampleCount & (kAudioPeriod - 1)) == 0) AdaptWeights(r);
  return (uint8_t)value;
}
