// Output files and folders: entry names made relative, files created under
// the overwrite policy, folders, times and attributes.  The small name
// routines it shares with the driver and the volume naming are in
// services/names.h.
//
// Names are system texts held in buffers of kPathSize; relative names are resolved against the current
// folder, which the start dialog has made the destination.
#pragma once
#include <cstdint>
#include "sfx/platform/platform.h"
#include "sfx/services/sfx_state.h"

// The result code of CreateOutput.
enum CreateOutputResult { OutputFailed = 0, OutputDeclined = 1, OutputCancelled = 2 };

// Removes a drive prefix (when drives is set), a leading ".\", one leading
// "..\" and one leading '\' from src, in this order, and copies the rest
// into dst (may be src).
char* StripNamePrefix(char* dst, const char* src, int drives = 1);
// 1 when name, as the driver is about to use it, could reach outside the
// current folder (absolute, with a drive prefix on Windows, or with a ".."
// component)
// or holds a control character.
int IsUnsafeName(const char* name);
// 1 when every folder on the way to name (relative to the current folder,
// the destination) is a real folder, is still to be created, or is a link
// that leads inside the destination.  A folder elsewhere must not receive
// an entry through a link that someone put in the destination.
int StaysInDestination(const char* name);
// Forgets the folder StaysInDestination found safe last: at the start of
// an extraction, whose current folder may be another.
void ForgetVerifiedFolder();

// Creates the output file; asks before replacing an existing one (a link
// of that name counts as one, and is replaced itself, never its target).
// name is replaced when the user renames; result gets a CreateOutputResult
// when null is returned.
// Every file is written under a temporary name in its folder, so that
// nothing stands under its name until it has passed its check, and a file
// it replaces stays whole until then.
FileRef CreateOutput(char* name, uint32_t unpackedSize, uint32_t dosDateTime, int* result);
// The name the latest CreateOutput writes under (a temporary one, or the
// name itself for a device), and whether the file replaces one.
extern char WrittenName[kPathSize];
extern int32_t WrittenReplaces;
// Forgets the folders whose leftovers were removed: at the start of an
// extraction.  A run removes, in every folder it writes a file into, the
// temporary files that an earlier run, killed while it wrote, left there.
void ForgetCleanedFolders();
// After the output (written under WrittenName) was closed: a good file
// takes its name (where nothing is, or in the place of the one it
// replaces) and gets its attributes; a bad one is deleted, and what it was
// to replace stays as it was.  A replace that
// fails is reported as "Cannot create %s".  1 when a good file stands
// under name.
int FinishOutput(const char* name, uint32_t attributes, int bad);
// The same for a symbolic link (Linux): the empty file CreateOutput made
// under WrittenName gives way to a link to target of that name, which then
// takes name's place.  Never creates anything through a link: the link is
// made where nothing is, and put in place by a rename.  Nothing is set on
// it (a change of mode would reach its target).  1 when the link stands.
int FinishLink(const char* name, const char* target, int bad);
// Where the overwrite prompt plugs in: CreateOutput asks it about a file
// that exists, until Yes to All.  It sets answer to 'Y', 'N', 'A', 'R' (name
// then holds the new name) or 'C'.  Set by the front end before it starts
// an extraction; while null, an existing file is kept, as after 'N'.
extern void (*OverwriteHook)(char* answer, char* name, uint32_t newSize, uint32_t newTime);
void CreateParentFolders(char* path);
int CreateFolder(const char* name, uint32_t attributes);  // 0 created, -1 failed
void CreateEntryFolder(const char* name, uint32_t attributes, const char* entryName);
void SetOutputTime(FileRef file, uint32_t dosDateTime);
void SetOutputAttributes(const char* name, uint32_t attributes);
int RemoveFile(const char* name);  // 0 deleted, -1 failed
