// The data stream: every packed byte of an entry comes in through
// ReadPackedData and every unpacked byte goes out through WriteUnpackedData.
// Both are also where a stop requested by the user takes effect.
#include "sfx/walk/datastream.h"

#include "sfx/walk/archive_walk.h"
#include "lib/common/crc32.h"
#include "lib/crypt/cipher20.h"
#include "sfx/services/services.h"

DataStreamRecord DataStream;
int (*NextVolumeHook)();

namespace {
constexpr uint32_t kCopyBufferSize = 32768;
// Stored entries pass through one buffer for the whole process: thousands
// of small stored files must not each allocate and free one.
uint8_t CopyBuffer[kCopyBufferSize];
}

uint32_t ReadPackedData(uint8_t* buffer, uint32_t count) {
  DataStreamRecord& s = DataStream;
  uint32_t total = 0;
  uint8_t* position = buffer;
  while (count > 0) {
    uint32_t chunk = count < s.PackedLeft ? count : s.PackedLeft;
    // A volume switch that could not open the next volume leaves no file.
    if (ArchiveFile == nullptr) return 0;
    uint32_t n = FileRead(s.Source, position, chunk);
    // The check of a part that continues covers its bytes as stored.
    if (Archive.fileHeader.flags() & FILE_TO_NEXT) s.PackedCRC = CRC32Update(s.PackedCRC, position, chunk);
    position += n;
    count -= n;
    total += n;
    s.PackedLeft -= n;
    if (s.PackedLeft == 0 && s.SpansVolumes && NextVolumeHook != nullptr) {
      NextVolumeHook();
      continue;
    }
    break;
  }
  if (ArchiveFile != nullptr) ShowArchiveRead();
  // After any switch, so that a block split between two volumes is
  // decrypted whole.  The callers ask for multiples of 16, so the last
  // block stays inside their buffer.
  if (s.Decrypt != 0)
    for (uint32_t offset = 0; offset < total; offset += 16) DecryptBlock(Cipher, buffer + offset);
  if (Sfx.StopState != 0) FatalStop(NoMessage);
  return total;
}

uint32_t WriteUnpackedData(const uint8_t* buffer, uint32_t count) {
  DataStreamRecord& s = DataStream;
  s.LastBuffer = buffer;
  s.LastSize = int32_t(count);
  s.Produced += count;
  if (s.WriteMode == WriteToFile) count = WriteChecked(s.Destination, buffer, count);
  if (s.WriteMode == WriteToBuffer) {
    for (uint32_t i = 0; i < count && s.BufferFill + i < s.BufferSize; i++) s.Buffer[s.BufferFill + i] = buffer[i];
    s.BufferFill += count;
  }
  if (!s.NoCRC) s.UnpackedCRC = CRC32Update(s.UnpackedCRC, buffer, count);
  NoteProgress(s.Produced);
  PumpMessages();
  if (Sfx.StopState != 0) FatalStop(NoMessage);
  return count;
}

void CopyStored() {
  DataStreamRecord& s = DataStream;
  for (;;) {
    uint32_t n = ReadPackedData(CopyBuffer, kCopyBufferSize);
    if (n == 0) break;
    // Surplus packed bytes are read and dropped: never more than the entry.
    if (n >= uint32_t(s.UnpackedLeft)) n = uint32_t(s.UnpackedLeft);
    WriteUnpackedData(CopyBuffer, n);
    if (s.UnpackedLeft >= 0) s.UnpackedLeft -= int32_t(n);
  }
}
