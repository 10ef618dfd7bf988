// The module's glue: the one process-wide decoder, reading and writing
// through the data stream of the current entry.
#include "lib/decode/decoder20_state.h"
#include "sfx/walk/datastream.h"
#include "sfx/services/services.h"

Decoder20 UnpackDecoder;

static uint32_t ReadFromStream(void*, uint8_t* buffer, uint32_t count) {
  return ReadPackedData(buffer, count);
}

static uint32_t WriteToStream(void*, const uint8_t* buffer, uint32_t count) {
  return WriteUnpackedData(buffer, count);
}

void UnpackEntry(uint8_t* window, int solid, int supported) {
  if (!supported) FatalStop(NoMessage);
  DecoderIo io = {nullptr, ReadFromStream, WriteToStream, &DataStream.UnpackedLeft};
  RunDecoder20(UnpackDecoder, window, solid, io);
}
