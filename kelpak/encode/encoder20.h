// Method 2.0 encoder: turns bytes into packed streams that the method 2.0
// decoder reads back exactly.
//
// One Encoder20 serves a whole archive: entries are fed one after the other
// with BeginEntry / Write / EndEntry, and packed bytes leave through the sink
// as they are produced.  A solid entry continues the window, the distance
// ring, the last match, the code tables with their saved lengths and the
// audio predictor exactly as the decoder continues them.
//
// Stream layout per entry:
//   - a non-solid entry opens with a table header;
//   - a solid entry opens directly with symbols decoded by the tables the
//     previous entry left; when it wants new tables, its first symbol is the
//     table switch (269 in LZ mode, 256 in audio mode), which every table this
//     encoder sends keeps a code for;
//   - blocks follow; where the statistics change, a table switch and a
//     header bring new tables;
//   - the entry ends on a byte boundary after its last symbol, so the
//     decoder's end-of-entry look at the next symbol reads nothing.  When
//     the packed size must be a multiple of some block size (encryption), the
//     encoder pads the entry itself with a harmless symbol and zero bits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct EncoderOptions {
  int level = 3;   // 1 fastest .. 5 best
  int audio = -1;  // -1 decide per block, 0 never, 1 always audio mode
  // The packed size of every entry is made a multiple of this (1 or 16).
  // The padding decodes as one dropped symbol, never as a table switch.
  uint32_t alignment = 1;
  // Threads that parse side by side.  The packed bytes are the same for any
  // number; with one, every call does its work before it returns.
  int threads = 1;
};

// What the encoder chose, summed over all entries (for tests and the
// benchmark).
struct EncoderStats {
  uint64_t literals = 0;
  uint64_t newMatches = 0;
  uint64_t oldMatches[4] = {};  // symbols 257..260
  uint64_t repeatLast = 0;      // symbol 256
  uint64_t shortMatches = 0;    // symbols 261..268
  uint64_t lzBlocks = 0;
  uint64_t audioBlocks[5] = {};  // by channel count 1..4
  uint64_t keptHeaders = 0;      // headers sent as changes against saved lengths
  uint64_t reusedTables = 0;     // blocks coded with the tables already in force
  uint64_t audioBytes = 0;
  uint64_t headerBits = 0;        // bits of all table headers
};

using PackedSink = std::function<void(const uint8_t* data, size_t size)>;

class Encoder20 {
 public:
  Encoder20(const EncoderOptions& options, PackedSink sink);
  ~Encoder20();
  Encoder20(const Encoder20&) = delete;
  Encoder20& operator=(const Encoder20&) = delete;

  // Starts an entry.  solid = continue the previous entry's state; the first
  // entry of the encoder is always taken as non-solid.
  void BeginEntry(bool solid);
  void Write(const uint8_t* data, size_t size);
  // Ends the entry.  With one thread its packed bytes have all gone to the
  // sink when this returns; with more, they follow during later calls (the
  // sink is only ever called from within the calls of this class, on the
  // caller's thread), and Flush() waits for them.
  void EndEntry();
  // Passes on what the threads have finished, without waiting.
  void Poll();
  // Passes on everything given so far, waiting for the threads.
  void Flush();
  // Called (from within the calls of this class) after the last packed byte
  // of each entry has gone to the sink, with the entry's packed size.
  void OnEntryDone(std::function<void(uint64_t packedSize)> done);

  // Packed bytes of the current (or last) entry so far.
  uint64_t PackedSize() const;
  const EncoderStats& Stats() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Packs one buffer as one non-solid entry.
std::vector<uint8_t> Compress20(const uint8_t* data, size_t size, const EncoderOptions& options);
