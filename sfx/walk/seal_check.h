// The seal check: before anything is created, every volume of a sealed
// installer is read once and its length and sum compared with its seal.
// An installer without a seal (made before seals, or by another tool) is
// left to the checks of the walk.
#pragma once
#include <cstdint>

#include "lib/format/seal.h"

enum SealVerdict {
  SealsAbsent = 0,    // the first volume has no seal
  SealsGood,          // every volume is whole and belongs to the archive
  SealsDamaged,       // a volume is cut, changed or not the archive's own
  SealsVolumeMissing  // a volume the seal announces cannot be found
};

struct SealRecord {
  int32_t verdict;  // SealVerdict of the latest CheckSeals
  SealFacts first;  // the first volume's seal, when there is one
  int32_t atVolume; // how many volumes came before the one at fault
};
extern SealRecord Seals;

// Checks the seals of the archive whose first volume is path.  On damage
// Archive.volumeName names the volume at fault.  Reports nothing; only a
// failed allocation stops.
int CheckSeals(const char* path);
