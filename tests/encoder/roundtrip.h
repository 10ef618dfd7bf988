// Decodes packed entries with the module's decoder, as the extraction
// does: one Decoder20 and one window for a whole chain of entries.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

struct Decoder20;

class ChainDecoder {
 public:
  ChainDecoder();
  ~ChainDecoder();
  // Decodes one entry of size bytes; solid continues the previous entry.
  std::vector<uint8_t> Decode(const std::vector<uint8_t>& packed, uint32_t size, bool solid);
  // Bytes the decoder passed out beyond the entry's size (an overshooting
  // final match) in the last call.
  int32_t Overshoot() const { return overshoot_; }

 private:
  std::unique_ptr<Decoder20> state_;
  std::vector<uint8_t> window_;
  int32_t overshoot_ = 0;
};
