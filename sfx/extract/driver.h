// The extraction driver: walks every block of every volume, decides for each
// entry whether it is extracted, passed over or decoded without being
// written, and reports everything through the message list.
#pragma once
#include <cstdint>

// path is the first volume (the running module).  What the run leaves for
// the start dialog is ErrorCount and StopState; a fatal stop does not
// return.
void ExtractArchive(const char* path);

// What the latest walk met: the entries it took up (files and folders, not
// the continued parts of a solid run it passed), those that had an error,
// and the sizes the files declare.
// A block that stands where an entry could be but whose header is broken
// counts as an entry that failed.
struct WalkTotals {
  int32_t entries;
  int32_t failed;
  uint64_t bytes;
  int32_t damage;           // damage met (Archive.damage): not a wrong password, not a refused name
  int32_t wrongPassword;    // the first encrypted entry failed its check: the password is wrong
};
extern WalkTotals Totals;

// Set by the check before writing of a sealed installer, whose data the
// seal vouches for: the walk then only proves the password, on the first
// encrypted entry (and the solid entries before it), and ends there.
extern int32_t ProvePasswordOnly;

// Where the password prompt plugs in: the driver asks it at the first
// encrypted entry while no password is known, for ArchivePassword; 1 when
// a password was entered.  Set by the front end before it starts an
// extraction; while null, an encrypted entry ends the run as a cancelled
// prompt does.
extern int (*PasswordHook)(char* password, const char* entryName);
