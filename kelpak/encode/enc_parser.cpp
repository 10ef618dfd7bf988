// The chunk parser: chooses the mode of each stretch of input (LZ or
// audio) and makes the LZ tokens.
//
// Each chunk is cut into 64 KiB segments.  A segment that looks like sound
// is coded with the predictor (the channel count chosen on its first
// 8 KiB) and, when a quick LZ parse of its first bytes comes near, as LZ
// too; the smaller wins.  The other segments are parsed as LZ in runs.
// The prices the parse goes by are guessed from the bytes at first, then
// taken from what it chose before.
#include "kelpak/encode/enc_parser.h"

#include <algorithm>
#include <cstring>

namespace enc {

namespace {

// History, one chunk being gathered, one more before the buffer slides,
// and room for the four bytes the hash reads past the end.
constexpr uint32_t kBufferSize = kHistory + 2 * kChunk + 4096;
constexpr uint32_t kSlideAt = kHistory + kChunk;

}  // namespace

ChunkParser::ChunkParser(const EncoderOptions& o)
    : options(o), params(ParamsForLevel(o.level)), buf(kBufferSize), finder(params) {
  // A run is at most a chunk, and has at most a token per byte: room
  // for that from the start keeps the vector from doubling past it.
  scratch.reserve(kChunk);
}

void ChunkParser::Start(const std::vector<std::pair<const uint8_t*, size_t>>& history) {
  finder.Reset(buf.data());
  cur = end = 0;
  rep.Reset();
  audio.Reset();
  cost.Initial();
  modelFromData = false;
  lastWasAudio = false;
  audioStreak = 0;
  lzPause = 0;
  seen.Clear();
  seenTokens = 0;
  for (const auto& [p, n] : history) {
    if (n == 0) continue;  // an empty entry's chunk
    std::memcpy(buf.data() + end, p, n);
    end += uint32_t(n);
  }
  if (end > 0) {
    finder.SetDataEnd(end);
    finder.InsertUpTo(buf.data(), end);
    cur = end;
  }
}

void ChunkParser::Parse(const uint8_t* data, uint32_t n, std::vector<Piece>& out) {
  if (cur >= kSlideAt) Slide();
  if (n > 0) std::memcpy(buf.data() + end, data, n);
  end += n;
  pieces.clear();
  EncodeChunk(end);
  out.swap(pieces);
  // The prices of the next chunks follow what this parse chose, as the
  // code lengths of a block made from the same tokens would price them.
  for (const Piece& p : out)
    for (PackedToken t : p.tokens) seen.Add(Unpack(t)), ++seenTokens;
  if (seenTokens >= 4096) {
    ++seen.main[kSymNewTables];
    uint8_t mainLen[kMainSymbols], distLen[kDistanceSymbols], repLen[kRepeatLengthSymbols];
    BuildCodeLengths(seen.main, kMainSymbols, kMaxCodeLength, mainLen);
    BuildCodeLengths(seen.dist, kDistanceSymbols, kMaxCodeLength, distLen);
    BuildCodeLengths(seen.rep, kRepeatLengthSymbols, kMaxCodeLength, repLen);
    cost.FromLengths(mainLen, distLen, repLen);
    modelFromData = true;
    seen.Clear();
    seenTokens = 0;
  }
}

void ChunkParser::Slide() {
  std::memmove(buf.data(), buf.data() + kHistory, end - kHistory);
  cur -= kHistory;
  end -= kHistory;
  finder.Slide(kHistory);
}

void ChunkParser::EncodeChunk(uint32_t stop) {
  finder.SetDataEnd(end);
  const uint32_t start = cur;
  chunkStart = start;
  if (!modelFromData) GuessLiteralPrices(start, stop);
  std::vector<uint8_t> candidate;
  for (uint32_t s = start; s < stop; s += kSegment) {
    uint32_t e = std::min(stop, s + kSegment);
    candidate.push_back(options.audio == 1 || (options.audio < 0 && LooksLikeAudio(buf.data() + s, e - s)));
  }
  const size_t segments = candidate.size();
  for (size_t k = 0; k < segments;) {
    uint32_t s = start + uint32_t(k) * kSegment;
    if (candidate[k]) {
      DecideSegment(s, std::min(stop, s + kSegment));
      ++k;
      continue;
    }
    size_t m = k;
    while (m < segments && !candidate[m]) ++m;
    ParseRun(s, std::min<uint64_t>(stop, uint64_t(start) + m * kSegment));
    k = m;
  }
  cur = stop;
}

void ChunkParser::ParseRun(uint32_t s, uint32_t e) {
  scratch.clear();
  Parse(s, e, rep, scratch);
  lastWasAudio = false;
  audioStreak = 0;
  UpdateModel(scratch);
  AddLzPiece(s, e - s, scratch);
}

// The parse is made in scratch, whose room stays from chunk to chunk;
// the piece keeps the tokens packed, in a vector of their size, since
// with threads parsed chunks wait for the coder several at a time.
void ChunkParser::AddLzPiece(uint32_t s, uint32_t n, const std::vector<Token>& tokens) {
  Piece piece{false, 0, s - chunkStart, n, {}, 0, {}};
  piece.tokens.resize(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) piece.tokens[i] = Pack(tokens[i]);
  pieces.push_back(std::move(piece));
}

void ChunkParser::Parse(uint32_t s, uint32_t e, RepState& r, std::vector<Token>& out) {
  if (params.optimal) ParseOptimal(buf.data(), s, e, finder, params, cost, r, out);
  else ParseLazy(buf.data(), s, e, finder, params, cost, r, out);
}

// A quick parse for weighing LZ against audio on sound-like data; when LZ
// wins there its tokens are used as they are.
void ChunkParser::TrialParse(uint32_t s, uint32_t e, RepState& r, std::vector<Token>& out) {
  LevelParams quick = ParamsForLevel(1);
  quick.chainDepth = 2;
  finder.SetLimits(quick.chainDepth, quick.niceLength, quick.goodLength);
  ParseLazy(buf.data(), s, e, finder, quick, cost, r, out);
  finder.SetLimits(params.chainDepth, params.niceLength, params.goodLength);
}

// Before any block has been coded, literal prices come from the bytes
// themselves (a literal costs a little more than its share of the data,
// since matches take the common strings away).
void ChunkParser::GuessLiteralPrices(uint32_t s, uint32_t e) {
  uint32_t counts[kMainSymbols] = {}, none[kDistanceSymbols] = {};
  for (uint32_t i = s; i < e; ++i) ++counts[buf[i]];
  CostModel guess;
  guess.FromCounts(counts, none, none);
  for (int b = 0; b < 256; ++b) cost.main[b] = guess.main[b] + 16;
}

// Prices from a parse, for the next parse of the same chunk; once blocks
// have gone out, their code lengths serve instead.
void ChunkParser::UpdateModel(const std::vector<Token>& tokens) {
  if (tokens.size() < 1024 || modelFromData) return;
  modelFromData = true;
  LzStats st;
  st.Clear();
  for (const Token& t : tokens) st.Add(t);
  cost.FromCounts(st.main, st.dist, st.rep);
}

void ChunkParser::DecideSegment(uint32_t s, uint32_t e) {
  const uint8_t* p = buf.data() + s;
  const uint32_t n = e - s;
  // The channel count is chosen on the segment's first bytes; the winner
  // then goes on over the rest.
  const uint32_t sample = std::min<uint32_t>(n, 8192);
  int bestCount = 0;
  double bestBits = 0;
  AudioState bestState;
  AudioStats bestStats;
  std::vector<uint8_t> bestCodes, codes;
  // Inside a stretch of sound the fast levels try other channel counts
  // only on every fourth segment.
  const bool steady = !params.optimal && lastWasAudio && audioStreak % 4 != 0;
  for (int c = 1; c <= 4; ++c) {
    if (steady && c != audio.channelCount) continue;
    AudioState a = audio;
    a.ApplyHeader(c);
    AudioStats st;
    st.Clear(c);
    codes.clear();
    AudioTrial(p, sample, a, codes, st);
    double b = st.Bits() + kAudioHeaderEstimate * c;
    // The channel count of the audio before stays unless another is
    // clearly better: a change costs the predictor its adapted state.
    if (c == audio.channelCount && lastWasAudio) b *= 0.97;
    if (bestCount == 0 || b < bestBits) {
      bestCount = c, bestBits = b, bestState = a, bestStats = st;
      bestCodes.swap(codes);
    }
  }
  const double sampleAudioBits = bestBits;
  // LZ is tried on the same first bytes with a quick parse.  Far ahead,
  // it takes the segment without the predictor going on; near, both go
  // over the whole segment and the smaller wins; far behind, the fast
  // levels do not try LZ on the next few segments.
  bool tryLz = options.audio != 1 && lzPause == 0;
  if (options.audio != 1 && lzPause > 0) --lzPause;
  if (tryLz) {
    RepState r = rep;
    std::vector<Token>& tokens = scratch;
    tokens.clear();
    TrialParse(s, s + sample, r, tokens);
    LzStats lz;
    lz.Clear();
    for (const Token& t : tokens) lz.Add(t);
    const double lzSample = lz.Bits() + kLzHeaderEstimate;
    bool lzWins = false;
    if (lzSample < 0.8 * sampleAudioBits) {
      Parse(s + sample, e, r, tokens);
      lzWins = true;
    } else if (lzSample < 1.15 * sampleAudioBits) {
      AudioTrial(p + sample, n - sample, bestState, bestCodes, bestStats);
      bestBits = bestStats.Bits() + kAudioHeaderEstimate * bestCount;
      size_t first = tokens.size();
      TrialParse(s + sample, e, r, tokens);
      for (size_t i = first; i < tokens.size(); ++i) lz.Add(tokens[i]);
      lzWins = lz.Bits() + kLzHeaderEstimate <= bestBits;
    } else if (!params.optimal && lz.Bits() > 1.3 * sampleAudioBits) {
      lzPause = 3;
    }
    if (lzWins) {
      rep = r;
      UpdateModel(tokens);
      AddLzPiece(s, n, tokens);
      lastWasAudio = false;
      audioStreak = 0;
      return;
    }
  }
  if (bestCodes.size() < n) AudioTrial(p + sample, n - sample, bestState, bestCodes, bestStats);
  // Sound is rarely matched by later data: the fast levels leave it out
  // of the match finder, which would cost them more than the predictor.
  if (params.optimal) finder.InsertUpTo(buf.data(), e);
  else finder.SetInserted(e);
  audio = bestState;
  lastWasAudio = true;
  ++audioStreak;
  pieces.push_back({true, bestCount, s - chunkStart, n, {}, 0, {}});
}

}  // namespace enc
