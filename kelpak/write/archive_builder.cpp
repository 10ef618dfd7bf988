#include "kelpak/write/archive_builder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

#include "lib/format/format.h"
#include "kelpak/sys/archsys.h"
#include "lib/common/crc32.h"
#include "lib/crypt/cipher20.h"
#include "kelpak/read/archive_reader.h"
#include "kelpak/encode/encoder20.h"
#include "kelpak/names/volume_names.h"
#include "kelpak/write/comment.h"
#include "kelpak/write/headers.h"
#include "kelpak/write/stream_check.h"

namespace kelpak {

// ---------------------------------------------------------------- the builder

namespace {

// One part of an entry as written: where its header stands and what has
// gone into its data so far.
struct Part {
  int volume = 0;
  int64_t offset = 0;
  std::vector<uint8_t> header;
  uint32_t packed = 0;
  uint32_t crc = 0xFFFFFFFFu;  // of this part's packed bytes, as stored
};

// An entry whose last packed byte is not yet written.
struct HeldTail {
  Part part;
  uint8_t byte = 0;
  uint32_t entryCrc = 0;
};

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

struct VolumeFileOut {
  std::string finalPath;
  std::string tempPath;
};

// The header of an entry as it begins: its packed size and CRC stay 0 until
// its data is written (an entry without data keeps them so).
std::vector<uint8_t> EntryHeader(const EntryPlan& plan, uint16_t flags, uint32_t unpackedSize, char method) {
  FileHeaderFields f;
  f.flags = flags;
  f.unpackedSize = unpackedSize;
  f.hostSystem = plan.hostSystem;
  f.dosDateTime = plan.dosTime;
  f.unpackVersion = kUnpackVersion;
  f.method = uint8_t(method);
  f.attributes = plan.attributes;
  return FileHeaderBytes(f, plan.name);
}

}  // namespace

struct ArchiveBuilder::Impl {
  BuilderOptions o;
  std::string error;
  EntryStats stats;
  std::function<void(uint64_t)> progress;

  std::vector<VolumeFileOut> volumes;
  FILE* file = nullptr;  // the last volume
  int64_t pos = 0;
  uint64_t limit = kMaxVolumeSize;
  bool finished = false;
  bool entriesStarted = false;
  bool blocksCopied = false;  // entries of another archive come first
  // With several threads the archive is checked while it is written (see
  // VerifyStreamed); checkBegun counts the entries given to it.
  std::unique_ptr<StreamCheck> check;
  size_t checkBegun = 0;
  bool sourceGrew = false;  // the last Add()'s source had bytes past plan.size

  std::optional<HeldTail> held;
  std::vector<std::vector<uint8_t>> queue;  // headers of entries without data
  size_t queueBytes = 0;

  // The entry being written.
  Part part;
  bool haveLast = false;
  uint8_t last = 0;

  // Packing and encryption.
  std::unique_ptr<Encoder20> encoder;
  bool encoderHasState = false;
  Cipher20 cipher{};
  uint8_t block[16];
  size_t blockFill = 0;
  bool encrypting = false;
  uint64_t entryPacked = 0;
  bool failed = false;  // a write failed inside the encoder's sink
  struct AddedName {
    std::string name, shown;
  };
  std::vector<AddedName> added;  // for the read-back check, in archive order

  explicit Impl(BuilderOptions options) : o(std::move(options)) {
    if (o.volumeSize) limit = std::min<uint64_t>(o.volumeSize, kMaxVolumeSize);
  }

  ~Impl() {
    if (file) fclose(file);
    if (!finished)
      for (const VolumeFileOut& v : volumes) {
        archsys::RemoveFile(v.tempPath);
        archsys::ForgetTemporary(v.tempPath);
      }
  }

  bool Fail(const std::string& why) {
    if (error.empty()) error = why;
    failed = true;
    return false;
  }
  bool WriteFailed(const std::string& path) {
    return Fail("cannot write " + path + ": " + (errno ? strerror(errno) : "write error"));
  }

  int current() const { return int(volumes.size()) - 1; }

  // ------------------------------------------------------------ volumes

