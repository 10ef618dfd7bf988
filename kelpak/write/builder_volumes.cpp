// The volume files of an archive being built: each opened beside its final
// name with the module (first volume only), the marker, the main header,
// the comment and the seal; bytes appended and headers rewritten in place;
// an entry's data split across volumes when it reaches a volume's end,
// every volume but the last ending inside an entry's data (see
// archive_builder.h); and the seals filled in once all is written.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kelpak/names/volume_names.h"
#include "kelpak/sys/archsys.h"
#include "kelpak/write/builder_impl.h"
#include "kelpak/write/comment.h"
#include "kelpak/write/headers.h"
#include "lib/common/crc32.h"
#include "lib/format/format.h"
#include "lib/format/seal.h"

namespace kelpak {

// Creates the next volume beside its final name and writes its start: the
// module (first volume only), the marker, the main header, in the first
// volume the comment block, and the seal with its facts still zero (Seal()
// fills them in at the end).
bool ArchiveBuilder::Impl::OpenVolume() {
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
  VolumeFileOut& opened = volumes.back();
  opened.archiveStart = volumes.size() == 1 ? int64_t(o.prefix.size()) : 0;
  opened.sealAt = int64_t(start.size());
  SealFacts placeholder{};
  placeholder.volume = uint16_t(volumes.size() - 1);
  const std::vector<uint8_t> seal = SealBlockBytes(placeholder);
  start.insert(start.end(), seal.begin(), seal.end());
  if (uint64_t(start.size()) >= limit)
    return Fail("volume size " + std::to_string(limit) + " is too small: the start of " + v.finalPath + " alone takes " +
                std::to_string(start.size()) + " bytes");
  return Write(start.data(), start.size());
}

// Appends bytes to the last volume.
bool ArchiveBuilder::Impl::Write(const uint8_t* data, size_t size) {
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
bool ArchiveBuilder::Impl::Patch(const Part& p) {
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

// Closes the last volume; false (the failure said) when its bytes did not
// all reach the disk.
bool ArchiveBuilder::Impl::CloseVolume() {
  errno = 0;
  int r = fclose(file);
  file = nullptr;
  return r == 0 ? true : WriteFailed(volumes.back().finalPath);
}

// Closes the last volume and opens the next; a single-file archive has none.
bool ArchiveBuilder::Impl::NextVolume() {
  if (o.volumeSize == 0)
    return Fail("the archive would pass 2 GiB, more than one file may hold: split it into volumes with -v SIZE");
  return CloseVolume() && OpenVolume();
}

// Fails a build whose volume size cannot hold what must stand together.
bool ArchiveBuilder::Impl::TooSmall(const std::string& what, size_t need) {
  return Fail("volume size " + std::to_string(limit) + " is too small: " + what + " needs " + std::to_string(need) +
              " bytes after the " + std::to_string(pos) + " bytes at the start of " + volumes.back().finalPath);
}

// Finishes a part's header with its data size, CRC and continuation.
void ArchiveBuilder::Impl::SetPartFields(Part& p, bool toNext, uint32_t dataCrc) {
  uint16_t flags = Get16(&p.header[FileField::flags]);
  flags = uint16_t(toNext ? flags | FILE_TO_NEXT : flags & ~FILE_TO_NEXT);
  Put16(&p.header[FileField::flags], flags);
  Put32(&p.header[FileField::packedSize], p.packed);
  Put32(&p.header[FileField::dataCrc], dataCrc);
}

// The header of the part that continues p in a new volume.
auto ArchiveBuilder::Impl::ContinuedPart(const Part& p) -> Part {
  Part next;
  next.header = p.header;
  uint16_t flags = Get16(&next.header[FileField::flags]);
  Put16(&next.header[FileField::flags], uint16_t((flags & ~FILE_TO_NEXT) | FILE_FROM_PREVIOUS));
  Put32(&next.header[FileField::packedSize], 0);
  return next;
}

// Writes a part's header, with its check, where the volume stands.
bool ArchiveBuilder::Impl::WriteHeader(Part& p) {
  p.volume = current();
  p.offset = pos;
  std::vector<uint8_t> h = p.header;
  SetHeaderCheck(h.data(), h.size());
  return Write(h.data(), h.size());
}

// Writes what is held back, splitting the held entry when the headers
// that must follow it (and nextHeader with its first data byte) do not
// fit into this volume any more.
bool ArchiveBuilder::Impl::Resolve(const std::vector<uint8_t>* nextHeader, const std::string& nextName) {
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

// Packed bytes into the current part, splitting it at the volume's end.
// Only called while at least one more byte of the entry is to come.
bool ArchiveBuilder::Impl::Emit(const uint8_t* data, size_t size) {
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

// The sub-block that makes the volume's length a multiple of 8: a header
// of 8 to 15 bytes, zero after its size fields.
bool ArchiveBuilder::Impl::WriteAlignment() {
  const size_t length = 8 + size_t((8 - pos % 8) % 8);
  // Kind, flags and size, then zeros up to its length.
  const std::vector<uint8_t> zeros(length - BlockField::dataSize, 0);
  const std::vector<uint8_t> h = BlockHeaderBytes(KIND_SUBBLOCK, 0, 0, zeros);
  return Write(h.data(), h.size());
}

// Fills in every volume's seal: each volume closed is read back from its
// marker to its end (its length and sum), the archive's id is taken from
// them all in order, and each seal is rewritten where it stands with the
// facts of the whole archive.  The seals depend on the bytes alone, so the
// archive stays the same for the same input and any number of threads.
bool ArchiveBuilder::Impl::Seal() {
  if (volumes.size() > 0xFFFF) return Fail("the archive would have more than 65535 volumes: give a larger volume size");
  if (sealEntries > 0xFFFFFFFFu) return Fail("the archive would hold more than 4294967295 entries");
  struct Measured {
    uint64_t length;
    uint32_t sum;
  };
  std::vector<Measured> measured;
  std::vector<uint8_t> buffer(1 << 20);
  uint32_t id = 0xFFFFFFFFu;
  for (const VolumeFileOut& v : volumes) {
    FILE* f = archsys::OpenFile(v.tempPath, "rb");
    if (!f) return Fail("cannot read " + v.finalPath + " back: " + archsys::LastError());
    SealSum sum;
    SealSumStart(sum, uint64_t(v.sealAt - v.archiveStart));
    errno = 0;
    bool ok = fseeko(f, v.archiveStart, SEEK_SET) == 0;
    for (size_t n; ok && (n = fread(buffer.data(), 1, buffer.size(), f)) > 0;)
      SealSumUpdate(sum, buffer.data(), uint32_t(n));
    ok = ok && !ferror(f);
    fclose(f);
    if (!ok) return Fail("cannot read " + v.finalPath + " back: " + (errno ? strerror(errno) : "read error"));
    measured.push_back({sum.at, SealSumValue(sum)});
    id = ArchiveIdUpdate(id, sum.at, SealSumValue(sum));
  }
  SealFacts facts{};
  facts.volumes = uint16_t(volumes.size());
  facts.archiveId = ~id;
  facts.sealFlags = sealEncrypted ? SEAL_ENCRYPTED : 0;
  facts.entries = uint32_t(sealEntries);
  facts.unpacked = sealUnpacked;
  for (size_t i = 0; i < volumes.size(); ++i) {
    facts.volume = uint16_t(i);
    facts.length = measured[i].length;
    facts.sum = measured[i].sum;
    const std::vector<uint8_t> seal = SealBlockBytes(facts);
    FILE* f = archsys::OpenFile(volumes[i].tempPath, "r+b");
    errno = 0;
    bool ok = f && fseeko(f, volumes[i].sealAt, SEEK_SET) == 0 && fwrite(seal.data(), 1, seal.size(), f) == seal.size();
    if (f && fclose(f) != 0) ok = false;
    if (!ok) return WriteFailed(volumes[i].finalPath);
  }
  return true;
}

}  // namespace kelpak
