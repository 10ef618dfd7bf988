// Volumes: the names of the files an archive continues in, the drive a
// missing one could be inserted into, and the switch of the data stream to
// the next volume when an entry continues there.
#pragma once
#include "sfx/platform/platform.h"

// Completes Archive.volumeName (".kel" when the file-name part has no '.'
// and no file of the plain name exists) and sets Archive.driveIndex.
void PrepareFirstVolume();
// Turns Archive.volumeName into the name of the next volume, in place.
void NextVolumeName();
// 1 when the next volume is open and the data stream points at the
// continued part; 0 after a reported failure.
int SwitchToNextVolume();
// The same for the walk over the blocks, which switches past a part whose
// bytes it stepped over: there is nothing read to check.
int SkipToNextVolume();
// Opens Archive.volumeName; where it is missing from a removable drive
// and someone is there, asks for the disk until it is found or the user
// cancels (the fatal stop).  Null when it cannot be found.
FileRef OpenVolumeAsking();
// Asks for the disk holding Archive.volumeName; returns on OK, ends the run
// through the fatal stop on Cancel.
void PromptForDisk();
int IsRemovableDrive(int index);
int DriveIndexOfPath(const char* path);  // 0..25, or -1
int CurrentDriveIndex();                 // drive of the current folder, or -1