  bool OpenVolume() {
    VolumeFileOut v;
    v.finalPath = volumes.empty() ? o.firstVolume : NextVolumeName(volumes.back().finalPath);
    if (v.finalPath.empty())
      return Fail("the archive needs a volume after " + volumes.back().finalPath +
                  ", the last volume name there is: nothing was written (give a larger volume size)");
    archsys::FileInfo existing;
    std::string error;
    if (!volumes.empty() && !o.replaceVolumes && archsys::Look(v.finalPath, false, existing, error))
      return Fail(v.finalPath + " exists and is not a volume of this archive: it is left as it is (-y replaces it)");
    file = archsys::CreateTemporary(v.finalPath, v.tempPath, error);
    if (!file) return Fail("cannot write " + v.finalPath + ": " + error);
    volumes.push_back(v);
    pos = 0;
    std::vector<uint8_t> start;
    if (volumes.size() == 1) start = o.prefix;
    start.insert(start.end(), kMarker, kMarker + kMarkerSize);
    std::vector<uint8_t> comment;
    if (volumes.size() == 1) {
      if (o.comment) {
        comment = CommentBlockForText(*o.comment, o.level, &error);
        if (comment.empty()) return Fail(error);
      } else {
        comment = o.keptCommentBlock;
      }
    }
    uint16_t flags = (o.solid || o.keepSolid) ? MAIN_SOLID : 0;
    if (!comment.empty()) flags |= MAIN_HAS_COMMENT;
    std::vector<uint8_t> main = MainHeaderBytes(flags, uint16_t(kMainHeaderSize + comment.size()));
    start.insert(start.end(), main.begin(), main.end());
    start.insert(start.end(), comment.begin(), comment.end());
    if (uint64_t(start.size()) >= limit)
      return Fail("volume size " + std::to_string(limit) + " is too small: the start of " + v.finalPath + " alone takes " +
                  std::to_string(start.size()) + " bytes");
    return Write(start.data(), start.size());
  }

  bool Write(const uint8_t* data, size_t size) {
    if (size == 0) return true;
    std::vector<uint8_t> altered;
    if (o.alterWritten) {
      altered.assign(data, data + size);
      for (size_t i = 0; i < size; ++i) o.alterWritten(volumes.size() - 1, pos + int64_t(i), altered[i]);
      data = altered.data();
    }
    errno = 0;
    if (fwrite(data, 1, size, file) != size) return WriteFailed(volumes.back().finalPath);
    pos += int64_t(size);
    return true;
  }

  // Rewrites a header in place, wherever its volume is.
  bool Patch(const Part& p) {
    std::vector<uint8_t> h = p.header;
    SetHeaderCheck(h.data(), h.size());
    if (p.volume == current()) {
      errno = 0;
      if (fseeko(file, p.offset, SEEK_SET) != 0 || fwrite(h.data(), 1, h.size(), file) != h.size() ||
          fseeko(file, pos, SEEK_SET) != 0)
        return WriteFailed(volumes.back().finalPath);
      return true;
    }
    FILE* f = archsys::OpenFile(volumes[p.volume].tempPath, "r+b");
    errno = 0;
    bool ok = f && fseeko(f, p.offset, SEEK_SET) == 0 && fwrite(h.data(), 1, h.size(), f) == h.size();
    if (f && fclose(f) != 0) ok = false;
    return ok ? true : WriteFailed(volumes[p.volume].finalPath);
  }

  bool CloseVolume() {
    errno = 0;
    int r = fclose(file);
    file = nullptr;
    return r == 0 ? true : WriteFailed(volumes.back().finalPath);
  }

  bool NextVolume() {
    if (o.volumeSize == 0)
      return Fail("the archive would pass 2 GiB, more than one file may hold: split it into volumes with -v SIZE");
    return CloseVolume() && OpenVolume();
  }

  bool TooSmall(const std::string& what, size_t need) {
    return Fail("volume size " + std::to_string(limit) + " is too small: " + what + " needs " + std::to_string(need) +
                " bytes after the " + std::to_string(pos) + " bytes at the start of " + volumes.back().finalPath);
  }

  // Finishes a part's header with its data size, CRC and continuation.
  static void SetPartFields(Part& p, bool toNext, uint32_t dataCrc) {
    uint16_t flags = Get16(&p.header[FileField::flags]);
    flags = uint16_t(toNext ? flags | FILE_TO_NEXT : flags & ~FILE_TO_NEXT);
    Put16(&p.header[FileField::flags], flags);
    Put32(&p.header[FileField::packedSize], p.packed);
    Put32(&p.header[FileField::dataCrc], dataCrc);
  }

  // The header of the part that continues p in a new volume.
  static Part ContinuedPart(const Part& p) {
    Part next;
    next.header = p.header;
    uint16_t flags = Get16(&next.header[FileField::flags]);
    Put16(&next.header[FileField::flags], uint16_t((flags & ~FILE_TO_NEXT) | FILE_FROM_PREVIOUS));
    Put32(&next.header[FileField::packedSize], 0);
    return next;
  }

  bool WriteHeader(Part& p) {
    p.volume = current();
    p.offset = pos;
    std::vector<uint8_t> h = p.header;
    SetHeaderCheck(h.data(), h.size());
    return Write(h.data(), h.size());
  }

