// The emitter: codes the parsed chunks in stream order into the packed
// bytes (blocks, their tables, the symbols and the end of every entry).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelpak/encode/enc_internal.h"
#include "kelpak/encode/enc_piece.h"
#include "kelpak/encode/enc_stats.h"
#include "kelpak/encode/encoder20.h"

namespace enc {

// The coding side, in stream order: chooses the blocks and their tables,
// codes the parsed chunks and the audio pieces (whose predictor runs on
// from entry to entry as the decoder's does), and ends every entry.
class Emitter {
 public:
  Emitter(const EncoderOptions& o, PackedSink s);

  void BeginEntry(bool solid);
  // Codes one parsed chunk; data holds its bytes.
  void Chunk(const uint8_t* data, std::vector<Piece>& parsed);
  void EndEntry();

  uint64_t packed = 0;  // bytes of this entry passed to the sink
  EncoderStats stats;

 private:
  // How a table header sends its code lengths.
  struct LengthPlan {
    std::vector<uint16_t> steps;  // symbol << 8 | extra
    uint8_t bitLengths[kBitLengthSymbols];
    uint64_t bits;
  };

  void Reset();

  // ------------------------------------------------------------ blocks
  void EmitPieces();
  void EmitLzRun(size_t from, size_t to);
  std::vector<size_t> LzBlockEnds(const std::vector<PackedToken>& tokens) const;
  std::vector<size_t> AudioBlockEnds(const std::vector<uint8_t>& codes, int c, int channel) const;
  void EmitAudioRun(size_t from, size_t to);
  void EmitSwitch();
  void EmitLzTables(LzStats& st);
  void EmitLzBlock(const std::vector<PackedToken>& tokens, size_t from, size_t to, LzStats st);
  void EmitEmptyBlock();
  void PutToken(const Token& t);
  void EmitAudioBlock(const std::vector<uint8_t>& codes, size_t from, size_t to, int c, int startChannel);

  // ------------------------------------------------------------ headers (enc_header.cpp)
  static LengthPlan PlanLengths(const uint8_t* lengths, const uint8_t* base, int n);
  LengthPlan PlanHeader(const uint8_t* lengths, int n, bool& keep) const;
  bool LeanTowardSaved(const LzStats& st, const LzStats& priced, uint8_t* all, LengthPlan& header, bool& keep) const;
  void WriteHeader(bool audioTables, int channels, const uint8_t* lengths, int n, const LengthPlan* made = nullptr,
                   bool madeKeep = false);

  // ------------------------------------------------------------ output
  void Flush();
  void PutHarmlessSymbol();
  void Finish();

  // Cutting runs into blocks by the shortest path over their estimated
  // sizes (the best levels): groups of tokens or codes, at most kSplitGroups
  // of them per run, blocks of at most kSplitSpan groups.
  // The header bits they assume are what the headers of such blocks take
  // on average (more than the greedy split's estimate, which also stands
  // for the tables' loss against the entropy on small blocks).
  static constexpr size_t kLzSplitGroup = 512;
  static constexpr size_t kAudioSplitGroup = 2048;
  static constexpr double kLzSplitHeader = 900;
  static constexpr double kAudioSplitHeader = 400;  // per channel
  static constexpr size_t kSplitGroups = 256;
  static constexpr uint32_t kSplitSpan = 128;

  EncoderOptions options;
  PackedSink sink;
  bool costSplit;  // cut runs into blocks by estimated size, else greedily
  bool entrySolid = false;
  AudioState audio;
  std::vector<Piece> pieces;
  BitWriter bits;
  bool haveTables = false;
  bool audioMode = false;
  int emitChannel = 0;
  uint8_t mainLen[kMainSymbols], distLen[kDistanceSymbols], repLen[kRepeatLengthSymbols];
  uint16_t mainCode[kMainSymbols], distCode[kDistanceSymbols], repCode[kRepeatLengthSymbols];
  uint8_t audioLen[kMaxChannels][kAudioSymbols];
  uint16_t audioCode[kMaxChannels][kAudioSymbols];
  int audioChannels = 1;
  uint8_t saved[kSavedLengths];
  bool savedKnown[kSavedLengths];
};

}  // namespace enc
