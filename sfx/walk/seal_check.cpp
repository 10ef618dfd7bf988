// The seal check.
#include "sfx/walk/seal_check.h"

#include "lib/common/text.h"
#include "sfx/services/services.h"
#include "sfx/walk/archive_walk.h"
#include "sfx/walk/volumes.h"

SealRecord Seals;

namespace {

constexpr uint32_t kSumReadSize = 0x20000;

// The open volume against its seal; index counts the volumes checked
// before it.
int CheckVolume(int index, uint8_t* buffer) {
  if (FindArchive(0) == 0 || Archive.mainHeaderBroken) return index == 0 ? SealsAbsent : SealsDamaged;
  const uint64_t sealAt = SealOffset(Archive.mainHeader.headerSize());
  FileSeek(ArchiveFile, int32_t(Archive.start + uint32_t(sealAt)), PLAT_SEEK_BEGIN);
  uint8_t block[kSealBlockSize];
  uint32_t n = FileRead(ArchiveFile, block, kSealBlockSize);
  SealFacts facts;
  SealRead read = DecodeSeal(block, n, &facts);
  // Not even a block where the entries begin: cut inside the main header's
  // comment, or right after it; no archive has no entry.
  if (n < uint32_t(BlockField::dataSize)) return SealsDamaged;
  if (read == SEAL_ABSENT && index == 0) return SealsAbsent;
  if (read != SEAL_GOOD) return SealsDamaged;
  if (index == 0) {
    Seals.first = facts;
  } else if (facts.archiveId != Seals.first.archiveId || facts.volumes != Seals.first.volumes ||
             facts.volume != Seals.first.volume + index) {
    return SealsDamaged;
  }
  // A volume cut short, or with bytes after its end, is not the one sealed
  // (but for a signing tool's padding, checked below).
  if (facts.length > Archive.length) return SealsDamaged;
  FileSeek(ArchiveFile, int32_t(Archive.start), PLAT_SEEK_BEGIN);
  SealSum sum;
  SealSumStart(sum, sealAt);
  for (uint32_t left = uint32_t(facts.length); left != 0;) {
    uint32_t want = left < kSumReadSize ? left : kSumReadSize;
    uint32_t got = FileRead(ArchiveFile, buffer, want);
    SealSumUpdate(sum, buffer, got);
    left -= got;
    if (got < want) return SealsDamaged;
  }
  if (SealSumValue(sum) != facts.sum) return SealsDamaged;
  uint32_t after = Archive.length - uint32_t(facts.length);
  if (after >= 8 || FileRead(ArchiveFile, buffer, after) != after) return SealsDamaged;
  return SealPaddingOk(buffer, after) ? SealsGood : SealsDamaged;
}

}  // namespace

int CheckSeals(const char* path) {
  Seals.verdict = SealsAbsent;
  TextCopyBounded(Archive.volumeName, path, kPathSize);
  Archive.volumeName[kPathSize - 1] = 0;
  PrepareFirstVolume();
  ArchiveFile = FileOpenSequential(Archive.volumeName);
  // A first volume that cannot be read is reported by what reads it next.
  if (ArchiveFile == nullptr) return SealsAbsent;
  TempBuffer = static_cast<uint8_t*>(MemAlloc(kSumReadSize));
  if (TempBuffer == nullptr) FatalStop(NoMemory);
  int verdict = SealsGood;
  for (int index = 0;; index++) {
    if (index > 0) {
      NextVolumeName();
      ArchiveFile = OpenVolumeAsking();
      Seals.atVolume = index;
      if (ArchiveFile == nullptr) {
        verdict = SealsVolumeMissing;
        break;
      }
    }
    Seals.atVolume = index;
    verdict = CheckVolume(index, TempBuffer);
    FileClose(ArchiveFile);
    ArchiveFile = nullptr;
    if (verdict != SealsGood) break;
    if (Seals.first.volume + index + 1 >= Seals.first.volumes) break;
  }
  if (ArchiveFile != nullptr) FileClose(ArchiveFile);
  ArchiveFile = nullptr;
  MemFree(TempBuffer);
  TempBuffer = nullptr;
  Seals.verdict = verdict;
  return verdict;
}
