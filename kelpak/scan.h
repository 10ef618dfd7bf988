// Turning the files and folders named on the command line into the list of
// entries an archive will hold: archive names in code page 437 with '\'
// separators, local DOS times, MS-DOS attributes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kelpak {

// MS-DOS attribute bits the archiver sets.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
// Names are at most this many bytes in the archive.
constexpr size_t kMaxNameBytes = 259;

struct InputEntry {
  std::string hostPath;  // as the host knows it (UTF-8, '/')
  std::string name;      // archive name: code page 437, '\' separators
  std::string shown;     // the archive name in UTF-8 with '/', for messages
  bool isDirectory = false;
  uint64_t size = 0;
  uint32_t dosTime = 0;
  uint32_t attributes = 0;
  // What the scan found there: the file (a link named on the command line
  // is followed), by its device and inode.
  bool viaLink = false;
  uint64_t device = 0, inode = 0;
  uint32_t mode = 0;  // the permission bits (rwx for user, group, others)
};

// A file or folder that could not be taken, and why.
struct InputProblem {
  std::string path;
  std::string reason;
};

struct ScanResult {
  std::vector<InputEntry> entries;
  std::vector<InputProblem> problems;
};

// Walks every argument.  A folder brings itself (as a directory entry) and
// everything below it, in name order, each folder before its contents.  The
// archive name of an argument is its last component; ".", a path ending in
// "/." and a folder written with a trailing '/' bring the folder's contents
// without a prefix.  Symbolic links to
// files are followed; links to folders are reported and left out, so a
// walk cannot loop.  skipPath (the archive being written, if it exists
// already) is never taken as input.
ScanResult ScanInputs(const std::vector<std::string>& args, const std::vector<std::string>& skipPaths = {});

// Opens a file the scan found, for reading: without blocking (a FIFO put
// in its place), without following a link the scan did not follow, and
// only when it is still the regular file the scan saw.  The descriptor, or
// -1 with the reason in problem.
int OpenScannedFile(const InputEntry& e, std::string& problem);

// Derives the archive attributes of a host file from its mode bits.
uint32_t AttributesFromMode(unsigned mode, bool isDirectory);

}  // namespace kelpak
