// Runs the module's decoder and the reference side by side on the same
// entries and compares everything either one leaves behind.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/decoder/reference_decoder.h"
#include "tests/decoder/stream_writer.h"
#include "lib/decode/decoder20_state.h"

// One decoder of each kind with its own window, both zero as at start-up.
struct DecoderPair {
  DecoderPair();
  // Decodes one entry with both; the ios keep what each did.
  void Run(const std::vector<uint8_t>& packed, int32_t size, bool solid);
  // Output, write pieces, reads, final count, window and state equal.
  ::testing::AssertionResult Same() const;

  std::unique_ptr<Decoder20> fast;
  std::unique_ptr<reference::State> slow;
  std::vector<uint8_t> fastWindow, slowWindow;
  MemoryIo fastIo, slowIo;
};

// Decodes one entry with the module's decoder only.
struct SingleDecoder {
  SingleDecoder();
  MemoryIo& Run(const std::vector<uint8_t>& packed, int32_t size, bool solid);

  std::unique_ptr<Decoder20> d;
  std::vector<uint8_t> window;
  MemoryIo io;
};