  // Writes what is held back, splitting the held entry when the headers
  // that must follow it (and nextHeader with its first data byte) do not
  // fit into this volume any more.
  bool Resolve(const std::vector<uint8_t>* nextHeader, const std::string& nextName) {
    const size_t next = nextHeader ? nextHeader->size() + 1 : 0;
    size_t need = (held ? 1 : 0) + queueBytes + next;
    if (uint64_t(pos) + need > limit && held) {
      // The held entry ends in the next volume, with its last byte.
      HeldTail t = *held;
      SetPartFields(t.part, true, ~t.part.crc);
      if (!Patch(t.part) || !NextVolume()) return false;
      Part cont = ContinuedPart(t.part);
      if (uint64_t(pos) + cont.header.size() + 1 > limit) return TooSmall("the continued header of " + nextName, cont.header.size() + 1);
      if (!WriteHeader(cont)) return false;
      held->part = cont;
      need = 1 + queueBytes + next;
    }
    if (uint64_t(pos) + need > limit) {
      if (!nextHeader && !held && queueBytes == 0) return true;
      return TooSmall(nextHeader ? "the header of " + nextName : std::string("the headers of the last entries"), need);
    }
    if (held) {
      Part& p = held->part;
      if (!Write(&held->byte, 1)) return false;
      p.packed += 1;
      SetPartFields(p, false, held->entryCrc);
      if (!Patch(p)) return false;
      held.reset();
    }
    for (const auto& h : queue)
      if (!Write(h.data(), h.size())) return false;
    queue.clear();
    queueBytes = 0;
    return true;
  }

  // ------------------------------------------------------------ data

  // Packed bytes into the current part, splitting it at the volume's end.
  // Only called while at least one more byte of the entry is to come.
  bool Emit(const uint8_t* data, size_t size) {
    while (size > 0) {
      if (uint64_t(pos) >= limit) {
        SetPartFields(part, true, ~part.crc);
        if (!Patch(part) || !NextVolume()) return false;
        Part cont = ContinuedPart(part);
        if (uint64_t(pos) + cont.header.size() + 1 > limit)
          return TooSmall("a continued header", cont.header.size() + 1);
        if (!WriteHeader(cont)) return false;
        part = cont;
      }
      size_t k = size_t(std::min<uint64_t>(size, limit - uint64_t(pos)));
      if (!Write(data, k)) return false;
      part.crc = CRC32Update(part.crc, data, k);
      part.packed += uint32_t(k);
      data += k;
      size -= k;
    }
    return true;
  }

