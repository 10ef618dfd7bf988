#include "kelpak/read/archive_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "lib/format/format.h"
#include "lib/format/header.h"
#include "kelpak/sys/archsys.h"
#include "lib/common/crc32.h"
#include "lib/crypt/cipher20.h"
#include "kelpak/names/charset.h"
#include "kelpak/pe/pe_image.h"
#include "kelpak/names/volume_names.h"
#include "lib/decode/decoder20.h"
#include "lib/decode/decoder20_state.h"

namespace kelpak {

bool ArchiveEntry::isDirectory() const {
  if ((flags & FILE_DIRECTORY) == FILE_DIRECTORY) return true;
  // Entries of old versions mark folders by their attribute alone.
  return unpackVersion < 20 && (attributes & 0x10) && !MadeOnUnix(hostSystem);
}
bool ArchiveEntry::isEncrypted() const { return flags & FILE_ENCRYPTED; }
bool ArchiveEntry::isSolid() const { return flags & FILE_SOLID; }
bool ArchiveEntry::headerOk() const {
  for (const EntryPart& p : parts)
    if (!p.headerOk) return false;
  return true;
}

std::string MethodName(uint8_t method) {
  if (method == '0') return "store";
  if (method >= '1' && method <= '5') return std::string("m") + char(method);
  return "?" + std::to_string(method);
}

namespace {

std::string Hex(int64_t v) {
  char buf[32];
  snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// A count of bytes with a comma between thousands: 1,234,567.
std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string Shown(const std::string& name, uint8_t hostSystem) { return ShowEntryName(name, hostSystem); }
std::string Shown(const ArchiveEntry& e) { return ShowEntryName(e.name, e.hostSystem); }

// A volume file opened for reading, with positioned reads.  A signed
// installer ends, for the reader, where its certificate table begins: the
// signature appended after the archive is not part of it.
class VolumeFile {
 public:
  explicit VolumeFile(const std::string& path) : f_(archsys::OpenFile(path, "rb")) {
    if (f_) {
      const int64_t size = archsys::FileSize(f_);
      if (size >= 0) size_ = size;
      uint8_t head[4096];
      size_t n = fread(head, 1, sizeof head, f_);
      int64_t certificates = CertificateTableStart(head, n, size_);
      if (certificates >= 0) {
        size_ = certificates;
        signed_ = true;
      }
    }
  }
  ~VolumeFile() {
    if (f_) fclose(f_);
  }
  VolumeFile(const VolumeFile&) = delete;
  VolumeFile& operator=(const VolumeFile&) = delete;
  bool open() const { return f_ != nullptr; }
  int64_t size() const { return size_; }
  bool isSigned() const { return signed_; }
  // Small reads (headers, names, the packed data of small entries) are
  // served from a window of the bytes around them, read once: a seek
  // throws the stream's own buffer away, which cost a system call or two
  // for every header of an archive of many small files.
  size_t ReadAt(int64_t pos, void* buffer, size_t count) {
    if (!f_ || pos < 0 || pos > size_) return 0;
    if (int64_t(count) > size_ - pos) count = size_t(size_ - pos);  // a signature is not read as archive
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (pos >= windowStart_ && pos + int64_t(count) <= windowStart_ + int64_t(window_.size())) {
      if (count != 0) memcpy(out, window_.data() + (pos - windowStart_), count);
      return count;
    }
    if (fseeko(f_, pos, SEEK_SET) != 0) return 0;
    if (count >= kWindowSize) return fread(out, 1, count, f_);
    window_.resize(size_t(std::min<int64_t>(kWindowSize, size_ - pos)));
    const size_t n = fread(window_.data(), 1, window_.size(), f_);
    window_.resize(n);
    windowStart_ = pos;
    const size_t got = std::min(n, count);
    if (got != 0) memcpy(out, window_.data(), got);
    return got;
  }

 private:
  static constexpr size_t kWindowSize = 64 * 1024;
  FILE* f_;
  int64_t size_ = 0;
  bool signed_ = false;
  std::vector<uint8_t> window_;
  int64_t windowStart_ = -1;
};

// The marker at offset 0, or the first one within the search range whose
// main header kind follows at +9, as the self-extractor finds it.
int64_t FindMarker(VolumeFile& f) {
  uint8_t head[kMarkerSize];
  if (f.ReadAt(0, head, kMarkerSize) < size_t(kMarkerSize)) return -1;
  if (memcmp(head, kMarker, kMarkerSize) == 0) return 0;
  std::vector<uint8_t> buf(kMarkerSearchRange);
  size_t n = f.ReadAt(kMarkerSize, buf.data(), buf.size());
  for (size_t i = 0; i + 10 <= n; ++i) {
    if (buf[i] == kMarker[0] && memcmp(&buf[i + 1], kMarker + 1, kMarkerSize - 1) == 0 &&
        buf[i + 9] == KIND_MAIN)
      return int64_t(kMarkerSize + i);
  }
  return -1;
}

// The packed comment is unpacked on memory like any entry.
struct MemoryInput {
  const uint8_t* data;
  size_t size;
  size_t pos;
  std::string* out;
};

uint32_t ReadMemory(void* context, uint8_t* buffer, uint32_t count) {
  auto* in = static_cast<MemoryInput*>(context);
  size_t n = std::min<size_t>(count, in->size - in->pos);
  memcpy(buffer, in->data + in->pos, n);
  in->pos += n;
  return uint32_t(n);
}

uint32_t WriteMemory(void* context, const uint8_t* buffer, uint32_t count) {
  static_cast<MemoryInput*>(context)->out->append(reinterpret_cast<const char*>(buffer), count);
  return count;
}

class Reader {
 public:
  ArchiveListing listing;

  // Files to read instead of the volumes' names (volumes not yet in place).
  std::vector<std::string> files;

  void Run(const std::string& first) {
    BuildCRCTable();
    std::string path = files.empty() ? first : files.front();
    std::set<std::string> seen;
    for (;;) {
      seen.insert(path);
      VolumeFile f(path);
      const int index = int(listing.volumes.size());
      if (!f.open()) {
        if (index == 0) {
          Problem(path + ": cannot open: " + archsys::LastError());
        } else if (sealVolumes_ > 0) {
          Damage(path + " is missing (volume " + std::to_string(index + 1) + " of " + std::to_string(sealVolumes_) +
                 " of " + ArchiveName() + "): download it again");
        } else {
          Problem(path + ": cannot open the next volume (" + (pending_ < 0 ? std::string() : Shown(listing.entries[pending_])) +
                  " continues there): " + archsys::LastError());
        }
        break;
      }
      if (!ReadVolume(f, path)) break;
      // A sealed archive has the volumes its seal says, whatever its last
      // entries say; an archive without one goes on while an entry does.
      if (sealVolumes_ > 0 ? int(listing.volumes.size()) >= sealVolumes_ : pending_ < 0) break;
      std::string next;
      if (!files.empty()) {
        if (listing.volumes.size() < files.size()) next = files[listing.volumes.size()];
      } else {
        next = NextVolumeName(path);
      }
      if (next.empty()) {
        if (sealVolumes_ > 0 && !files.empty())
          Damage("volume " + std::to_string(listing.volumes.size() + 1) + " of " + std::to_string(sealVolumes_) +
                 " of " + listing.volumes.front().path + " is missing: download it again");
        else if (sealVolumes_ > 0)
          Damage(listing.volumes.front().path + " is damaged (it says it has " + std::to_string(sealVolumes_) +
                 " volumes, more than there are volume names): download it again");
        else if (files.empty())
          Problem(path + ": " + Shown(listing.entries[pending_]) + " continues past the last volume name there is");
        break;
      }
      path = next;
      if (seen.count(path)) break;
    }
    if (pending_ >= 0) {
      listing.entries[pending_].complete = false;
      if (sealVolumes_ > 0 && int(listing.volumes.size()) == sealVolumes_)
        Problem(listing.volumes.back().path + ": \"" + Shown(listing.entries[pending_]) +
                "\" continues past the archive's last volume");
    }
    if (listing.found && listing.entries.empty())
      Damage(listing.volumes.front().path + " is damaged (it holds no entry): download it again");
    // The damage to the whole comes before anything the walk met.
    listing.problems.insert(listing.problems.begin(), damage_.begin(), damage_.end());
    if (!damage_.empty()) listing.damaged = damage_.front();
  }

 private:
  int pending_ = -1;  // entry whose last part continues in the next volume
  int sealVolumes_ = 0;  // the volumes a good first seal says the archive has
  std::vector<std::string> damage_;  // to the archive as a whole, the seals' first
  std::vector<uint8_t> sumBuffer_;

  void Problem(const std::string& text) { listing.problems.push_back(text); }
  // The first volume's file name, for a line that names another volume.
  std::string ArchiveName() const {
    const std::string& path = listing.volumes.front().path;
    const size_t slash = path.find_last_of(archsys::NamesFollowWindowsRules() ? "/\\" : "/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }
  void Damage(const std::string& text) { damage_.push_back(text); }

  // The volume against its seal: the seal read (v.seal and v.sealFacts
  // set), then, in a sealed archive, whether it is the volume expected,
  // whole, and holds the bytes sealed.  A volume is as long as sealed, but
  // for the zeros (fewer than 8) a signing tool puts before the certificate
  // table it appends (the archive is read up to the table): the walk, which
  // goes on to the end of the file, names them.  The module takes the same
  // rule (SealPaddingOk).
  void CheckSeal(VolumeFile& f, VolumeInfo& v, int index) {
    uint8_t block[kSealBlockSize] = {};
    const size_t n = f.ReadAt(v.firstBlock, block, sizeof block);
    v.seal = DecodeSeal(block, uint32_t(n), &v.sealFacts);
    if (index == 0) {
      if (v.seal == SEAL_ABSENT) return;
      listing.sealed = true;
      if (v.seal == SEAL_GOOD) sealVolumes_ = v.sealFacts.volumes;
    }
    // A first seal that is broken is the archive's damage: the volumes
    // after it have nothing to be compared with.
    if (!listing.sealed || (index > 0 && listing.volumes.front().seal != SEAL_GOOD)) return;
    const std::string& path = v.path;
    auto damaged = [&](const std::string& why) { Damage(path + " is damaged (" + why + "): download it again"); };
    if (v.seal == SEAL_ABSENT) return damaged("it has no seal, as every volume of " + ArchiveName() + " has");
    if (v.seal == SEAL_BROKEN) return damaged("its seal is broken");
    const SealFacts& s = v.sealFacts;
    if (index > 0) {
      const SealFacts& first = listing.volumes.front().sealFacts;
      if (s.archiveId != first.archiveId || s.volumes != first.volumes)
        return damaged("it is not a volume of " + ArchiveName() + ", but of another archive");
    }
    if (s.volume != index)
      return damaged("it is volume " + std::to_string(s.volume + 1) + " of " + std::to_string(s.volumes) +
                     ", in the place of volume " + std::to_string(index + 1));
    const int64_t sealedEnd = v.archiveStart + int64_t(s.length);
    if (s.length > uint64_t(INT64_MAX) - uint64_t(v.archiveStart) || f.size() < sealedEnd)
      return damaged("cut short: " + Grouped(uint64_t(f.size())) + " of " +
                     Grouped(uint64_t(v.archiveStart) + s.length) + " bytes");
    // One pass over the volume in large reads, and what follows it.
    SealSum sum;
    SealSumStart(sum, uint64_t(v.firstBlock - v.archiveStart));
    sumBuffer_.resize(1 << 20);
    for (int64_t at = v.archiveStart; at < sealedEnd;) {
      const size_t want = size_t(std::min<int64_t>(sealedEnd - at, int64_t(sumBuffer_.size())));
      const size_t got = f.ReadAt(at, sumBuffer_.data(), want);
      SealSumUpdate(sum, sumBuffer_.data(), uint32_t(got));
      if (got < want) return damaged("it cannot be read to its end");
      at += int64_t(got);
    }
    if (SealSumValue(sum) != s.sum) return damaged("its bytes are not those sealed");
    uint8_t tail[8] = {};
    const int64_t after = f.size() - sealedEnd;
    const size_t tailRead = after < 8 ? f.ReadAt(sealedEnd, tail, size_t(after)) : 0;
    if (!SealPaddingOk(tail, uint64_t(after)) || tailRead != size_t(after < 8 ? after : 0))
      return damaged(Grouped(uint64_t(after)) + " bytes follow its sealed end");
  }

  bool ReadVolume(VolumeFile& f, const std::string& path) {
    const int volumeIndex = int(listing.volumes.size());
    VolumeInfo v;
    v.path = path;
    v.fileSize = f.size();
    int64_t marker = FindMarker(f);
    if (marker < 0) {
      Problem(path + ": no archive found (not a Kel archive, or damaged)");
      if (listing.sealed) Damage(path + " is damaged (it holds no archive): download it again");
      return false;
    }
    v.archiveStart = marker;
    uint8_t main[kMainHeaderSize];
    const int64_t mainStart = marker + kMarkerSize;
    if (f.ReadAt(mainStart, main, sizeof main) < sizeof main) {
      Problem(path + ": archive header cut short");
      if (listing.sealed) Damage(path + " is damaged (cut short in its header): download it again");
      return false;
    }
    v.mainFlags = Get16(main + MainField::flags);
    v.mainHeaderOk = HeaderCheckMatches(HeaderCrcStart(main, sizeof main), Get16(main + MainField::check));
    if (!v.mainHeaderOk) Problem(path + ": archive header broken (at " + Hex(mainStart) + ")");
    v.firstBlock = mainStart + Get16(main + MainField::headerSize);
    CheckSeal(f, v, volumeIndex);
    if (volumeIndex == 0) {
      listing.solid = v.mainFlags & MAIN_SOLID;
      if (v.mainFlags & MAIN_HAS_COMMENT) ReadComment(f, path, mainStart + kMainHeaderSize);
    }
    listing.volumes.push_back(v);
    // Found only with its main header: the commands take the first volume
    // of every listing that was found.
    if (volumeIndex == 0) listing.found = true;
    Walk(f, volumeIndex);
    return true;
  }

  void ReadComment(VolumeFile& f, const std::string& path, int64_t at) {
    ArchiveComment& c = listing.comment;
    uint8_t h[kCommentHeaderSize] = {};
    const CommentStep step = DecodeCommentHeader(h, uint32_t(f.ReadAt(at, h, sizeof h)));
    if (!step.present) {
      Problem(path + ": the archive announces a comment that is not there");
      return;
    }
    c.present = true;
    c.method = h[CommentField::method];
    c.unpackVersion = h[CommentField::unpackVersion];
    c.headerOk = step.checkOk;
    if (!c.headerOk) {
      Problem(path + ": archive comment header broken");
      return;
    }
    if (!step.methodKnown) {
      c.textOk = false;
      Problem(path + ": archive comment packed by a method this version does not know");
      return;
    }
    c.storedSize = step.dataSize;
    std::vector<uint8_t> data(c.storedSize);
    if (f.ReadAt(at + kCommentHeaderSize, data.data(), data.size()) < data.size()) {
      c.textOk = false;
      Problem(path + ": archive comment cut short");
      return;
    }
    std::string text;
    if (c.method == '0') {
      text.assign(data.begin(), data.end());
    } else {
      auto decoder = std::make_unique<Decoder20>();
      std::vector<uint8_t> window(kWindowSize);
      MemoryInput in{data.data(), data.size(), 0, &text};
      int32_t left = Get16(h + CommentField::unpackedSize);
      DecoderIo io{&in, ReadMemory, WriteMemory, &left};
      RunDecoder20(*decoder, window.data(), 0, io);
    }
    uint16_t crc = uint16_t(~CRC32Update(0xFFFFFFFFu, text.data(), text.size()));
    if (crc != Get16(h + CommentField::textCrc)) {
      c.textOk = false;
      Problem(path + ": archive comment broken (CRC)");
      return;
    }
    c.text = text;
  }

  // Whether the header check of a block of a kind other than a file's
  // holds over the bytes it covers (CheckedHeaderSize).
  static bool BlockCheckOk(VolumeFile& f, int64_t pos, uint8_t kind, uint16_t headerSize) {
    std::vector<uint8_t> header(CheckedHeaderSize(kind, headerSize));
    if (header.size() > headerSize || f.ReadAt(pos, header.data(), header.size()) < header.size()) return false;
    return HeaderCheckMatches(HeaderCrcStart(header.data(), uint32_t(header.size())), Get16(header.data()));
  }

  void Walk(VolumeFile& f, int volumeIndex) {
    VolumeInfo& v = listing.volumes[volumeIndex];
    const std::string& path = v.path;
    int64_t pos = v.firstBlock;
    while (pos < f.size()) {
      uint8_t h[kFileHeaderSize] = {};
      size_t n = f.ReadAt(pos, h, sizeof h);
      // A signing tool aligns the certificate table to 8 bytes with zeros
      // after an archive that does not end on such a boundary.
      if (f.isSigned() && n < 8 && std::all_of(h, h + n, [](uint8_t b) { return b == 0; })) break;
      if (n < 7) {
        Problem(path + ": " + std::to_string(f.size() - pos) + " stray bytes at the end (at " + Hex(pos) + ")");
        break;
      }
      const BlockStep step = DecodeBlock(h, uint32_t(n), uint64_t(pos));
      if (step.problem == BLOCK_BAD_SIZE) {
        Problem(path + ": damaged block at " + Hex(pos) + " (header size " + std::to_string(step.headerSize) +
                "); the rest of this volume cannot be read");
        break;
      }
      if (step.problem == BLOCK_CUT_SHORT) {
        Problem(path + ": block at " + Hex(pos) + " cut short");
        break;
      }
      const uint8_t kind = step.kind;
      const int64_t next = int64_t(step.next);
      if (kind == KIND_FILE) {
        if (!FilePart(f, volumeIndex, pos, h, n, next)) break;
      } else if (!BlockCheckOk(f, pos, kind, step.headerSize)) {
        // A file header whose kind byte was damaged must not pass for a
        // block to step over: every block's check is tested.
        Problem(path + ": damaged block at " + Hex(pos) + " (kind " + Hex(kind) + ", its header check fails)");
      }
      if (next > f.size()) {
        if (kind != KIND_FILE) Problem(path + ": unexpected end of archive in the block at " + Hex(pos));
        pos = f.size();
        break;
      }
      pos = next;
    }
    v.walkEnd = pos;
  }

  // Reads one file block; false when the walk cannot go on.
  bool FilePart(VolumeFile& f, int volumeIndex, int64_t pos, const uint8_t* h, size_t n, int64_t next) {
    const std::string& path = listing.volumes[volumeIndex].path;
    const uint16_t nameSize = Get16(h + FileField::nameSize);
    std::string name(nameSize, '\0');
    size_t got = f.ReadAt(pos + kFileHeaderSize, name.data(), nameSize);
    uint32_t crc = CRC32Update(HeaderCrcStart(h, kFileHeaderSize), name.data(), got);
    name.resize(got);
    // The Windows module keeps at most 259 name bytes, the Linux module as
    // many as a path holds (a name made on Unix is UTF-8); both take '/'
    // for '\'.
    const uint8_t host = h[FileField::hostSystem];
    const size_t kept = host >= 3 ? 4095 : 259;
    if (name.size() > kept) name.resize(kept);
    for (char& c : name)
      if (c == '/') c = '\\';
    EntryPart part;
    part.volume = volumeIndex;
    part.blockStart = pos;
    part.packedSize = Get32(h + FileField::packedSize);
    part.dataStart = next - part.packedSize;
    part.flags = Get16(h + FileField::flags);
    part.dataCrc = Get32(h + FileField::dataCrc);
    part.headerOk = FileHeaderGood(h, uint32_t(n), crc, uint32_t(got));
    if (!part.headerOk) Problem(path + ": header of \"" + Shown(name, host) + "\" broken (at " + Hex(pos) + ")");
    if (next > f.size())
      Problem(path + ": unexpected end of archive in \"" + Shown(name, host) + "\" (its data runs past the end of the file)");

    if (part.flags & FILE_FROM_PREVIOUS) {
      if (pending_ >= 0 && listing.entries[pending_].name == name) {
        ArchiveEntry& e = listing.entries[pending_];
        e.parts.push_back(part);
        e.packedSize += part.packedSize;
        e.dataCrc = part.dataCrc;
        e.flags = uint16_t((e.flags & ~FILE_TO_NEXT) | (part.flags & FILE_TO_NEXT));
        pending_ = (part.flags & FILE_TO_NEXT) ? pending_ : -1;
        return true;
      }
      if (pending_ >= 0) {
        Problem(path + ": \"" + Shown(listing.entries[pending_]) + "\" continues with a part named \"" +
                Shown(name, host) + "\"");
      } else {
        Problem(path + ": \"" + Shown(name, host) + "\" continues an entry whose first part is not in this archive");
      }
    } else if (pending_ >= 0) {
      Problem(path + ": the continued part of \"" + Shown(listing.entries[pending_]) + "\" is missing");
    }
    if (pending_ >= 0) listing.entries[pending_].complete = false;
    pending_ = -1;

    ArchiveEntry e;
    e.name = name;
    e.flags = part.flags;
    e.unpackedSize = Get32(h + FileField::unpackedSize);
    e.packedSize = part.packedSize;
    e.dataCrc = part.dataCrc;
    e.dosTime = Get32(h + FileField::dosDateTime);
    e.attributes = Get32(h + FileField::attributes);
    e.hostSystem = h[FileField::hostSystem];
    e.unpackVersion = h[FileField::unpackVersion];
    e.method = h[FileField::method];
    e.parts.push_back(part);
    if (part.flags & FILE_FROM_PREVIOUS) e.complete = false;
    listing.entries.push_back(e);
    if (part.flags & FILE_TO_NEXT) pending_ = int(listing.entries.size() - 1);
    return true;
  }
};

}  // namespace

ArchiveListing ReadArchive(const std::string& firstVolume) {
  Reader r;
  r.Run(firstVolume);
  return std::move(r.listing);
}

ArchiveListing ReadArchiveFiles(const std::vector<std::string>& volumeFiles) {
  Reader r;
  r.files = volumeFiles;
  if (!volumeFiles.empty()) r.Run(volumeFiles.front());
  return std::move(r.listing);
}

// ---------------------------------------------------------------- testing

struct ArchiveTester::Impl {
  const ArchiveListing& listing;
  TestOptions options;
  // Made when the first packed entry needs them.
  std::unique_ptr<Decoder20> decoder;
  std::vector<uint8_t> window;
  Cipher20 cipher{};
  bool decoderUsable = false;  // a solid entry may continue from it

  // The entry being read.
  const ArchiveEntry* entry = nullptr;
  size_t partIndex = 0;
  uint32_t partLeft = 0;
  int64_t partPos = 0;
  uint32_t partCrc = 0;
  std::unique_ptr<VolumeFile> file;
  int fileVolume = -1;
  bool readFailed = false;
  std::string readProblem;
  uint32_t unpackedCrc = 0;
  int64_t unpackedDone = 0;

  Impl(const ArchiveListing& l, TestOptions o) : listing(l), options(std::move(o)) {}

  void StartPart(size_t i) {
    partIndex = i;
    const EntryPart& p = entry->parts[i];
    partLeft = p.packedSize;
    partPos = p.dataStart;
    partCrc = 0xFFFFFFFFu;
    if (fileVolume != p.volume) {
      file = std::make_unique<VolumeFile>(listing.volumes[p.volume].path);
      fileVolume = p.volume;
    }
  }

  // Ends the current part: the packed-data check of a part that continues.
  void EndPart() {
    const EntryPart& p = entry->parts[partIndex];
    if ((p.flags & FILE_TO_NEXT) && entry->unpackVersion >= 20 && p.dataCrc != 0xFFFFFFFFu &&
        ~partCrc != p.dataCrc && readProblem.empty())
      readProblem = "packed data CRC failed in the part in " + listing.volumes[p.volume].path;
  }

  // Packed bytes joined across the parts, decrypted in whole 16-byte blocks.
  uint32_t ReadPacked(uint8_t* buffer, uint32_t count) {
    uint32_t total = 0;
    if (options.stop && !readFailed && options.stop()) {
      readFailed = true;
      if (readProblem.empty()) readProblem = "stopped";
      return 0;
    }
    if (options.packedStream) total = options.packedStream(buffer, count);
    while (!options.packedStream && total < count && !readFailed) {
      if (partLeft == 0) {
        if (partIndex + 1 >= entry->parts.size()) break;
        EndPart();
        StartPart(partIndex + 1);
        continue;
      }
      uint32_t chunk = std::min(count - total, partLeft);
      size_t n = file->ReadAt(partPos, buffer + total, chunk);
      if (entry->parts[partIndex].flags & FILE_TO_NEXT) partCrc = CRC32Update(partCrc, buffer + total, n);
      partPos += int64_t(n);
      partLeft -= uint32_t(n);
      total += uint32_t(n);
      if (n < chunk) {
        readFailed = true;
        if (readProblem.empty()) readProblem = "unexpected end of archive in " + listing.volumes[fileVolume].path;
      }
    }
    if (entry->isEncrypted())
      for (uint32_t off = 0; off < total; off += 16) DecryptBlock(cipher, buffer + off);
    return total;
  }

  void Output(const uint8_t* data, uint32_t count) {
    unpackedCrc = CRC32Update(unpackedCrc, data, count);
    unpackedDone += count;
    if (options.output) options.output(*entry, data, count);
    if (options.progress) options.progress(count);
  }

  static uint32_t ReadThunk(void* self, uint8_t* buffer, uint32_t count) {
    return static_cast<Impl*>(self)->ReadPacked(buffer, count);
  }
  static uint32_t WriteThunk(void* self, const uint8_t* buffer, uint32_t count) {
    static_cast<Impl*>(self)->Output(buffer, count);
    return count;
  }

  EntryResult Test(size_t index) {
    const ArchiveEntry& e = listing.entries[index];
    entry = &e;
    EntryResult r;
    const std::string shown = Shown(e);
    auto fail = [&](const std::string& why) {
      r.ok = false;
      r.problem = shown + ": " + why;
      return r;
    };
    if (e.isDirectory()) return e.headerOk() ? r : fail("header broken");
    if (!e.complete && (e.parts.front().flags & FILE_FROM_PREVIOUS))
      return fail("first part is not in this archive");
    const bool packed = e.method != '0';
    if (e.unpackVersion < 13 || e.unpackVersion > 20) return fail("unknown method (version " + std::to_string(e.unpackVersion) + ")");
    if (packed && e.unpackVersion <= 15) return fail("packed with an old method this system does not have");
    if (e.isEncrypted()) {
      if (options.password.empty()) return fail("encrypted, and no password was given");
      SetCipherKey(cipher, options.password.c_str());
    }
    readFailed = false;
    readProblem.clear();
    unpackedCrc = 0xFFFFFFFFu;
    unpackedDone = 0;
    // The volume stays open from one entry to the next (StartPart opens
    // another when a part lies elsewhere): reopening it for every entry
    // cost an open, two stats and a read of its head per small file.
    if (!options.packedStream) StartPart(0);
    if (!packed) {
      std::vector<uint8_t> buf(32768);
      uint64_t left = e.unpackedSize;
      for (;;) {
        uint32_t n = ReadPacked(buf.data(), uint32_t(buf.size()));
        if (n == 0) break;
        uint32_t use = uint32_t(std::min<uint64_t>(n, left));
        Output(buf.data(), use);
        left -= use;
      }
    } else {
      // A solid entry continues the state of the entry before it; after a
      // failed one that state is wrong, and the CRC says so.
      const int solid = e.isSolid() && decoderUsable;
      int32_t left = int32_t(e.unpackedSize);
      if (!decoder) {
        decoder = std::make_unique<Decoder20>();
        window.assign(kWindowSize, 0);
      }
      DecoderIo io{this, ReadThunk, WriteThunk, &left};
      RunDecoder20(*decoder, window.data(), solid, io);
      decoderUsable = true;
      // What a stream holds after the coded data, to the entry's end.
      if (options.packedStream) {
        uint8_t rest[4096];
        while (options.packedStream(rest, sizeof rest) > 0) {
        }
      }
    }
    const bool crcOk = ~unpackedCrc == e.dataCrc && uint64_t(unpackedDone) == e.unpackedSize;
    if (!e.complete) return fail("a continued part is missing (" + (readProblem.empty() ? std::string("missing volume") : readProblem) + ")");
    if (!readProblem.empty() && !crcOk) return fail(readProblem);
    if (!crcOk) {
      if (e.isEncrypted()) return fail("CRC failed in the encrypted file (wrong password?)");
      return fail("CRC failed");
    }
    if (!readProblem.empty()) return fail(readProblem);
    if (!e.headerOk()) return fail("header broken (the data itself is good)");
    return r;
  }
};

ArchiveTester::ArchiveTester(const ArchiveListing& listing, TestOptions options)
    : impl_(std::make_unique<Impl>(listing, std::move(options))) {
  BuildCRCTable();
}
ArchiveTester::~ArchiveTester() = default;
EntryResult ArchiveTester::TestEntry(size_t index) { return impl_->Test(index); }

}  // namespace kelpak
