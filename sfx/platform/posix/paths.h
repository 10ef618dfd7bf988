// Names as the module writes them and as the file system takes them.  On
// Linux they are the same bytes: a path is used as the system gives it,
// never converted, of any length the system allows.
#pragma once

#include "sfx/platform/platform.h"

constexpr int kHostPathSize = kPathSize;

// Copies name into out (size bytes with the terminator).  Returns its
// length, or -1 when it does not fit (an empty out then).
int ToHostPath(const char* name, char* out, int size);
// The same for names that come from the host (the module's own path,
// folders).
int FromHostPath(const char* host, char* out, int size);
