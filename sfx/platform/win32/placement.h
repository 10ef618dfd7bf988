// Where a new file or folder of an entry landed (placement.cpp).
#pragma once
#include "sfx/platform/win32/win32_layer.h"

// 1 when the object (a handle of a file or folder just created under name)
// lies below the current folder, or name is absolute, or the system cannot
// tell; 0 when a junction or link on the way took it elsewhere.
int LiesBelowCurrentFolder(HANDLE object, const char* name);
// The object's full path with every link and junction resolved (kWideSize
// characters of room), or 0 when the system cannot say (an old system, some
// network file systems).
DWORD FinalPathOf(HANDLE object, wchar_t* path);
// Marks the object, opened with DELETE access, to go when its handle closes.
void DeleteOnClose(HANDLE object);
