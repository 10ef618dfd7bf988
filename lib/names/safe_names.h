// Which names may reach the file system.  Portable: no system calls, so the
// same rule can be applied and tested on every platform.
#pragma once

// 1 when path names only plain files and folders: no device (CON, NUL,
// COM1, LPT1, ...), no alternate data stream ("name:stream"), no component
// ending in a dot or a blank (Windows would drop them and reach another
// name), no wildcard or control character.  A leading drive ("C:"), a UNC
// prefix ("\\server\share") or the long-path prefix ("\\?\") is allowed;
// "." and ".." components and doubled separators are left to the callers,
// which decide about them.
int IsPlainPath(const char* path);
