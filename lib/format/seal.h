// The seal: what lets a reader tell, before it writes anything, that a
// volume is whole and belongs to the archive it reads.  The format has no
// end record, so a file cut at an entry's end, or missing a volume, reads
// like a shorter archive; the seal records each volume's length and a
// checksum of its bytes.
//
// It is a sub-block, the first block after the main header and its
// embedded comment (where the walk over the entries begins).  Readers that
// do not know it step over it by its length as over any sub-block, so an
// archive with a seal reads everywhere as one without; an archive without
// one (older, or made by another tool) simply has no seal.  It stands at
// the start rather than the end so that a reader finds it with one read
// and a cut file still holds it.
//
// The block, 51 bytes, no data:
//   0  check        low 16 bits of the CRC-32 of bytes 2..50
//   2  kind         0x77
//   3  flags        0
//   5  headerSize   51
//   7  tag          "KelSeal" and the seal's version, 1
//  15  volume       this volume's number, the first is 0
//  17  volumes      how many volumes the archive has
//  19  archiveId    the same in every volume of one archive (the CRC-32 of
//                   every volume's length and checksum, in order)
//  23  sealFlags    SEAL_ENCRYPTED: some entry is encrypted
//  27  entries      file and folder entries of the whole archive
//  31  unpacked     their unpacked bytes, 64-bit
//  39  length       this volume's archive bytes, from the marker's first
//                   byte to the volume's last, 64-bit
//  47  sum          CRC-32 of those bytes, the seal block's own 51 left out
//
// The seal's own bytes are guarded by its check; the sum guards the rest.
// What it detects is damage: cut files, changed bytes, a missing, swapped
// or foreign volume.  It is no signature: whoever changes an archive can
// seal it again.
#pragma once
#include <cstdint>

#include "lib/format/format.h"

constexpr int kSealBlockSize = 51;
constexpr uint8_t kSealTag[8] = {'K', 'e', 'l', 'S', 'e', 'a', 'l', 1};
constexpr uint32_t SEAL_ENCRYPTED = 1;

namespace SealField {
constexpr int check = 0, kind = 2, flags = 3, headerSize = 5, tag = 7, volume = 15, volumes = 17, archiveId = 19,
              sealFlags = 23, entries = 27, unpacked = 31, length = 39, sum = 47;
}

struct SealFacts {
  uint16_t volume;
  uint16_t volumes;
  uint32_t archiveId;
  uint32_t sealFlags;
  uint32_t entries;
  uint64_t unpacked;
  uint64_t length;
  uint32_t sum;
};

// What stands where a seal would: none (the archive has no seal), a seal
// whose own bytes are damaged, or a good one.  A block is taken for a seal
// by its tag, so that damage to its kind or size is still seen as damage.
enum SealRead { SEAL_ABSENT = 0, SEAL_BROKEN, SEAL_GOOD };
SealRead DecodeSeal(const uint8_t* bytes, uint32_t count, SealFacts* facts);
// The seal block for facts, check included.
void EncodeSeal(const SealFacts& facts, uint8_t* bytes);

// The seal's place: where the walk over the entries begins, the main
// header's first byte plus its headerSize, counted from the marker.
inline uint64_t SealOffset(uint16_t mainHeaderSize) { return uint64_t(kMarkerSize) + mainHeaderSize; }

// The sum over a volume's archive bytes, fed in order from the marker on
// in pieces of any size; the seal's own bytes are left out.
struct SealSum {
  uint64_t at;         // bytes fed so far
  uint64_t sealStart;  // where the seal block stands
  uint32_t crc;        // running, not complemented
};
void SealSumStart(SealSum& sum, uint64_t sealStart);
void SealSumUpdate(SealSum& sum, const uint8_t* bytes, uint32_t count);
inline uint32_t SealSumValue(const SealSum& sum) { return ~sum.crc; }

// Whether the count bytes after a volume's sealed end may stand there: none,
// or fewer than 8 zeros, which a signing tool puts before the certificate
// table it appends to a file whose length is not a multiple of 8.
inline bool SealPaddingOk(const uint8_t* bytes, uint64_t count) {
  if (count >= 8) return false;
  for (uint64_t i = 0; i < count; i++)
    if (bytes[i] != 0) return false;
  return true;
}

// The archive id from the volumes' lengths and sums, in order: fed one
// volume at a time from 0xFFFFFFFF, complemented at the end.
uint32_t ArchiveIdUpdate(uint32_t running, uint64_t length, uint32_t sum);
