// The read-back check: the volumes of an archive, before it is put in
// place, walked as they stand on disk and every entry decoded (Verify), or,
// when the entries were decoded on a thread of their own while they were
// written, compared with what was decoded (VerifyStreamed).
#include <algorithm>

#include "kelpak/sys/archsys.h"
#include "kelpak/write/builder_impl.h"
#include "lib/common/crc32.h"
#include "lib/format/format.h"

namespace kelpak {

namespace {

constexpr const char* kNotReadBack = "the archive does not read back (nothing was written): ";

}  // namespace

// Walks the volumes as they stand on disk; false (and the failure said)
// when they cannot be walked without a problem.
bool ArchiveBuilder::Impl::ReadBack(ArchiveListing& listing) {
  std::vector<std::string> files;
  for (const VolumeFileOut& v : volumes) files.push_back(v.tempPath);
  listing = ReadArchiveFiles(files);
  if (!listing.found) return Fail(std::string(kNotReadBack) + "no archive found");
  if (!listing.problems.empty()) return Fail(kNotReadBack + listing.problems.front());
  return true;
}

// Reads the volumes back as they stand on disk and decodes every entry:
// an archive the extractor would reject never reaches its name.
bool ArchiveBuilder::Impl::Verify() {
  ArchiveListing listing;
  if (!ReadBack(listing)) return false;
  const std::string what = kNotReadBack;
  // The entries added come last, in order, after those carried over.
  if (listing.entries.size() < added.size()) return Fail(what + "entries are missing");
  const size_t firstAdded = listing.entries.size() - added.size();
  for (size_t i = 0; i < added.size(); ++i)
    if (listing.entries[firstAdded + i].name != added[i].name)
      return Fail(what + added[i].shown + " is not where it was written");
  TestOptions to;
  to.password = o.password;
  ArchiveTester tester(listing, to);
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    EntryResult r = tester.TestEntry(i);
    if (r.ok) continue;
    const std::string name = i >= firstAdded ? added[i - firstAdded].shown : listing.entries[i].name;
    return Fail(what + name + ": " + r.problem);
  }
  return true;
}

// The check of an archive decoded while it was written: the volumes are
// read back as they stand on disk, their blocks walked as by Verify, and
// each entry with data must hold the very packed bytes (their number and
// CRC) that were decoded to its CRC, under the same header fields.  Entries
// without data are tested from the volumes.
bool ArchiveBuilder::Impl::VerifyStreamed() {
  std::vector<StreamCheck::Result> checked = check->Finish();
  check.reset();
  ArchiveListing listing;
  if (!ReadBack(listing)) return false;
  const std::string what = kNotReadBack;
  if (listing.entries.size() != added.size()) return Fail(what + "entries are missing");
  TestOptions to;
  to.password = o.password;
  ArchiveTester tester(listing, to);
  size_t next = 0;  // in checked
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const ArchiveEntry& e = listing.entries[i];
    const std::string& shown = added[i].shown;
    if (e.name != added[i].name) return Fail(what + shown + " is not where it was written");
    if (e.packedSize == 0) {
      EntryResult r = tester.TestEntry(i);
      if (!r.ok) return Fail(what + shown + ": " + r.problem);
      continue;
    }
    if (next >= checked.size() || checked[next].entry.name != e.name)
      return Fail(what + shown + ": its packed data was not checked");
    const StreamCheck::Result& c = checked[next++];
    if (!c.ok) return Fail(what + shown + ": " + c.problem);
    constexpr uint16_t kDataFlags = FILE_SOLID | FILE_ENCRYPTED | FILE_DIRECTORY;
    if ((e.flags & kDataFlags) != (c.entry.flags & kDataFlags) || e.method != c.entry.method ||
        e.unpackVersion != c.entry.unpackVersion || e.unpackedSize != c.entry.size || e.dataCrc != c.crc ||
        !e.complete || !e.headerOk())
      return Fail(what + shown + ": its header is not the one written");
    if (e.packedSize != c.packedSize || PackedCrc(listing, e) != c.packedCrc)
      return Fail(what + shown + ": its packed data is not what was written");
  }
  if (next != checked.size()) return Fail(what + "entries are missing");
  return !failed;
}

// The CRC-32 of an entry's packed bytes as the volumes hold them;
// 0 when a part cannot be read (no packed data has that CRC together
// with the size and decoding checks that come with it).
uint32_t ArchiveBuilder::Impl::PackedCrc(const ArchiveListing& listing, const ArchiveEntry& e) {
  uint32_t crc = 0xFFFFFFFFu;
  std::vector<uint8_t> buf(1 << 16);
  for (const EntryPart& p : e.parts) {
    FILE* f = archsys::OpenFile(listing.volumes[p.volume].path, "rb");
    if (!f) return 0;
    bool ok = fseeko(f, p.dataStart, SEEK_SET) == 0;
    for (uint64_t left = p.packedSize; ok && left > 0;) {
      const size_t n = fread(buf.data(), 1, size_t(std::min<uint64_t>(left, buf.size())), f);
      if (n == 0) ok = false;
      crc = CRC32Update(crc, buf.data(), n);
      left -= n;
    }
    fclose(f);
    if (!ok) return 0;
  }
  return ~crc;
}

}  // namespace kelpak
