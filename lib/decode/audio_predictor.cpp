// Audio mode: each byte is an adaptive linear estimate from the channel's
// recent changes and the last change on any channel, minus the code.
#include "lib/decode/audio_predictor.h"

uint8_t PredictAudioByte(Decoder20& d, uint32_t code) {
  return PredictInto(d.audio[d.currentChannel], d.interChannelStep, code);
}
