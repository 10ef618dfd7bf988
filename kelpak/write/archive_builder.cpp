// The archive builder's interface and the ends of a build: the state set
// up and torn down (temporary volumes removed unless the build finished),
// the first failure kept, the blocks of an existing archive copied, and
// Finish, which writes what is held back, seals the volumes, reads the
// archive back and puts the volumes in place.  The other jobs have files
// of their own (see builder_impl.h).
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kelpak/sys/archsys.h"
#include "kelpak/write/builder_impl.h"
#include "lib/common/crc32.h"

namespace kelpak {

ArchiveBuilder::Impl::Impl(BuilderOptions options) : o(std::move(options)) {
  // A volume size of 0 leaves limit untouched. Any other size is capped at kMaxVolumeSize, so a
  // request for 4 GiB still yields volumes below 2 GiB.
  if (o.volumeSize) limit = std::min<uint64_t>(o.volumeSize, kMaxVolumeSize);
}

ArchiveBuilder::Impl::~Impl() {
  if (file) fclose(file);
  // An unfinished build deletes every temporary volume and drops it from the interrupt list.
  if (!finished)
    for (const VolumeFileOut& v : volumes) {
      archsys::RemoveFile(v.tempPath);
      archsys::ForgetTemporary(v.tempPath);
    }
}

bool ArchiveBuilder::Impl::Fail(const std::string& why) {
  // Only the first reason is kept; each later failure still sets failed.
  if (error.empty()) error = why;
  failed = true;
  return false;
}

bool ArchiveBuilder::Impl::WriteFailed(const std::string& path) {
  // errno may be 0 when a write fails without setting it, hence the fallback text.
  return Fail("cannot write " + path + ": " + (errno ? strerror(errno) : "write error"));
}

bool ArchiveBuilder::Impl::Finish() {
  if (failed) return false;
  // The steps run in order and stop at the first failure. The last volume is closed before Seal
  // fills in the seals, and the check reads the sealed volumes before any is renamed, so a failed
  // check leaves no archive in place.
  if (!Drain(true)) return false;
  if (!pending.empty()) return Fail("internal: an entry was not finished");
  if (!Resolve(nullptr, "")) return false;
  // Alignment is written only when the archive is a single volume.
  if (o.alignEnd && volumes.size() == 1 && !WriteAlignment()) return false;
  if (!CloseVolume() || !Seal()) return false;
  if (o.verify && !(check ? VerifyStreamed() : Verify())) return false;
  // A given mode keeps only its permission bits (07777); otherwise NewFileMode picks one from
  // executable.
  const uint32_t mode = o.mode ? uint32_t(*o.mode & 07777) : archsys::NewFileMode(o.executable);
  for (const VolumeFileOut& v : volumes) {
    if (!archsys::PutInPlace(v.tempPath, v.finalPath, mode)) return WriteFailed(v.finalPath);
    archsys::ForgetTemporary(v.tempPath);
  }
  // finished is set only once every volume is in place; until then the destructor removes the
  // temporaries.
  finished = true;
  return true;
}

void ArchiveBuilder::Impl::Keep(const EntryPlan& plan) {
  added.push_back({plan.name, plan.shown});
  ++sealEntries;
  // Directories and empty files count as entries but add nothing to the unpacked total or the
  // encrypted flag.
  const bool hasData = !plan.isDirectory && plan.size > 0;
  if (hasData) sealUnpacked += plan.size;
  if (hasData && !o.password.empty()) sealEncrypted = true;
}

ArchiveBuilder::ArchiveBuilder(BuilderOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  // The CRC table is built before any volume is written.
  BuildCRCTable();
}
ArchiveBuilder::~ArchiveBuilder() = default;

bool ArchiveBuilder::Begin() { return impl_->OpenVolume(); }

bool ArchiveBuilder::CopyBlocks(const std::string& path, int64_t from, int64_t to) {
  Impl& m = *impl_;
  // Copying is accepted only while the first volume is the only one and no entry has started.
  if (m.entriesStarted || m.volumes.size() != 1) return m.Fail("internal: blocks copied after entries");
  m.blocksCopied = true;
  FILE* in = archsys::OpenFile(path, "rb");
  if (!in) return m.Fail("cannot read " + path + ": " + archsys::LastError());
  std::vector<uint8_t> buf(1 << 16);
  bool ok = fseeko(in, from, SEEK_SET) == 0;
  for (int64_t left = to - from; ok && left > 0;) {
    size_t n = fread(buf.data(), 1, size_t(std::min<int64_t>(left, int64_t(buf.size()))), in);
    if (n == 0) break;
    // Each chunk is checked against limit before it is written, so the copy fails instead of
    // pushing the volume past the limit.
    if (uint64_t(m.pos) + n > m.limit) {
      fclose(in);
      return m.Fail("the archive would pass 2 GiB, more than one file may hold");
    }
    ok = m.Write(buf.data(), n);
    left -= int64_t(n);
  }
  fclose(in);
  return ok && !m.failed;
}

void ArchiveBuilder::CountKeptEntries(uint64_t entries, uint64_t unpacked, bool encrypted) {
  impl_->sealEntries += entries;
  impl_->sealUnpacked += unpacked;
  impl_->sealEncrypted = impl_->sealEncrypted || encrypted;
}

ArchiveBuilder::Result ArchiveBuilder::AddEntry(const EntryPlan& plan, EntrySource* source) {
  return impl_->Add(plan, source);
}

bool ArchiveBuilder::Finish() { return impl_->Finish(); }

void RemoveTemporaryVolumesOnSignals() { archsys::RemoveTemporariesOnInterrupt(); }
const std::string& ArchiveBuilder::error() const { return impl_->error; }
const EntryStats& ArchiveBuilder::lastStats() const { return impl_->stats; }
bool ArchiveBuilder::lastSourceGrew() const { return impl_->sourceGrew; }
uint64_t ArchiveBuilder::packedTotal() const { return impl_->packedTotal; }
std::vector<std::string> ArchiveBuilder::volumePaths() const {
  std::vector<std::string> paths;
  for (const auto& v : impl_->volumes) paths.push_back(v.finalPath);
  return paths;
}
void ArchiveBuilder::SetProgress(std::function<void(uint64_t)> progress) { impl_->progress = std::move(progress); }

}  // namespace kelpak
