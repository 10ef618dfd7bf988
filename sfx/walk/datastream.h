// The transfer record of the entry being moved from the archive to its
// output, and the two operations every byte passes through.
#pragma once
#include <cstdint>
#include "sfx/platform/platform.h"

// WriteToBuffer gathers the bytes in Buffer (BufferSize of them at the
// most; BufferFill counts all, so that the caller sees what did not fit).
enum WriteModes { WriteToFile = 0, DecodeOnly = 1, KeepInMemory = 2, WriteToBuffer = 3 };

struct DataStreamRecord {
  uint32_t PackedLeft;
  int32_t UnpackedLeft;
  uint32_t PackedCRC;
  uint32_t UnpackedCRC;
  FileRef Source;
  FileRef Destination;
  int32_t WriteMode;
  int32_t Decrypt;
  int32_t NoCRC;
  int32_t SpansVolumes;
  const uint8_t* LastBuffer;
  int32_t LastSize;
  uint8_t* Buffer;
  uint32_t BufferSize;
  uint32_t BufferFill;
  uint32_t Produced;  // unpacked bytes handed on since the entry began, in every mode
};
extern DataStreamRecord DataStream;

uint32_t ReadPackedData(uint8_t* buffer, uint32_t count);
uint32_t WriteUnpackedData(const uint8_t* buffer, uint32_t count);
void CopyStored();

// Where the volume switch plugs in: ReadPackedData calls it when the part
// it reads is used up and continues in the next volume.  Set by the code
// that knows about volumes; while null, a continued part simply ends.
extern int (*NextVolumeHook)();
