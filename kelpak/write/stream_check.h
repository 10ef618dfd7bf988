// The read-back check of an archive while it is written: the packed bytes
// of each entry, as they go to the volume, are decoded on a thread of its
// own by the same tester that checks an archive on disk, so that with
// several packing threads the check takes no time after the last entry.
//
// The builder tells it where each entry with data begins and ends and
// passes every packed byte between; an entry that leaves the archive again
// (its source failed, or it is stored after all) is dropped.  At the end
// the results say, per entry, whether it decoded to its CRC and which
// packed bytes it was decoded from (their number and CRC), so that the
// builder can compare them with what the volumes hold.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelpak {

class StreamCheck {
 public:
  struct Entry {
    std::string name;   // as stored
    std::string shown;  // for messages
    uint16_t flags = 0;  // the header's flags (solid, encrypted)
    uint8_t method = '0';
    uint8_t unpackVersion = 0;
    uint8_t hostSystem = 0;
    uint32_t size = 0;  // unpacked
  };
  struct Result {
    Entry entry;
    uint32_t crc = 0;  // of the unpacked bytes, as the builder gave it
    bool ok = false;
    std::string problem;
    uint64_t packedSize = 0;  // packed bytes decoded
    uint32_t packedCrc = 0;   // their CRC-32
  };

  explicit StreamCheck(const std::string& password);
  ~StreamCheck();
  StreamCheck(const StreamCheck&) = delete;
  StreamCheck& operator=(const StreamCheck&) = delete;

  void Begin(const Entry& entry);
  void Bytes(const uint8_t* data, size_t size);
  void End(uint32_t crc);
  // The entry begun last leaves the archive, ended or not.
  void Drop();
  // Waits for the thread; the entries not dropped, in archive order.
  std::vector<Result> Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelpak
