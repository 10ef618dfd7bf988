// Method 2.0 decoder: LZ77 over a 1 MiB window with canonical Huffman
// codes, and an audio mode with an adaptive predictor.
//
// The decoder runs on memory through DecoderIo, so the module, the
// archiver, tests, fuzzers and benchmarks all use the same code.  The
// module's io reads through ReadPackedData and writes through
// WriteUnpackedData, with unpackedLeft pointing at DataStream.UnpackedLeft.
//
// Two choices of this decoder that an encoder must mirror:
//  - A repeat of the previous code length (bit-length symbol 16) as the
//    first length of a table header repeats 0.
//  - After a table header, the saved lengths past the ones the header
//    defined (374 for LZ tables, 257 per audio channel) are 0: the header's
//    working lengths start out all zero.  A later header with the
//    keep-lengths flag that defines more positions adds its changes to 0
//    there.
#pragma once
#include <cstdint>
#include "lib/format/method20.h"

using method20::kWindowMask;
using method20::kWindowSize;  // 1 MiB

struct DecoderIo {
  void* context;
  // Packed bytes; count is a multiple of 16; 0 means no more data.
  uint32_t (*readPacked)(void* context, uint8_t* buffer, uint32_t count);
  // Unpacked bytes, a window span; the result is not examined.
  uint32_t (*writeUnpacked)(void* context, const uint8_t* buffer, uint32_t count);
  int32_t* unpackedLeft;  // set to the entry's size before the call; counted down
};

// The whole decoder state: a plain record.  The module holds one
// process-wide instance; tests, fuzzers and the archiver make their own.
struct Decoder20;  // defined in lib/decode/decoder20_state.h

// Decodes one entry into window (kWindowSize bytes, owned by the caller).
// A solid call continues from the state and window the previous call left.
void RunDecoder20(Decoder20& d, uint8_t* window, int solid, const DecoderIo& io);

// The decoder clears at a non-solid start only what it wrote into the
// window it cleared last.  A caller whose window memory was freed and
// allocated again (perhaps at the same address) says so first.
void ForgetWindow(Decoder20& d);

// ---------------------------------------------------------------- the module's glue
// The module's one decoder, used by the extraction and the comment reader.
extern Decoder20 UnpackDecoder;

// Decodes the current entry of DataStream into window with UnpackDecoder.
// When supported is 0 the entry needs a method this system does not have:
// the run ends in the fatal stop and the call does not return.
void UnpackEntry(uint8_t* window, int solid, int supported);
