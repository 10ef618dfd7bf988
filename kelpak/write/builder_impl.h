// The archive builder's state, shared by the files that each do one of its
// jobs: archive_builder.cpp (the interface, the state's set-up and
// tear-down, the finish), builder_volumes.cpp (volume files, and entries
// split across them), builder_entries.cpp (entries through the encoder and
// the cipher, in archive order) and builder_read_back.cpp (the read-back
// check).  Only those files include it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelpak/encode/encoder20.h"
#include "kelpak/read/archive_reader.h"
#include "kelpak/write/archive_builder.h"
#include "kelpak/write/stream_check.h"
#include "lib/crypt/cipher20.h"

namespace kelpak {

struct ArchiveBuilder::Impl {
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

  struct VolumeFileOut {
    std::string finalPath;
    std::string tempPath;
    int64_t archiveStart = 0;  // where the marker stands (the module before it)
    int64_t sealAt = 0;        // where the seal stands, rewritten by Seal()
  };

  // What an entry that leaves the archive takes back (see Restore).
  struct Snapshot {
    size_t volumeCount;
    int64_t pos;
    std::optional<HeldTail> held;
    std::vector<std::vector<uint8_t>> queue;
    size_t queueBytes;
    size_t checkBegun;
  };

  // An entry waiting in archive order to be written (see Drain).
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

  struct AddedName {
    std::string name, shown;
  };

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
  std::vector<AddedName> added;  // for the read-back check, in archive order
  // What the seals say of the entries: those added and those carried over
  // from another archive (CountKeptEntries).
  uint64_t sealEntries = 0;
  uint64_t sealUnpacked = 0;
  bool sealEncrypted = false;

  // Entries in archive order (builder_entries.cpp).
  std::deque<std::unique_ptr<Pending>> pending;
  std::deque<Pending*> awaiting;  // given to the encoder, not done yet
  uint64_t packedTotal = 0;

  // archive_builder.cpp: set-up and tear-down, the failures, the finish.
  explicit Impl(BuilderOptions options);
  ~Impl();
  bool Fail(const std::string& why);
  bool WriteFailed(const std::string& path);
  int current() const { return int(volumes.size()) - 1; }
  bool Finish();
  // An entry that stays in the archive: for the read-back and the seals.
  void Keep(const EntryPlan& plan);

  // builder_volumes.cpp: volume files, headers in them, the split of an
  // entry across them, and the seals.
  bool OpenVolume();
  bool Write(const uint8_t* data, size_t size);
  bool Patch(const Part& p);
  bool CloseVolume();
  bool NextVolume();
  bool TooSmall(const std::string& what, size_t need);
  static void SetPartFields(Part& p, bool toNext, uint32_t dataCrc);
  static Part ContinuedPart(const Part& p);
  bool WriteHeader(Part& p);
  bool Resolve(const std::vector<uint8_t>* nextHeader, const std::string& nextName);
  bool Emit(const uint8_t* data, size_t size);
  bool WriteAlignment();
  bool Seal();

  // builder_entries.cpp: entries through the encoder and the cipher.
  void Stream(const uint8_t* data, size_t size);
  void Packed(const uint8_t* data, size_t size);
  void FlushCipherPadding();
  Snapshot Take() const;
  bool Restore(const Snapshot& s, bool entryFinished);
  Encoder20& Encoder();
  void FromEncoder(const uint8_t* d, size_t n);
  Result Add(const EntryPlan& plan, EntrySource* source);
  bool Abandon(Pending* e);
  bool Drain(bool wait);
  bool BeginPart(const EntryPlan& plan, bool pack, bool solid);
  bool EndPart(const EntryPlan& plan, uint32_t crc, bool pack, bool solid);
  static bool HasMore(EntrySource* source);
  Result WriteStored(const EntryPlan& plan, EntrySource* source, bool countProgress);

  // builder_read_back.cpp: the read-back check.
  bool ReadBack(ArchiveListing& listing);
  bool Verify();
  bool VerifyStreamed();
  static uint32_t PackedCrc(const ArchiveListing& listing, const ArchiveEntry& e);
};

}  // namespace kelpak
