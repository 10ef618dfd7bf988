/*
 * Decodes a packed byte vector in memory by giving RunDecoder20 read and write callbacks over a
 * MemoryIo, which hands out the input and collects the output. ChainDecoder keeps one zeroed
 * Decoder20 state and one window for all its calls, so a solid entry continues from the previous
 * entry; each Decode records how far the output went past the requested size.
 */
#include "tests/encoder/roundtrip.h"

#include <algorithm>
#include <cstring>

#include "lib/decode/decoder20_state.h"

namespace {

struct MemoryIo {
  const std::vector<uint8_t>* packed;
  size_t readPos = 0;
  std::vector<uint8_t> out;
};

uint32_t ReadPacked(void* context, uint8_t* buffer, uint32_t count) {
  auto* io = static_cast<MemoryIo*>(context);
  // Copies at most the unread rest: with 10 packed bytes, readPos 8 and count 4, it copies 2, and
  // at the end it returns 0.
  size_t n = std::min<size_t>(count, io->packed->size() - io->readPos);
  if (n) std::memcpy(buffer, io->packed->data() + io->readPos, n);
  io->readPos += n;
  return uint32_t(n);
}

uint32_t WriteUnpacked(void* context, const uint8_t* buffer, uint32_t count) {
  auto* io = static_cast<MemoryIo*>(context);
  io->out.insert(io->out.end(), buffer, buffer + count);
  return count;
}

}  // namespace

ChainDecoder::ChainDecoder() : state_(std::make_unique<Decoder20>()), window_(kWindowSize) {
  std::memset(state_.get(), 0, sizeof(Decoder20));
}
ChainDecoder::~ChainDecoder() = default;

std::vector<uint8_t> ChainDecoder::Decode(const std::vector<uint8_t>& packed, uint32_t size, bool solid) {
  MemoryIo io;
  io.packed = &packed;
  int32_t left = int32_t(size);
  DecoderIo dio{&io, ReadPacked, WriteUnpacked, &left};
  RunDecoder20(*state_, window_.data(), solid ? 1 : 0, dio);
  // Output size minus the requested size, so this is negative when the decoder wrote fewer bytes
  // than asked.
  overshoot_ = int32_t(io.out.size()) - int32_t(size);
  return std::move(io.out);
}
