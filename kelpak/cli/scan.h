// Turning the files and folders named on the command line into the list of
// entries an archive will hold: their names as the file system has them and
// in code page 437 where they have a place there, '\' between folders,
// local DOS times, MS-DOS attributes and Unix modes, symbolic links kept
// as links or followed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kelpak/sys/archsys.h"

namespace kelpak {

// MS-DOS attribute bits the archiver sets.
using archsys::kAttrArchive;
using archsys::kAttrDirectory;
using archsys::kAttrReadOnly;
// Names in code page 437 are at most this many bytes in the archive (the
// Windows module's paths); names as the file system has them at most
// kMaxUnixNameBytes (the Linux module's).
constexpr size_t kMaxNameBytes = 259;
constexpr size_t kMaxUnixNameBytes = 4095;

struct InputEntry {
  std::string hostPath;    // as the host knows it (its bytes, '/')
  std::string unixName;    // the name as the file system has it, '\' between folders
  std::string oemName;     // the same in code page 437, when oemProblem is empty
  std::string oemProblem;  // why the name has no code page 437 form
  std::string name;        // the archive name the caller chose (ChooseName)
  bool madeOnUnix = false; // ... and whether the entry is marked as made on Unix
  std::string shown;       // the name with '/' as the terminal shows it, for messages
  bool isDirectory = false;
  bool isLink = false;     // a symbolic link kept as one: its data is linkTarget
  std::string linkTarget;
  uint64_t size = 0;
  uint32_t dosTime = 0;
  uint32_t attributes = 0;
  // What the scan found there: the file (a link named on the command line
  // is followed), by its device and inode.
  bool viaLink = false;
  uint64_t device = 0, inode = 0;
  uint32_t mode = 0;  // the permission bits (rwx for user, group, others)
};

// How links below the named files and folders are taken.
struct ScanOptions {
  // Kept as links (for the Linux module and archives made on Unix), or
  // followed to what they lead to (for the Windows module), each with a
  // note.  A link named on the command line is always followed.
  bool keepLinks = true;
};

// A file or folder that could not be taken, and why.
struct InputProblem {
  std::string path;
  std::string reason;
};

struct ScanResult {
  std::vector<InputEntry> entries;
  std::vector<InputProblem> problems;
  std::vector<InputProblem> notes;  // said, but the entry is taken
};

// Walks every argument.  A folder brings itself (as a directory entry) and
// everything below it, in name order, each folder before its contents.  The
// archive name of an argument is its last component; ".", a path ending in
// "/." and a folder written with a trailing '/' bring the folder's contents
// without a prefix.  Symbolic links below them are kept as links or
// followed (options); a followed link to a folder is reported and left
// out, so a walk cannot loop.  A link that leads out of the folder it was
// found in gets a note.  skipPath (the archive being written, if it exists
// already) is never taken as input.
ScanResult ScanInputs(const std::vector<std::string>& args, const std::vector<std::string>& skipPaths = {},
                      const ScanOptions& options = {});

// The archive name of an entry and the system it is marked as made on.
// unix: the name as the file system has it, for an entry made on Unix;
// otherwise the code page 437 name (empty when the entry has none).
struct ChosenName {
  std::string name;
  bool madeOnUnix = false;
};
enum class NameRule {
  Oem,        // code page 437 only (the Windows module)
  Unix,       // as the file system has it (the Linux module)
  OemOrUnix,  // code page 437 where it has a place, else as on Unix
};
ChosenName ChooseName(const InputEntry& e, NameRule rule);

// Opens a file the scan found, for reading: without blocking (a FIFO put
// in its place), without following a link the scan did not follow, and
// only when it is still the regular file the scan saw.  False with the
// reason in problem.
bool OpenScannedFile(const InputEntry& e, archsys::InputFile& file, std::string& problem);

// Derives the archive attributes of a host file from its mode bits.
using archsys::AttributesFromMode;

}  // namespace kelpak
