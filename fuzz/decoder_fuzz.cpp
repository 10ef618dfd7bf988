// Fuzz target: the method 2.0 decoder alone, over raw packed streams on
// memory, one entry or a solid chain of up to four.  When the plain
// reference decoder of the tests is built in (KEL_FUZZ_REFERENCE), both
// decode the same chain and must produce the same bytes, in the same
// count, entry by entry.
//
// Input: [0] bits 0-1: entries - 1; bit 2+i: entry i+1 continues the chain
// solidly.  Per entry: a 3-byte little-endian unpacked size (at most
// 2 MiB is used), a 2-byte packed length, the packed bytes (the last entry
// takes the rest of the input).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/decode/decoder20_state.h"
#ifdef KEL_FUZZ_REFERENCE
#include "tests/decoder/reference_decoder.h"
#endif

namespace {

struct MemoryIo {
  const uint8_t* packed = nullptr;
  size_t left = 0;
  std::vector<uint8_t> output;
  int32_t unpackedLeft = 0;
};

uint32_t ReadPacked(void* context, uint8_t* buffer, uint32_t count) {
  auto* io = static_cast<MemoryIo*>(context);
  size_t n = count < io->left ? count : io->left;
  memcpy(buffer, io->packed, n);
  io->packed += n;
  io->left -= n;
  return uint32_t(n);
}

uint32_t WriteUnpacked(void* context, const uint8_t* buffer, uint32_t count) {
  auto* io = static_cast<MemoryIo*>(context);
  io->output.insert(io->output.end(), buffer, buffer + count);
  return count;
}

struct Entry {
  const uint8_t* packed;
  size_t size;
  int32_t unpacked;
  int solid;
};

// Zeroed like the module's process-wide decoder at start-up.
struct Decoders {
  Decoder20 fast{};
  std::vector<uint8_t> fastWindow = std::vector<uint8_t>(kWindowSize);
#ifdef KEL_FUZZ_REFERENCE
  reference::State slow{};
  std::vector<uint8_t> slowWindow = std::vector<uint8_t>(kWindowSize);
#endif
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int count = (data[0] & 3) + 1;
  std::vector<Entry> entries;
  size_t pos = 1;
  int32_t total = 0;
  for (int i = 0; i < count && pos + 5 <= size; i++) {
    int32_t unpacked = int32_t((data[pos] | data[pos + 1] << 8 | data[pos + 2] << 16) & 0x1FFFFF);
    size_t length = size_t(data[pos + 3] | data[pos + 4] << 8);
    pos += 5;
    if (i == count - 1 || length > size - pos) length = size - pos;
    // The chain decodes at most 3 MiB in all, so one run stays short.
    if (unpacked > (3 << 20) - total) unpacked = (3 << 20) - total;
    total += unpacked;
    entries.push_back({data + pos, length, unpacked, i > 0 && ((data[0] >> (2 + i)) & 1)});
    pos += length;
  }
  static Decoders* d = new Decoders;
  memset(&d->fast, 0, sizeof d->fast);
#ifdef KEL_FUZZ_REFERENCE
  memset(&d->slow, 0, sizeof d->slow);
#endif
  for (const Entry& e : entries) {
    MemoryIo fastIo;
    fastIo.packed = e.packed;
    fastIo.left = e.size;
    fastIo.unpackedLeft = e.unpacked;
    DecoderIo io = {&fastIo, ReadPacked, WriteUnpacked, &fastIo.unpackedLeft};
    RunDecoder20(d->fast, d->fastWindow.data(), e.solid, io);
    if (fastIo.output.size() > size_t(e.unpacked) + 300) {
      fprintf(stderr, "decoder wrote %zu bytes for an entry of %d\n", fastIo.output.size(), e.unpacked);
      abort();
    }
#ifdef KEL_FUZZ_REFERENCE
    MemoryIo slowIo;
    slowIo.packed = e.packed;
    slowIo.left = e.size;
    slowIo.unpackedLeft = e.unpacked;
    DecoderIo rio = {&slowIo, ReadPacked, WriteUnpacked, &slowIo.unpackedLeft};
    reference::Run(d->slow, d->slowWindow.data(), e.solid, rio);
    if (fastIo.output != slowIo.output || fastIo.unpackedLeft != slowIo.unpackedLeft || fastIo.left != slowIo.left) {
      size_t first = 0;
      while (first < fastIo.output.size() && first < slowIo.output.size() && fastIo.output[first] == slowIo.output[first])
        first++;
      fprintf(stderr, "decoder and reference differ: %zu and %zu bytes, first difference at %zu, left %d and %d\n",
              fastIo.output.size(), slowIo.output.size(), first, fastIo.unpackedLeft, slowIo.unpackedLeft);
      abort();
    }
#endif
  }
  return 0;
}
