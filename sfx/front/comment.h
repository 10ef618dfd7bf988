// The archive comment: read once while the start dialog initialises, it is
// the script that sets the dialog up.
#pragma once
#include <cstdint>

// Opens path, finds the archive (the process stops when there is none, or
// its main header or the comment it announces is broken), and hands back the checked comment text in a
// new MemAlloc block of length * kSystemBytesPerOemChar + 1 bytes (room to
// turn it into system text in place), still in OEM characters and with a
// terminating zero.  text and length are left as they were when there is
// no comment.
void ReadArchiveComment(const char* path, char** text, int32_t* length);
// Reads the comment block at the current position when the main header
// announces one, and keeps its text.  0 when the comment announced is
// missing or broken: the installer is damaged.
int ReadCommentBlock();
// Copies a checked comment into the result buffer.
void KeepCommentText(const uint8_t* data, int32_t length);
