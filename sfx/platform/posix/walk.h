// Names below the current folder, which an extraction has made the
// destination, reached the way no link can bend: each folder on the way is
// opened from the one before it, starting at the current folder, and never
// through a symbolic link, and the call is then made on the last component
// relative to the folder opened last (the *at calls).  Someone who can
// write in the destination and swaps a folder for a link while files come
// out sends no file elsewhere: the link is refused where it stands.
//
// Absolute names (the destination itself, the temporary folder, the
// program's own file) are the user's and the system's, used as given.
#pragma once

#include "sfx/platform/posix/paths.h"

struct WalkedName {
  int folder;        // the folder to call in: a descriptor, or AT_FDCWD
  const char* leaf;  // the last component, or the whole absolute name
};

// Reaches host (a host path; a trailing '/' is taken off in place): 0 with
// out filled, -1 when a folder on the
// way is missing, is no folder, is a link or cannot be opened (errno
// tells).  The descriptor stays the layer's: the next call with the same
// folder part, while the current folder is the same, takes it again.
int WalkName(char* host, WalkedName* out);
// Forgets the folder kept: its name may now lead elsewhere (the current
// folder changed, or a folder was removed).
void ForgetWalkedFolder();
