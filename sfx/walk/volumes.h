// Volumes: the names of the files an archive continues in, the drive a
// missing one could be inserted into, and the switch of the data stream to
// the next volume when an entry continues there.
#pragma once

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
// Asks for the disk holding Archive.volumeName; returns on OK, ends the run
// through the fatal stop on Cancel.
void PromptForDisk();
int IsRemovableDrive(int index);
int DriveIndexOfPath(const char* path);  // 0..25, or -1
int CurrentDriveIndex();                 // drive of the current folder, or -1
