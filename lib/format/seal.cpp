/*
 * Reads, writes and sums the seal block. DecodeSeal looks for the tag first, so a block without it
 * counts as no seal, and only then checks kind, flags, size and check before it fills facts.
 * EncodeSeal zeroes the block, writes each field and computes the check last. SealSumStart must
 * run before any SealSumUpdate, with the seal's offset; the pieces are then fed in order.
 * ArchiveIdUpdate chains the volumes one after another.
 */
#include "lib/format/seal.h"

#include "lib/common/crc32.h"
#include "lib/format/header.h"

namespace {

// Low half at p, high half at p + 4, the same order Put64 writes.
uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, uint32_t(v));
  Put32(p + 4, uint32_t(v >> 32));
}

}  // namespace

SealRead DecodeSeal(const uint8_t* bytes, uint32_t count, SealFacts* facts) {
  // Too short to hold the tag, or a different tag: not a seal at all.
  if (count < uint32_t(SealField::tag + sizeof kSealTag)) return SEAL_ABSENT;
  for (uint32_t k = 0; k < sizeof kSealTag; k++)
    if (bytes[SealField::tag + k] != kSealTag[k]) return SEAL_ABSENT;
  // From here on the tag has matched, so every fault is reported as damage.
  if (count < uint32_t(kSealBlockSize) || bytes[SealField::kind] != KIND_SUBBLOCK ||
      Get16(bytes + SealField::flags) != 0 || Get16(bytes + SealField::headerSize) != kSealBlockSize ||
      !HeaderCheckMatches(HeaderCrcStart(bytes, kSealBlockSize), Get16(bytes + SealField::check)))
    return SEAL_BROKEN;
  facts->volume = Get16(bytes + SealField::volume);
  facts->volumes = Get16(bytes + SealField::volumes);
  facts->archiveId = Get32(bytes + SealField::archiveId);
  facts->sealFlags = Get32(bytes + SealField::sealFlags);
  facts->entries = Get32(bytes + SealField::entries);
  facts->unpacked = Get64(bytes + SealField::unpacked);
  facts->length = Get64(bytes + SealField::length);
  facts->sum = Get32(bytes + SealField::sum);
  // Volumes count from 0: with volumes 3, only 0 to 2 are valid, and volumes 0 can hold none.
  if (facts->volumes == 0 || facts->volume >= facts->volumes) return SEAL_BROKEN;
  return SEAL_GOOD;
}

void EncodeSeal(const SealFacts& facts, uint8_t* bytes) {
  // The zeroing leaves flags at 0 and the check at 0 until it is computed below.
  for (int k = 0; k < kSealBlockSize; k++) bytes[k] = 0;
  bytes[SealField::kind] = KIND_SUBBLOCK;
  Put16(bytes + SealField::headerSize, kSealBlockSize);
  for (uint32_t k = 0; k < sizeof kSealTag; k++) bytes[SealField::tag + k] = kSealTag[k];
  Put16(bytes + SealField::volume, facts.volume);
  Put16(bytes + SealField::volumes, facts.volumes);
  Put32(bytes + SealField::archiveId, facts.archiveId);
  Put32(bytes + SealField::sealFlags, facts.sealFlags);
  Put32(bytes + SealField::entries, facts.entries);
  Put64(bytes + SealField::unpacked, facts.unpacked);
  Put64(bytes + SealField::length, facts.length);
  Put32(bytes + SealField::sum, facts.sum);
  // Computed last, because it covers all the bytes written above.
  Put16(bytes + SealField::check, ~HeaderCrcStart(bytes, kSealBlockSize));
}

void SealSumStart(SealSum& sum, uint64_t sealStart) {
  sum.at = 0;
  sum.sealStart = sealStart;
  // Complemented only by SealSumValue.
  sum.crc = 0xFFFFFFFFu;
}

void SealSumUpdate(SealSum& sum, const uint8_t* bytes, uint32_t count) {
  const uint64_t sealEnd = sum.sealStart + kSealBlockSize;
  // The part before the seal, then the part after it; the seal's own
  // bytes in between are passed over.
  if (sum.at < sum.sealStart) {
    // Example: with sealStart 20, one 100-byte piece from at 0 sums 20 bytes, passes over 51 and
    // sums the last 29, which leaves at at 100.
    uint64_t before = sum.sealStart - sum.at;
    uint32_t n = before < count ? uint32_t(before) : count;
    sum.crc = CRC32Update(sum.crc, bytes, n);
    bytes += n, count -= n, sum.at += n;
  }
  if (count != 0 && sum.at < sealEnd) {
    uint64_t inside = sealEnd - sum.at;
    uint32_t n = inside < count ? uint32_t(inside) : count;
    bytes += n, count -= n, sum.at += n;
  }
  if (count != 0) {
    sum.crc = CRC32Update(sum.crc, bytes, count);
    sum.at += count;
  }
}

// Twelve bytes, the length then the sum; the caller starts running at 0xFFFFFFFF and complements
// it after the last volume.
uint32_t ArchiveIdUpdate(uint32_t running, uint64_t length, uint32_t sum) {
  uint8_t bytes[12];
  Put64(bytes, length);
  Put32(bytes + 8, sum);
  return CRC32Update(running, bytes, sizeof bytes);
}
