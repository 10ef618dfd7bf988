// Audio mode: each byte is an adaptive linear estimate from the channel's
// recent changes and the last change on any channel, minus the code.
#include "unpack/decoder20_state.h"

static inline uint32_t Distance(int32_t a, int32_t b) {
  int32_t v = a - b;
  return (uint32_t)(v < 0 ? -v : v);
}

uint8_t PredictAudioByte(Decoder20& d, uint32_t code) {
  AudioChannelState& r = d.audio[d.currentChannel];
  r.sampleCount++;
  int32_t* t = r.terms;
  t[3] = t[2];
  t[2] = t[1];
  t[1] = r.lastStep - t[0];
  t[0] = r.lastStep;
  const int32_t* w = r.weights;
  int32_t inter = d.interChannelStep;
  int32_t s = 8 * r.lastSample + w[0] * t[0] + w[1] * t[1] + w[2] * t[2] + w[3] * t[3] + w[4] * inter;
  int32_t predicted = (s >> 3) & 255;  // arithmetic shift: floor(s / 8)
  int32_t value = predicted - (int32_t)code;

  // The errors each candidate weight change would have made on this byte.
  int32_t delta = 8 * (int32_t)(int8_t)(uint8_t)code;
  uint32_t* e = r.errorSums;
  e[0] += Distance(delta, 0);
  e[1] += Distance(delta, t[0]);
  e[2] += Distance(delta, -t[0]);
  e[3] += Distance(delta, t[1]);
  e[4] += Distance(delta, -t[1]);
  e[5] += Distance(delta, t[2]);
  e[6] += Distance(delta, -t[2]);
  e[7] += Distance(delta, t[3]);
  e[8] += Distance(delta, -t[3]);
  e[9] += Distance(delta, inter);
  e[10] += Distance(delta, -inter);

  int32_t step = (int8_t)(uint8_t)((value & 255) - (r.lastSample & 255));
  r.lastStep = step;
  d.interChannelStep = step;
  r.lastSample = value;

  if ((r.sampleCount & 31) == 0) {
    uint32_t k = 0;
    for (uint32_t i = 1; i < 11; i++)
      if (e[i] < e[k]) k = i;
    for (uint32_t i = 0; i < 11; i++) e[i] = 0;
    if (k != 0) {
      int32_t& weight = r.weights[(k - 1) >> 1];
      if (k & 1) {
        if (weight >= -16) weight--;
      } else {
        if (weight < 16) weight++;
      }
    }
  }
  return (uint8_t)value;
}
