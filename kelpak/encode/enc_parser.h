// The parser: cuts the chunks of one slice of the stream into pieces,
// each coded in LZ mode (its tokens made here) or in audio mode.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kelpak/encode/enc_internal.h"
#include "kelpak/encode/enc_piece.h"
#include "kelpak/encode/enc_stats.h"
#include "kelpak/encode/encoder20.h"

namespace enc {

// The parse of one slice of the stream: a fresh match finder that is
// given the 1 MiB before the slice, then the slice's chunks in order.  The
// parse depends on nothing else (not on the tables the coder chose, nor on
// the distances the coder's stream left in its ring), so slices can be
// parsed side by side and the stream is the same whatever their number.
// Its ring starts empty: a token refers to an old distance only once the
// slice's own matches have put it there, and from then on the ring agrees
// with the decoder's.
class ChunkParser {
 public:
  explicit ChunkParser(const EncoderOptions& o);

  // Starts a slice after the stream bytes history (at most 1 MiB, in
  // pieces), which later matches may refer to.
  void Start(const std::vector<std::pair<const uint8_t*, size_t>>& history);

  // Parses the next chunk of the slice (at most kChunk bytes of one entry;
  // an entry's first chunk starts its segments afresh).
  void Parse(const uint8_t* data, uint32_t n, std::vector<Piece>& out);

 private:
  void Slide();
  void EncodeChunk(uint32_t stop);
  void ParseRun(uint32_t s, uint32_t e);
  void AddLzPiece(uint32_t s, uint32_t n, const std::vector<Token>& tokens);
  void Parse(uint32_t s, uint32_t e, RepState& r, std::vector<Token>& out);
  void TrialParse(uint32_t s, uint32_t e, RepState& r, std::vector<Token>& out);
  void GuessLiteralPrices(uint32_t s, uint32_t e);
  void UpdateModel(const std::vector<Token>& tokens);
  void DecideSegment(uint32_t s, uint32_t e);

  EncoderOptions options;
  LevelParams params;
  ZeroArray<uint8_t> buf;
  uint32_t cur = 0;  // next byte to parse
  uint32_t end = 0;  // end of the bytes received
  uint32_t chunkStart = 0;
  MatchFinder finder;
  RepState rep;
  AudioState audio;  // the predictor as this parse has run it, for its choices
  CostModel cost;
  std::vector<Piece> pieces;
  std::vector<Token> scratch;  // the tokens of the run being parsed
  LzStats seen;  // tokens since the prices were last rebuilt
  uint64_t seenTokens = 0;
  bool modelFromData = false;  // the prices come from parsed data, not guesses
  bool lastWasAudio = false;   // the segment before went to audio mode
  uint32_t audioStreak = 0;    // segments in a row that went to audio mode
  int lzPause = 0;             // audio segments still to pass without an LZ trial
};

}  // namespace enc