  // The entry's packed stream, always one byte behind.
  void Stream(const uint8_t* data, size_t size) {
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
  void Packed(const uint8_t* data, size_t size) {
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

  void FlushCipherPadding() {
    if (!encrypting || blockFill == 0) return;
    memset(block + blockFill, 0, sizeof block - blockFill);
    blockFill = sizeof block;
    EncryptBlock(cipher, block);
    Stream(block, sizeof block);
    blockFill = 0;
  }

  // ------------------------------------------------------------ entries

  struct Snapshot {
    size_t volumeCount;
    int64_t pos;
    std::optional<HeldTail> held;
    std::vector<std::vector<uint8_t>> queue;
    size_t queueBytes;
    size_t checkBegun;
  };

  Snapshot Take() const { return {volumes.size(), pos, held, queue, queueBytes, checkBegun}; }

  // Takes the archive back to the state before an entry began.  The encoder
  // survives only an entry it finished in a non-solid archive: the next
  // entry starts it afresh anyway, and making a new one costs its tables.
  bool Restore(const Snapshot& s, bool entryFinished) {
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

  Encoder20& Encoder() {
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

  // ------------------------------------------------------------ entries in order
  //
  // With several threads the encoder finishes an entry some time after it
  // was given: entries wait in pending, in archive order, until the entries
  // before them are written.  The first one's packed bytes go straight into
  // the volume once its header is written; the others' are kept until then.

  struct Pending {
    EntryPlan plan;
    bool empty = false;      // no data: a header alone
    bool solid = false;      // continues the solid stream
    uint32_t crc = 0;        // of the unpacked bytes
    bool done = false;       // the encoder has passed on its last packed byte
    bool abandoned = false;  // its source failed: it leaves the archive
    uint64_t packedSize = 0;
    bool started = false;    // its header is written
    Snapshot snap;
    std::vector<uint8_t> early;  // packed bytes that came before it started
    // To store the entry when packing does not pay (not solid): its bytes,
    // or the source itself while Add() waits for the entry.
    std::vector<uint8_t> raw;
    EntrySource* source = nullptr;
  };
  std::deque<std::unique_ptr<Pending>> pending;
  std::deque<Pending*> awaiting;  // given to the encoder, not done yet
  uint64_t packedTotal = 0;

  void FromEncoder(const uint8_t* d, size_t n) {
    Pending* e = awaiting.front();
    if (e->started) Packed(d, n);
    else e->early.insert(e->early.end(), d, d + n);
  }

  // Non-solid entries up to this size are kept in memory while they wait,
  // so that one that packing makes larger can still be stored.  Larger ones
  // are written before Add() returns, reading their source again.
  static constexpr uint64_t kKeepUnpacked = 16u << 20;

  Result Add(const EntryPlan& plan, EntrySource* source) {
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
      Result r = Write(plan, source, true);
      if (r == Result::SourceFailed && !Restore(snap, false)) return Result::Failed;
      if (r == Result::Ok) added.push_back({plan.name, plan.shown}), packedTotal += stats.packedSize;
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
  bool Abandon(Pending* e) {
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
  bool Drain(bool wait) {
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
        added.push_back({f.plan.name, f.plan.shown});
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
        Result r = Write(f.plan, f.source ? f.source : &bytes, false);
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
      added.push_back({f.plan.name, f.plan.shown});
      packedTotal += stats.packedSize;
      pending.pop_front();
    }
    return !failed;
  }

  // The header of an entry, with the cipher ready for its data.
  bool BeginPart(const EntryPlan& plan, bool pack, bool solid) {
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
      check->Begin({plan.name, plan.shown, flags, uint8_t(method), kUnpackVersion, plan.hostSystem, uint32_t(plan.size)});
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
  bool EndPart(const EntryPlan&, uint32_t crc, bool pack, bool solid) {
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
  static bool HasMore(EntrySource* source) {
    uint8_t probe;
    return source->Read(&probe, 1) > 0;
  }

  // A stored entry, read from its source; counted as progress the first
  // time it is read.
  Result Write(const EntryPlan& plan, EntrySource* source, bool countProgress) {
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

  static constexpr const char* kNotReadBack = "the archive does not read back (nothing was written): ";

  // Walks the volumes as they stand on disk; false (and the failure said)
  // when they cannot be walked without a problem.
  bool ReadBack(ArchiveListing& listing) {
    std::vector<std::string> files;
    for (const VolumeFileOut& v : volumes) files.push_back(v.tempPath);
    listing = ReadArchiveFiles(files);
    if (!listing.found) return Fail(std::string(kNotReadBack) + "no archive found");
    if (!listing.problems.empty()) return Fail(kNotReadBack + listing.problems.front());
    return true;
  }

  // Reads the volumes back as they stand on disk and decodes every entry:
  // an archive the extractor would reject never reaches its name.
  bool Verify() {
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
  bool VerifyStreamed() {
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
  static uint32_t PackedCrc(const ArchiveListing& listing, const ArchiveEntry& e) {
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

  // The sub-block that makes the volume's length a multiple of 8: a header
  // of 8 to 15 bytes, zero after its size fields.
  bool WriteAlignment() {
    const size_t length = 8 + size_t((8 - pos % 8) % 8);
    // Kind, flags and size, then zeros up to its length.
    const std::vector<uint8_t> zeros(length - BlockField::dataSize, 0);
    const std::vector<uint8_t> h = BlockHeaderBytes(KIND_SUBBLOCK, 0, 0, zeros);
    return Write(h.data(), h.size());
  }

  bool Finish() {
    if (failed) return false;
    if (!Drain(true)) return false;
    if (!pending.empty()) return Fail("internal: an entry was not finished");
    if (!Resolve(nullptr, "")) return false;
    if (o.alignEnd && volumes.size() == 1 && !WriteAlignment()) return false;
    if (!CloseVolume()) return false;
    if (o.verify && !(check ? VerifyStreamed() : Verify())) return false;
    const uint32_t mode = o.mode ? uint32_t(*o.mode & 07777) : archsys::NewFileMode(o.executable);
    for (const VolumeFileOut& v : volumes) {
      if (!archsys::PutInPlace(v.tempPath, v.finalPath, mode)) return WriteFailed(v.finalPath);
      archsys::ForgetTemporary(v.tempPath);
    }
    finished = true;
    return true;
  }
};

ArchiveBuilder::ArchiveBuilder(BuilderOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  BuildCRCTable();
}
ArchiveBuilder::~ArchiveBuilder() = default;

bool ArchiveBuilder::Begin() { return impl_->OpenVolume(); }

bool ArchiveBuilder::CopyBlocks(const std::string& path, int64_t from, int64_t to) {
  Impl& m = *impl_;
  if (m.entriesStarted || m.volumes.size() != 1) return m.Fail("internal: blocks copied after entries");
  m.blocksCopied = true;
  FILE* in = archsys::OpenFile(path, "rb");
  if (!in) return m.Fail("cannot read " + path + ": " + archsys::LastError());
  std::vector<uint8_t> buf(1 << 16);
  bool ok = fseeko(in, from, SEEK_SET) == 0;
  for (int64_t left = to - from; ok && left > 0;) {
    size_t n = fread(buf.data(), 1, size_t(std::min<int64_t>(left, int64_t(buf.size()))), in);
    if (n == 0) break;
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
