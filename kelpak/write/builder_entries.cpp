// Entries on their way into the volumes: read from their sources, packed by
// the method 2.0 encoder (or stored), encrypted in 16-byte blocks, and
// handed to the volumes one byte behind, so that an entry's last byte waits
// until the next header is known.
//
// With several threads the encoder finishes an entry some time after it
// was given: entries wait in pending, in archive order, until the entries
// before them are written.  The first one's packed bytes go straight into
// the volume once its header is written; the others' are kept until then.
// An entry whose source fails, or that is stored after packing did not pay,
// takes the archive back to where it began (Take, Restore).
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kelpak/sys/archsys.h"
#include "kelpak/write/builder_impl.h"
#include "kelpak/write/headers.h"
#include "lib/common/crc32.h"
#include "lib/format/format.h"

namespace kelpak {

namespace {

// An entry's bytes kept in memory.
class BytesSource : public EntrySource {
 public:
  explicit BytesSource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  long Read(uint8_t* buffer, size_t size) override {
    size_t n = std::min(size, bytes_.size() - at_);
    memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return long(n);
  }
  bool Rewind() override { return at_ = 0, true; }
  std::string error() const override { return {}; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
};

// Non-solid entries up to this size are kept in memory while they wait,
// so that one that packing makes larger can still be stored.  Larger ones
// are written before Add() returns, reading their source again.
constexpr uint64_t kKeepUnpacked = 16u << 20;

// The header of an entry as it begins: its packed size and CRC stay 0 until
// its data is written (an entry without data keeps them so).
std::vector<uint8_t> EntryHeader(const EntryPlan& plan, uint16_t flags, uint32_t unpackedSize, char method) {
  FileHeaderFields f;
  f.flags = flags;
  f.unpackedSize = unpackedSize;
  f.hostSystem = plan.hostSystem;
  f.dosDateTime = plan.dosTime;
  f.unpackVersion = kUnpackVersion20;
  f.method = uint8_t(method);
  f.attributes = plan.attributes;
  return FileHeaderBytes(f, plan.name);
}

}  // namespace

// The entry's packed stream, always one byte behind.
void ArchiveBuilder::Impl::Stream(const uint8_t* data, size_t size) {
  if (size == 0 || failed) return;
  std::vector<uint8_t> altered;
  if (o.alterPacked) {
    altered.assign(data, data + size);
    for (size_t i = 0; i < size; ++i) o.alterPacked(added.size(), entryPacked + i, altered[i]);
    data = altered.data();
  }
  entryPacked += size;
  if (check) check->Bytes(data, size);
  if (haveLast && !Emit(&last, 1)) return;
  if (!Emit(data, size - 1)) return;
  last = data[size - 1];
  haveLast = true;
}

// Packed bytes through the cipher, in whole 16-byte blocks.
void ArchiveBuilder::Impl::Packed(const uint8_t* data, size_t size) {
  if (!encrypting) return Stream(data, size);
  while (size > 0) {
    size_t k = std::min(size, sizeof block - blockFill);
    memcpy(block + blockFill, data, k);
    blockFill += k;
    data += k;
    size -= k;
    if (blockFill == sizeof block) {
      EncryptBlock(cipher, block);
      Stream(block, sizeof block);
      blockFill = 0;
    }
  }
}

// Pads the cipher's last block of the entry with zeros and passes it on.
void ArchiveBuilder::Impl::FlushCipherPadding() {
  if (!encrypting || blockFill == 0) return;
  memset(block + blockFill, 0, sizeof block - blockFill);
  blockFill = sizeof block;
  EncryptBlock(cipher, block);
  Stream(block, sizeof block);
  blockFill = 0;
}

// Where the archive stands before an entry begins, for Restore.
auto ArchiveBuilder::Impl::Take() const -> Snapshot {
  return {volumes.size(), pos, held, queue, queueBytes, checkBegun};
}

// Takes the archive back to the state before an entry began.  The encoder
// survives only an entry it finished in a non-solid archive: the next
// entry starts it afresh anyway, and making a new one costs its tables.
bool ArchiveBuilder::Impl::Restore(const Snapshot& s, bool entryFinished) {
  if (volumes.size() > s.volumeCount) {
    if (file) fclose(file);
    file = nullptr;
    while (volumes.size() > s.volumeCount) {
      archsys::RemoveFile(volumes.back().tempPath);
      archsys::ForgetTemporary(volumes.back().tempPath);
      volumes.pop_back();
    }
    file = archsys::OpenFile(volumes.back().tempPath, "r+b");
    if (!file) return WriteFailed(volumes.back().finalPath);
  }
  errno = 0;
  if (!archsys::CutFile(file, s.pos))
    return WriteFailed(volumes.back().finalPath);
  pos = s.pos;
  for (; checkBegun > s.checkBegun; --checkBegun) check->Drop();
  held = s.held;
  queue = s.queue;
  queueBytes = s.queueBytes;
  haveLast = false;
  blockFill = 0;
  if (!entryFinished || o.solid) {
    // The encoder has seen data the archive no longer holds: the next
    // packed entry starts afresh.
    encoder.reset();
    encoderHasState = false;
  }
  return true;
}

// The encoder, made when the first packed entry (or the first after a
// restart) needs it; its packed bytes go to FromEncoder.
Encoder20& ArchiveBuilder::Impl::Encoder() {
  if (!encoder) {
    EncoderOptions eo;
    eo.level = o.level;
    eo.audio = o.audio;
    eo.alignment = o.password.empty() ? 1 : 16;
    eo.threads = std::max(1, o.threads);
    encoder = std::make_unique<Encoder20>(eo, [this](const uint8_t* d, size_t n) { FromEncoder(d, n); });
    encoder->OnEntryDone([this](uint64_t size) {
      awaiting.front()->done = true;
      awaiting.front()->packedSize = size;
      awaiting.pop_front();
    });
  }
  return *encoder;
}

// Packed bytes of the oldest entry given to the encoder: into the volume
// once its header is written, else kept until then.
void ArchiveBuilder::Impl::FromEncoder(const uint8_t* d, size_t n) {
  Pending* e = awaiting.front();
  if (e->started) Packed(d, n);
  else e->early.insert(e->early.end(), d, d + n);
}

// One entry into the archive (ArchiveBuilder::AddEntry): a header alone,
// stored after everything before it, or given to the encoder and written
// in archive order.
ArchiveBuilder::Result ArchiveBuilder::Impl::Add(const EntryPlan& plan, EntrySource* source) {
  if (failed) return Result::Failed;
  sourceGrew = false;
  entriesStarted = true;
  const bool hasData = !plan.isDirectory && plan.size > 0;
  auto entry = std::make_unique<Pending>();
  entry->plan = plan;
  if (!hasData) {
    if (source) sourceGrew = HasMore(source);
    entry->empty = true;
    pending.push_back(std::move(entry));
    return Drain(false) ? Result::Ok : Result::Failed;
  }
  if (o.level == 0 || plan.size > kMaxPackedEntry) {
    // Stored: after everything before it.
    if (!Drain(true)) return Result::Failed;
    Snapshot snap = Take();
    Result r = WriteStored(plan, source, true);
    if (r == Result::SourceFailed && !Restore(snap, false)) return Result::Failed;
    if (r == Result::Ok) Keep(plan), packedTotal += stats.packedSize;
    return r;
  }
  const bool wait = !o.solid && plan.size > kKeepUnpacked;
  if (wait && !Drain(true)) return Result::Failed;
  Pending* e = entry.get();
  e->solid = o.solid && encoderHasState;
  if (wait) e->source = source;
  pending.push_back(std::move(entry));
  awaiting.push_back(e);
  if (!Drain(false)) return Result::Failed;

  Encoder().BeginEntry(e->solid);
  encoderHasState = true;
  const bool keep = !o.solid && !wait;
  if (keep) e->raw.reserve(size_t(plan.size));
  std::vector<uint8_t> buf(1 << 16);
  uint64_t left = plan.size;
  uint32_t crc = 0xFFFFFFFFu;
  while (left > 0) {
    long n = source->Read(buf.data(), size_t(std::min<uint64_t>(left, buf.size())));
    if (n <= 0) {
      error = n < 0 ? source->error() : "it became shorter while it was read";
      const std::string why = error;
      if (!Abandon(e)) return Result::Failed;
      error = why;
      return Result::SourceFailed;
    }
    crc = CRC32Update(crc, buf.data(), size_t(n));
    left -= uint64_t(n);
    if (keep) e->raw.insert(e->raw.end(), buf.data(), buf.data() + n);
    Encoder().Write(buf.data(), size_t(n));
    // With threads the entries before this one finish while it is read:
    // writing them at once lets packed bytes go straight to the volume
    // instead of waiting in memory for the entry's end.
    if (failed || !Drain(false)) return Result::Failed;
    if (progress) progress(uint64_t(n));
  }
  e->crc = ~crc;
  sourceGrew = HasMore(source);
  Encoder().EndEntry();
  if (!Drain(wait)) return Result::Failed;
  return Result::Ok;
}

// An entry whose source failed while the encoder took it: the entries
// before it are written, it leaves the archive (with what it wrote), and
// the next entry starts the encoder afresh.
bool ArchiveBuilder::Impl::Abandon(Pending* e) {
  e->abandoned = true;
  encoder->Flush();
  awaiting.clear();
  if (!Drain(true)) return false;
  encoder.reset();
  encoderHasState = false;
  return !failed;
}

// Writes the waiting entries that can be written: all of them with wait
// (the encoder is flushed), else those the encoder has finished.
bool ArchiveBuilder::Impl::Drain(bool wait) {
  if (wait && encoder) encoder->Flush();
  else if (encoder) encoder->Poll();
  while (!pending.empty() && !failed) {
    Pending& f = *pending.front();
    if (f.empty) {
      uint16_t flags = BLOCK_WITH_DATA | (f.plan.isDirectory ? FILE_DIRECTORY : 0);
      // An empty file's CRC is that of no bytes: 0.
      auto h = EntryHeader(f.plan, flags, 0, '0');
      queueBytes += h.size();
      queue.push_back(std::move(h));
      if (queueBytes + 64 > limit)
        return Fail("volume size " + std::to_string(limit) + " is too small for the headers of the entries without data");
      Keep(f.plan);
      pending.pop_front();
      continue;
    }
    if (f.abandoned) {
      if (f.started && !Restore(f.snap, false)) return false;
      pending.pop_front();
      continue;
    }
    if (!f.started) {
      f.snap = Take();
      if (!BeginPart(f.plan, true, f.solid)) return false;
      f.started = true;
      std::vector<uint8_t> early;
      early.swap(f.early);
      Packed(early.data(), early.size());
      if (failed) return false;
    }
    if (!f.done) return true;
    if (!EndPart(f.plan, f.crc, true, f.solid)) return false;
    // Packing made it larger: store it instead.
    const uint64_t storedSize = o.password.empty() ? f.plan.size : (f.plan.size + 15) / 16 * 16;
    if (!o.solid && f.packedSize >= storedSize &&
        (f.source ? f.source->Rewind() : f.raw.size() == f.plan.size)) {
      if (!Restore(f.snap, true)) return false;
      BytesSource bytes(f.raw);
      Result r = WriteStored(f.plan, f.source ? f.source : &bytes, false);
      if (r == Result::Failed) return false;
      if (r == Result::SourceFailed) {
        // Read again, it failed (only a source read twice can): the entry
        // leaves the archive, as one whose source fails at once does.
        // Nothing comes after it: Add() waits for such entries.
        if (!Restore(f.snap, false)) return false;
        pending.pop_front();
        continue;
      }
    }
    Keep(f.plan);
    packedTotal += stats.packedSize;
    pending.pop_front();
  }
  return !failed;
}

// The header of an entry, with the cipher ready for its data.
bool ArchiveBuilder::Impl::BeginPart(const EntryPlan& plan, bool pack, bool solid) {
  stats = EntryStats{};
  encrypting = !o.password.empty();
  uint16_t flags = BLOCK_WITH_DATA;
  if (encrypting) flags |= FILE_ENCRYPTED;
  if (solid) flags |= FILE_SOLID;
  const char method = pack ? char('0' + o.level) : '0';
  part = Part{};
  part.header = EntryHeader(plan, flags, uint32_t(plan.size), method);
  if (!Resolve(&part.header, plan.shown)) return false;
  stats.firstVolume = current();
  if (!WriteHeader(part)) return false;
  if (!check && o.verify && o.threads > 1 && !blocksCopied) check = std::make_unique<StreamCheck>(o.password);
  if (check) {
    check->Begin({plan.name, plan.shown, flags, uint8_t(method), kUnpackVersion20, plan.hostSystem, uint32_t(plan.size)});
    ++checkBegun;
  }
  haveLast = false;
  blockFill = 0;
  entryPacked = 0;
  if (encrypting) SetCipherKey(cipher, o.password.c_str());
  return true;
}

// After the entry's last packed byte: the cipher's last block, and the
// entry's tail held back until the next header is known.
bool ArchiveBuilder::Impl::EndPart(const EntryPlan&, uint32_t crc, bool pack, bool solid) {
  FlushCipherPadding();
  if (failed) return false;
  if (!haveLast) return Fail("internal: an entry without packed bytes");
  held = HeldTail{part, last, crc};
  haveLast = false;
  if (check) check->End(crc);
  stats.packedSize = entryPacked;
  stats.method = pack ? char('0' + o.level) : '0';
  stats.solid = solid;
  stats.lastVolume = current();
  return true;
}

// Whether source has bytes after the size it was read to (the entry's): a file
// written to while it was packed.  The entry keeps the size it was
// opened with; the caller says the file changed.
bool ArchiveBuilder::Impl::HasMore(EntrySource* source) {
  uint8_t probe;
  return source->Read(&probe, 1) > 0;
}

// A stored entry, read from its source; counted as progress the first
// time it is read.
ArchiveBuilder::Result ArchiveBuilder::Impl::WriteStored(const EntryPlan& plan, EntrySource* source,
                                                        bool countProgress) {
  const bool pack = false;
  if (!BeginPart(plan, pack, false)) return Result::Failed;
  std::vector<uint8_t> buf(1 << 16);
  uint64_t left = plan.size;
  uint32_t crc = 0xFFFFFFFFu;
  while (left > 0) {
    long n = source->Read(buf.data(), size_t(std::min<uint64_t>(left, buf.size())));
    if (n < 0) {
      error = source->error();
      return Result::SourceFailed;
    }
    if (n == 0) {
      error = "it became shorter while it was read";
      return Result::SourceFailed;
    }
    crc = CRC32Update(crc, buf.data(), size_t(n));
    left -= uint64_t(n);
    Packed(buf.data(), size_t(n));
    if (failed) return Result::Failed;
    if (progress && countProgress) progress(uint64_t(n));
  }
  // Only at the first read: a source read again (stored after packing did
  // not pay) was checked then.
  if (countProgress) sourceGrew = HasMore(source);
  return EndPart(plan, ~crc, pack, false) ? Result::Ok : Result::Failed;
}

}  // namespace kelpak
