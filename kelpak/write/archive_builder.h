// Writing whole archives: one or more volumes, entries stored or packed by
// the method 2.0 encoder, optionally encrypted and solid, with the comment
// stored or packed, an optional module before the first volume's marker,
// and the blocks of an existing archive carried over when adding to it.
//
// Volumes.  The extractor moves on to the next volume only while the entry
// it reads continues there, so every volume but the last must end inside
// the data of an entry.  The builder therefore never writes an entry's last
// packed byte at once: it holds it back, with the headers of the entries
// without data that follow, until it knows whether the next entry's header
// still fits.  If it does not, the held entry is split and its last byte
// opens the next volume.  Splits may fall anywhere in the data, also inside
// a 16-byte cipher block; a part that continues carries the CRC of its own
// packed bytes.
//
// Seals.  Every volume holds a seal (lib/format/seal.h) right after its
// main header and comment: written with zeros where it stands, and filled
// in by Finish() once the last volume is closed, from the volumes read back
// as they stand on disk (each one's length and sum, the archive's id, its
// entries and their unpacked bytes), before the read-back check, so that
// the check reads the archive as it is put in place.  The seal counts in
// the volume size; the module before the first volume's marker is not in
// its sum.
//
// Nothing is visible before Finish(): volumes are written to temporary
// files beside their final names and renamed at the end; a failed or
// abandoned build removes them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelpak {

// Volumes and single archives must stay below 2 GiB: the extractor compares
// file positions as signed 32-bit values.
constexpr uint64_t kMaxVolumeSize = 0x7FFFFFFF;
// Packed entries must be smaller than 2 GiB unpacked (the decoder counts the
// bytes still expected as a signed 32-bit value); larger files are stored.
constexpr uint64_t kMaxPackedEntry = 0x7FFFFFFF;

struct BuilderOptions {
  std::string firstVolume;       // host path of the first volume
  std::vector<uint8_t> prefix;   // module bytes before the marker (self-extractor)
  uint64_t volumeSize = 0;       // 0: one volume
  bool solid = false;
  int level = 3;                 // 0 store, 1..5
  int audio = -1;                // -1 automatic, 0 off, 1 on
  std::string password;          // code page 1252 bytes; empty: no encryption
  std::optional<std::string> comment;  // code page 437 text
  bool executable = false;       // give the volumes execute permission
  // The volumes' permission bits as they are to be (those of the archive
  // being added to); unset: 0666, or 0777 when executable, less the umask.
  std::optional<uint32_t> mode;
  // Carried over from an existing archive: its comment block as stored
  // (used when no new comment is given) and its solid flag.
  std::vector<uint8_t> keptCommentBlock;
  bool keepSolid = false;
  // A Windows installer of one volume ends on a multiple of 8 bytes, with a
  // sub-block of 8 to 15 bytes that the extractor steps over: a signing tool
  // then appends its certificate table right after the archive, with no
  // alignment bytes between them that the extractor would read as a block.
  bool alignEnd = false;
  // Read the whole archive back before it is put in place: every entry
  // decoded and its CRC checked, as the extractor will.  A failure leaves no
  // archive behind and Finish() says which entry did not read back.
  bool verify = false;
  // A file that exists at the name of a volume after the first is replaced
  // only when this is set; else the archive fails before it replaces
  // anything.
  bool replaceVolumes = false;
  // Threads that pack side by side; the archive is the same for any number.
  // With more than one, the read-back check decodes the entries on a thread
  // of its own while they are written, and then compares the volumes with
  // what it decoded.
  int threads = 1;
  // Fault injection for tests: sees, and may change, every packed byte on
  // its way into a volume, with the index of its entry among those added
  // and its offset in the entry's packed data.
  std::function<void(size_t entry, uint64_t offset, uint8_t& byte)> alterPacked;
  // The same for every byte as it is first written to a volume file, by
  // volume index and offset, after the check of an archive being written
  // has seen it: what a faulty disk or writer would do.
  std::function<void(size_t volume, int64_t offset, uint8_t& byte)> alterWritten;
};

struct EntryPlan {
  std::string name;   // code page 437, '\' separators
  std::string shown;  // for messages
  bool isDirectory = false;
  uint64_t size = 0;  // unpacked size
  uint32_t dosTime = 0;
  uint32_t attributes = 0;
  uint8_t hostSystem = 0;  // MS-DOS; 3 (Unix) carries the permission bits in the upper 16 bits
};

// Where an entry's bytes come from.
class EntrySource {
 public:
  virtual ~EntrySource() = default;
  // Bytes read into buffer, 0 at the end, -1 on a read error (error() says why).
  virtual long Read(uint8_t* buffer, size_t size) = 0;
  // Back to the first byte; false when that is not possible.
  virtual bool Rewind() = 0;
  virtual std::string error() const = 0;
};

// What became of one entry.
struct EntryStats {
  uint64_t packedSize = 0;
  char method = '0';
  bool solid = false;
  int firstVolume = 0;
  int lastVolume = 0;
};

class ArchiveBuilder {
 public:
  explicit ArchiveBuilder(BuilderOptions options);
  ~ArchiveBuilder();  // removes every temporary volume unless Finish() succeeded
  ArchiveBuilder(const ArchiveBuilder&) = delete;
  ArchiveBuilder& operator=(const ArchiveBuilder&) = delete;

  // Creates the first volume: module, marker, main header, comment, seal.
  bool Begin();
  // Copies bytes [from, to) of an existing archive file as they stand (the
  // blocks of the entries kept when adding to it).  Only before the first
  // AddEntry, and only for archives of one volume.  The range must not hold
  // the old archive's seal: each volume has one, the builder's own.
  bool CopyBlocks(const std::string& path, int64_t from, int64_t to);
  // The entries in the blocks copied, for the seals: how many, their
  // unpacked bytes, and whether one of them is encrypted.
  void CountKeptEntries(uint64_t entries, uint64_t unpacked, bool encrypted);

  enum class Result { Ok, SourceFailed, Failed };
  // Adds one entry.  SourceFailed: the source could not be read; nothing of
  // the entry stays in the archive and the build goes on.  Failed: the
  // archive cannot be written; error() says why.
  Result AddEntry(const EntryPlan& plan, EntrySource* source);
  // Writes what is held back, seals every volume, reads the archive back
  // when verify is set, and renames the volumes into place.
  bool Finish();

  const std::string& error() const;
  // The last entry written.  With several threads an entry is written some
  // time after AddEntry() took it (at the latest by Finish()).
  const EntryStats& lastStats() const;
  // Whether the source of the last AddEntry() that returned Ok had more
  // bytes than its plan.size (it grew while it was read): the entry holds
  // the first plan.size bytes, which the archive's header announces.
  bool lastSourceGrew() const;
  // Packed bytes of all entries written so far.
  uint64_t packedTotal() const;
  // Final paths of the volumes written so far.
  std::vector<std::string> volumePaths() const;
  // Called with the number of source bytes consumed since the last call.
  void SetProgress(std::function<void(uint64_t)> progress);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Interrupted (SIGINT, SIGTERM, SIGHUP), the program removes the temporary
// volumes of every builder before it ends: nothing half written stays.
void RemoveTemporaryVolumesOnSignals();

}  // namespace kelpak
