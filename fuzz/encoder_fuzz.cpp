// Fuzz target: the method 2.0 encoder.  The input's bytes, as one entry or
// a chain of up to four, are packed at every level from 1 to 5 and decoded
// again by the module's decoder; every byte must come back, no more and no
// fewer.  Any difference aborts with the level and the entry.
//
// Input: [0] bits 0-1: entries - 1; bit 2+i: entry i+1 continues the chain
// solidly (else it starts a new one); bits 5-6: audio mode (0 and 3 auto,
// 1 off, 2 on); bit 7: entries padded to 16 bytes as for encryption.
// Then, for every entry but the last, a 2-byte little-endian length and
// that many bytes (cut at the input's end); the last entry takes the rest.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kelpak/encode/encoder20.h"
#include "tests/encoder/roundtrip.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Chain {
  std::vector<Bytes> entries;
  std::vector<bool> solid;
  EncoderOptions options;
};

Chain Parse(const uint8_t* data, size_t size) {
  Chain c;
  if (size == 0) return c;
  const uint8_t flags = data[0];
  const int count = (flags & 3) + 1;
  const int audio = (flags >> 5) & 3;
  c.options.audio = audio == 1 ? 0 : audio == 2 ? 1 : -1;
  c.options.alignment = flags & 0x80 ? 16 : 1;
  size_t at = 1;
  for (int i = 0; i < count; ++i) {
    size_t n = size - at;
    if (i + 1 < count) {
      if (size - at < 2) break;
      n = size_t(data[at]) | size_t(data[at + 1]) << 8;
      at += 2;
      if (n > size - at) n = size - at;
    }
    c.entries.emplace_back(data + at, data + at + n);
    c.solid.push_back(i > 0 && (flags >> (1 + i)) & 1);
    at += n;
  }
  return c;
}

[[noreturn]] void Fail(const char* what, int level, size_t entry, size_t at) {
  fprintf(stderr, "encoder round trip: %s at level %d, entry %zu, byte %zu\n", what, level, entry, at);
  abort();
}

// One encoder per level and options, kept from input to input as the
// archiver keeps one for a whole archive: every input's first entry starts
// it afresh, so a state that survives a fresh start shows up as a failure.
// (Making the encoders anew for every input would spend most of the time
// on their tables.)
std::vector<Bytes>* packedOut = nullptr;

Encoder20& EncoderFor(const EncoderOptions& o) {
  static std::unique_ptr<Encoder20> encoders[5][3][2];
  auto& e = encoders[o.level - 1][o.audio + 1][o.alignment == 16];
  if (!e)
    e = std::make_unique<Encoder20>(o, [](const uint8_t* p, size_t n) {
      packedOut->back().insert(packedOut->back().end(), p, p + n);
    });
  return *e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Chain c = Parse(data, size);
  if (c.entries.empty()) return 0;
  for (int level = 1; level <= 5; ++level) {
    EncoderOptions o = c.options;
    o.level = level;
    std::vector<Bytes> packed;
    packedOut = &packed;
    Encoder20& encoder = EncoderFor(o);
    for (size_t i = 0; i < c.entries.size(); ++i) {
      packed.emplace_back();
      encoder.BeginEntry(i > 0 && c.solid[i]);
      // In two pieces, as a file is read.
      const Bytes& e = c.entries[i];
      size_t half = e.size() / 2;
      encoder.Write(e.data(), half);
      encoder.Write(e.data() + half, e.size() - half);
      encoder.EndEntry();
      if (packed.back().size() % o.alignment != 0) Fail("unaligned entry", level, i, packed.back().size());
    }
    // Its first entry is never solid, which clears what the last input left.
    static ChainDecoder decoder;
    for (size_t i = 0; i < c.entries.size(); ++i) {
      const Bytes& want = c.entries[i];
      // The first entry of the encoder starts fresh whatever its flag says.
      Bytes got = decoder.Decode(packed[i], uint32_t(want.size()), i > 0 && c.solid[i]);
      if (decoder.Overshoot() != 0) Fail("wrong number of bytes", level, i, got.size());
      for (size_t k = 0; k < want.size(); ++k)
        if (got[k] != want[k]) Fail("wrong byte", level, i, k);
    }
  }
  return 0;
}
