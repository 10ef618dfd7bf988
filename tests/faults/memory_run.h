// Runs the module over the memory platform layer (sfx/platform/memory): the
// archive's volumes as files, the answers, the faults, and what the run
// left behind in the start folder, which is the destination unless the
// script or the user changes it.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kelpak/write/writer.h"
#include "sfx/platform/memory/memory_layer.h"

namespace faults {

constexpr const char* kDestination = "C:\\start";
// The user's own file that the archive's a.txt collides with when
// userFiles is set.
extern const ByteVector kUsersContent;

struct MemoryCase {
  MemoryCase(std::vector<ByteVector> v, std::vector<uint8_t> a) : volumes(std::move(v)), answers(std::move(a)) {}
  std::vector<ByteVector> volumes;  // setup.exe, setup.k00, ...
  std::vector<uint8_t> answers;
  memfs::Fault fault = memfs::kNoFault;
  uint32_t faultParameter = 0;
  uint32_t cancelAtPump = 0;
  bool removableDrive = false;
  bool userFiles = false;  // a.txt and keep.txt are in the destination
  // More of the user's files and links (name, target) before the run.
  std::vector<std::pair<std::string, ByteVector>> files;
  std::vector<std::pair<std::string, std::string>> links;
  std::string context;     // shown when the layer stops the test
};

struct MemoryResult {
  int code = -1;
  std::string log;  // the message list, one line per '\n'
  int errors = 0;   // lines that begin with "! "
  uint32_t pumps = 0;
  // Files the run made below the destination, by name relative to it.
  std::map<std::string, ByteVector> files;
  ByteVector usersFile;  // a.txt afterwards, when userFiles was set
  bool Shows(const std::string& line) const;
};

MemoryResult RunInMemory(const MemoryCase& c);

// The files a complete run makes, by name.
using Expected = std::map<std::string, ByteVector>;

// A run that went wrong must leave nothing half done: every file it left
// is one of the expected files, whole (under its name, or under a name
// changed by damage); and, unless the user stopped it (or the loss is one
// the format does not notice), a run that lost or changed anything said so
// in an error line.  Returns a description of
// what is wrong, or "".
std::string CheckClean(const MemoryResult& r, const Expected& expected, bool unreported = false);

// Bytes for archives.
ByteVector Text(size_t size, uint32_t seed);
ByteVector Pack(const ByteVector& data, uint32_t alignment = 1);
FileEntry Entry(const std::string& name, uint8_t method = '0');

// A small archive with a comment and every kind of entry: stored, packed,
// a folder with a file, an encrypted one (password "pw"); and the answers
// that extract it.
struct SmallArchive {
  ArchiveWriter writer;
  Expected expected;
  std::vector<uint8_t> answers;
};
SmallArchive MakeSmallArchive(bool withPrefix);

// Three volumes with a stored entry split over all three and a packed one
// split between the last two.
struct SplitArchive {
  std::vector<ArchiveWriter> writers;
  Expected expected;
  std::vector<ByteVector> Volumes() const;
};
SplitArchive MakeSplitArchive();

// Positions of a file block's kind, flags and lengths (see sweep_test.cpp).
std::set<size_t> WalkBytesOfFileBlocks(const ArchiveWriter& w);

}  // namespace faults
