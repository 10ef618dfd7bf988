// Method 2.0 encoder: input buffering, mode decisions (LZ or audio), block
// splitting, table headers and symbol output.
//
// Input is taken in chunks of 1 MiB.  Each chunk is cut into 64 KiB
// segments (aligned to the entry's start, so audio channels stay aligned
// with sample frames).  A segment that looks like sound is coded with the
// predictor (the channel count chosen on its first 8 KiB) and, when a
// quick LZ parse of its first bytes comes near, as LZ too; the smaller
// wins.  The other segments are parsed as LZ in runs.  Runs of the same
// mode are then split into blocks where the statistics change; a block
// gets new tables (the table switch of the tables before, then a header)
// unless the tables in force code it for less.
#include "kelpak/encode/encoder20.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "kelpak/encode/enc_internal.h"

using namespace enc;

namespace {

constexpr uint32_t kChunk = 1u << 20;
constexpr uint32_t kSegment = 1u << 16;
constexpr uint32_t kHistory = kMaxDistance;
// History, one chunk being gathered, one more before the buffer slides,
// and room for the four bytes the hash reads past the end.
constexpr uint32_t kBufferSize = kHistory + 2 * kChunk + 4096;
constexpr uint32_t kSlideAt = kHistory + kChunk;

constexpr uint32_t kLzHeaderEstimate = 480;     // bits, for mode and split decisions
constexpr uint32_t kAudioHeaderEstimate = 200;  // bits per channel table

double EntropyBits(const uint32_t* counts, int n) {
  uint64_t total = 0;
  for (int i = 0; i < n; ++i) total += counts[i];
  if (total == 0) return 0;
  double bits = 0, t = double(total);
  for (int i = 0; i < n; ++i)
    if (counts[i]) bits += double(counts[i]) * std::log2(t / double(counts[i]));
  return bits;
}

// n * log2(n), from a table for the counts that come most often.
double NLog2N(uint32_t n) {
  static const std::vector<float> table = [] {
    std::vector<float> t(1u << 16);
    for (uint32_t i = 1; i < t.size(); ++i) t[i] = float(double(i) * std::log2(double(i)));
    return t;
  }();
  return n < table.size() ? double(table[n]) : double(n) * std::log2(double(n));
}

// Where the blocks of a run end, chosen by their estimated coded size.
// The run is cut into groups of symbols; row g of prefix holds the symbol
// counts of groups [0, g), width counts per row, made of alphabets of the
// given sizes, each coded by a table of its own.  A block of groups [i, j)
// costs the entropy of its counts plus header bits; the cheapest cut of the
// whole run into blocks of at most maxSpan groups is found by a shortest
// path over the group boundaries.  Returns the end group of every block.
std::vector<uint32_t> CheapestBlocks(const std::vector<uint32_t>& prefix, uint32_t groups, int width,
                                     const std::vector<int>& alphabets, double header, uint32_t maxSpan) {
  auto blockBits = [&](uint32_t i, uint32_t j) {
    const uint32_t* a = prefix.data() + size_t(i) * size_t(width);
    const uint32_t* b = prefix.data() + size_t(j) * size_t(width);
    double bits = 0;
    int k = 0;
    for (int size : alphabets) {
      uint64_t total = 0;
      double sum = 0;
      for (const int stop = k + size; k < stop; ++k) {
        const uint32_t f = b[k] - a[k];
        if (f) total += f, sum += NLog2N(f);
      }
      if (total) bits += (total < (1u << 16) ? NLog2N(uint32_t(total)) : double(total) * std::log2(double(total))) - sum;
    }
    return bits;
  };
  std::vector<double> best(size_t(groups) + 1, 0);
  std::vector<uint32_t> from(size_t(groups) + 1, 0);
  for (uint32_t j = 1; j <= groups; ++j) {
    best[j] = -1;
    for (uint32_t i = j > maxSpan ? j - maxSpan : 0; i < j; ++i) {
      const double c = best[i] + blockBits(i, j) + header;
      if (best[j] < 0 || c < best[j]) best[j] = c, from[j] = i;
    }
  }
  std::vector<uint32_t> ends;
  for (uint32_t j = groups; j > 0; j = from[j]) ends.push_back(j);
  std::reverse(ends.begin(), ends.end());
  return ends;
}

struct LzStats {
  uint32_t main[kMainSymbols];
  uint32_t dist[kDistSymbols];
  uint32_t rep[kRepLenSymbols];
  uint64_t extraBits;
  void Clear() { std::memset(this, 0, sizeof(*this)); }
  void Add(const Token& t) {
    switch (t.kind) {
      case Token::kLiteral: ++main[t.value]; break;
      case Token::kRepeatLast: ++main[kSymRepeatLast]; break;
      case Token::kShort: {
        int s = ShortSlot(t.value);
        ++main[kSymShort + s];
        extraBits += kShortBits[s];
        break;
      }
      case Token::kOld: {
        ++main[kSymOldDist + t.index];
        int ls = LengthSlot(t.length - 2 - OldMatchBonus(t.value));
        ++rep[ls];
        extraBits += kLengthBits[ls];
        break;
      }
      case Token::kNew: {
        int ls = LengthSlot(t.length - 3 - NewMatchBonus(t.value));
        ++main[kSymMatch + ls];
        int ds = DistanceSlot(t.value);
        ++dist[ds];
        extraBits += kLengthBits[ls] + DistanceBitsOf(ds);
        break;
      }
    }
  }
  void Add(const LzStats& o) {
    for (int i = 0; i < kMainSymbols; ++i) main[i] += o.main[i];
    for (int i = 0; i < kDistSymbols; ++i) dist[i] += o.dist[i];
    for (int i = 0; i < kRepLenSymbols; ++i) rep[i] += o.rep[i];
    extraBits += o.extraBits;
  }
  double Bits() const {
    return EntropyBits(main, kMainSymbols) + EntropyBits(dist, kDistSymbols) + EntropyBits(rep, kRepLenSymbols) +
           double(extraBits);
  }
};

struct AudioStats {
  int channels;
  uint32_t counts[4][kAudioSymbols];
  void Clear(int c) { std::memset(this, 0, sizeof(*this)), channels = c; }
  void Add(const AudioStats& o) {
    for (int ch = 0; ch < 4; ++ch)
      for (int s = 0; s < kAudioSymbols; ++s) counts[ch][s] += o.counts[ch][s];
  }
  double Bits() const {
    double bits = 0;
    for (int ch = 0; ch < channels; ++ch) bits += EntropyBits(counts[ch], kAudioSymbols);
    return bits;
  }
};
// A token as it waits for the coder, in four bytes: the kind in bits 0-2,
// the length in bits 3-11 and a value in bits 12-31: the byte of a literal,
// the distance less one of a new or short match, and of an old distance
// its index and the length bonus it gives (bits 0-1 and 2-3 of the value).
// The coder needs no more of an old distance than that bonus, so Unpack
// gives an old match a distance that stands for its bonus.
using PackedToken = uint32_t;

inline PackedToken Pack(const Token& t) {
  uint32_t value = 0;
  switch (t.kind) {
    case Token::kLiteral: value = t.value; break;
    case Token::kNew:
    case Token::kShort: value = t.value - 1; break;
    case Token::kOld: value = t.index | OldMatchBonus(t.value) << 2; break;
    default: break;
  }
  return t.kind | uint32_t(t.length) << 3 | value << 12;
}

inline Token Unpack(PackedToken p) {
  static constexpr uint32_t kOldDistanceOfBonus[4] = {1, 0x101, 0x2000, 0x40000};
  Token t;
  t.kind = uint8_t(p & 7);
  t.length = uint16_t(p >> 3 & 0x1FF);
  const uint32_t value = p >> 12;
  t.index = 0;
  switch (t.kind) {
    case Token::kLiteral: t.value = value; break;
    case Token::kNew:
    case Token::kShort: t.value = value + 1; break;
    case Token::kOld: t.index = uint8_t(value & 3), t.value = kOldDistanceOfBonus[value >> 2 & 3]; break;
    default: t.value = 0; break;
  }
  return t;
}

// A stretch of a chunk coded in one mode.  The parse fills in the mode and
// the tokens; the codes of an audio piece are made when it is coded, from
// the predictor as the decoder will hold it there.
struct Piece {
  bool audio;
  int channels;     // audio: channel count of its tables
  uint32_t offset;  // within its chunk
  uint32_t length;
  std::vector<PackedToken> tokens;
  int startChannel = 0;  // audio: channel of its first byte, after the header
  std::vector<uint8_t> codes;
};


// Whether bytes look like sampled sound (or pixels): differences between
// neighbouring samples of some channel count are cheaper than the bytes.
// Looks at one KiB in four, spread over the segment.
bool LooksLikeAudio(const uint8_t* p, uint32_t n) {
  if (n < 4096) return false;
  uint32_t raw[256] = {}, delta[4][256] = {};
  uint32_t count = 0;
  for (uint32_t block = 0; block + 1024 <= n; block += 4096) {
    for (uint32_t i = block + 4; i < block + 1024; ++i) {
      uint8_t b = p[i];
      ++raw[b];
      ++delta[0][uint8_t(b - p[i - 1])];
      ++delta[1][uint8_t(b - p[i - 2])];
      ++delta[2][uint8_t(b - p[i - 3])];
      ++delta[3][uint8_t(b - p[i - 4])];
    }
    count += 1020;
  }
  double e0 = EntropyBits(raw, 256);
  double best = e0;
  for (int c = 0; c < 4; ++c) best = std::min(best, EntropyBits(delta[c], 256));
  return e0 > 2.0 * count && best < e0 - 0.25 * count;
}

// Codes n bytes in audio mode, continuing state a (which has taken the
// header already), appending to codes and counting into st.
void AudioTrial(const uint8_t* p, uint32_t n, AudioState& a, std::vector<uint8_t>& codes,
                       AudioStats& st) {
  size_t at = codes.size();
  codes.resize(at + n);
  for (uint32_t i = 0; i < n; ++i) {
    int ch = a.currentChannel;
    uint32_t code = a.Encode(p[i]);
    codes[at + i] = uint8_t(code);
    ++st.counts[ch][code];
  }
}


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
  explicit ChunkParser(const EncoderOptions& o)
      : options(o), params(ParamsForLevel(o.level)), buf(kBufferSize), finder(params) {
    // A run is at most a chunk, and has at most a token per byte: room
    // for that from the start keeps the vector from doubling past it.
    scratch.reserve(kChunk);
  }

  // Starts a slice after the stream bytes history (at most 1 MiB, in
  // pieces), which later matches may refer to.
  void Start(const std::vector<std::pair<const uint8_t*, size_t>>& history) {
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

  // Parses the next chunk of the slice (at most kChunk bytes of one entry;
  // an entry's first chunk starts its segments afresh).
  void Parse(const uint8_t* data, uint32_t n, std::vector<Piece>& out) {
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
      ++seen.main[kSymTables];
      uint8_t mainLen[kMainSymbols], distLen[kDistSymbols], repLen[kRepLenSymbols];
      BuildCodeLengths(seen.main, kMainSymbols, kMaxCodeLength, mainLen);
      BuildCodeLengths(seen.dist, kDistSymbols, kMaxCodeLength, distLen);
      BuildCodeLengths(seen.rep, kRepLenSymbols, kMaxCodeLength, repLen);
      cost.FromLengths(mainLen, distLen, repLen);
      modelFromData = true;
      seen.Clear();
      seenTokens = 0;
    }
  }

 private:
  void Slide() {
    std::memmove(buf.data(), buf.data() + kHistory, end - kHistory);
    cur -= kHistory;
    end -= kHistory;
    finder.Slide(kHistory);
  }

  // ------------------------------------------------------------ decisions

  void EncodeChunk(uint32_t stop) {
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

  void ParseRun(uint32_t s, uint32_t e) {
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
  void AddLzPiece(uint32_t s, uint32_t n, const std::vector<Token>& tokens) {
    Piece piece{false, 0, s - chunkStart, n, {}, 0, {}};
    piece.tokens.resize(tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) piece.tokens[i] = Pack(tokens[i]);
    pieces.push_back(std::move(piece));
  }

  void Parse(uint32_t s, uint32_t e, RepState& r, std::vector<Token>& out) {
    if (params.optimal) ParseOptimal(buf.data(), s, e, finder, params, cost, r, out);
    else ParseLazy(buf.data(), s, e, finder, params, cost, r, out);
  }

  // A quick parse for weighing LZ against audio on sound-like data; when LZ
  // wins there its tokens are used as they are.
  void TrialParse(uint32_t s, uint32_t e, RepState& r, std::vector<Token>& out) {
    LevelParams quick = ParamsForLevel(1);
    quick.chainDepth = 2;
    finder.SetLimits(quick.chainDepth, quick.niceLength, quick.goodLength);
    ParseLazy(buf.data(), s, e, finder, quick, cost, r, out);
    finder.SetLimits(params.chainDepth, params.niceLength, params.goodLength);
  }

  // Before any block has been coded, literal prices come from the bytes
  // themselves (a literal costs a little more than its share of the data,
  // since matches take the common strings away).
  void GuessLiteralPrices(uint32_t s, uint32_t e) {
    uint32_t counts[kMainSymbols] = {}, none[kDistSymbols] = {};
    for (uint32_t i = s; i < e; ++i) ++counts[buf[i]];
    CostModel guess;
    guess.FromCounts(counts, none, none);
    for (int b = 0; b < 256; ++b) cost.main[b] = guess.main[b] + 16;
  }

  // Prices from a parse, for the next parse of the same chunk; once blocks
  // have gone out, their code lengths serve instead.
  void UpdateModel(const std::vector<Token>& tokens) {
    if (tokens.size() < 1024 || modelFromData) return;
    modelFromData = true;
    LzStats st;
    st.Clear();
    for (const Token& t : tokens) st.Add(t);
    cost.FromCounts(st.main, st.dist, st.rep);
  }

  void DecideSegment(uint32_t s, uint32_t e) {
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


// The coding side, in stream order: chooses the blocks and their tables,
// codes the parsed chunks and the audio pieces (whose predictor runs on
// from entry to entry as the decoder's does), and ends every entry.
class Emitter {
 public:
  Emitter(const EncoderOptions& o, PackedSink s)
      : options(o), sink(std::move(s)), costSplit(ParamsForLevel(o.level).optimal) {
    Reset();
  }

  void BeginEntry(bool solid) {
    entrySolid = solid;
    if (!solid) Reset();
    packed = 0;
    bits = BitWriter();
  }

  // Codes one parsed chunk; data holds its bytes.
  void Chunk(const uint8_t* data, std::vector<Piece>& parsed) {
    pieces.swap(parsed);
    for (Piece& p : pieces) {
      if (!p.audio) continue;
      AudioState a = audio;
      a.ApplyHeader(p.channels);
      p.startChannel = a.currentChannel;
      AudioStats unused;
      unused.Clear(p.channels);
      AudioTrial(data + p.offset, p.length, a, p.codes, unused);
      audio = a;
    }
    EmitPieces();
  }

  void EndEntry() {
    if (!haveTables && !entrySolid) EmitEmptyBlock();
    Finish();
  }

  uint64_t packed = 0;  // bytes of this entry passed to the sink
  EncoderStats stats;

 private:
  void Reset() {
    audio.Reset();
    haveTables = false;
    audioMode = false;
    emitChannel = 0;
    std::memset(saved, 0, sizeof(saved));
    std::fill(std::begin(savedKnown), std::end(savedKnown), true);
  }

  // ------------------------------------------------------------ blocks

  void EmitPieces() {
    for (size_t i = 0; i < pieces.size();) {
      size_t j = i + 1;
      while (j < pieces.size() && pieces[j].audio == pieces[i].audio &&
             (!pieces[i].audio || pieces[j].channels == pieces[i].channels))
        ++j;
      if (pieces[i].audio) EmitAudioRun(i, j);
      else EmitLzRun(i, j);
      i = j;
    }
    pieces.clear();
    Flush();
  }

  void EmitLzRun(size_t from, size_t to) {
    // A run of one piece (the usual case) is coded from the piece itself.
    std::vector<PackedToken> joined;
    if (to - from > 1)
      for (size_t i = from; i < to; ++i)
        joined.insert(joined.end(), pieces[i].tokens.begin(), pieces[i].tokens.end());
    const std::vector<PackedToken>& tokens = to - from > 1 ? joined : pieces[from].tokens;
    if (costSplit) {
      size_t start = 0;
      for (size_t end : LzBlockEnds(tokens)) {
        LzStats st;
        st.Clear();
        for (size_t k = start; k < end; ++k) st.Add(Unpack(tokens[k]));
        EmitLzBlock(tokens, start, end, st);
        start = end;
      }
      return;
    }
    // Split where a block of its own costs less than sharing tables with
    // the block before, header included.
    constexpr size_t kGroup = 4096;
    size_t blockStart = 0;
    LzStats block;
    block.Clear();
    for (size_t g = 0; g < tokens.size(); g += kGroup) {
      size_t ge = std::min(tokens.size(), g + kGroup);
      LzStats group;
      group.Clear();
      for (size_t k = g; k < ge; ++k) group.Add(Unpack(tokens[k]));
      if (g > blockStart) {
        LzStats merged = block;
        merged.Add(group);
        if (merged.Bits() > block.Bits() + group.Bits() + kLzHeaderEstimate) {
          EmitLzBlock(tokens, blockStart, g, block);
          blockStart = g;
          block = group;
          continue;
        }
        block = merged;
      } else {
        block = group;
      }
    }
    if (blockStart < tokens.size()) EmitLzBlock(tokens, blockStart, tokens.size(), block);
  }

  // The best levels cut a run into blocks by the shortest path over the
  // estimated sizes of all cuts at group boundaries (groups of a few
  // thousand tokens, more on long runs so that a run has a bounded number).
  std::vector<size_t> LzBlockEnds(const std::vector<PackedToken>& tokens) const {
    const size_t n = tokens.size();
    const size_t group = std::max<size_t>(kLzSplitGroup, (n + kSplitGroups - 1) / kSplitGroups);
    const uint32_t groups = uint32_t((n + group - 1) / group);
    if (groups <= 1) return {n};
    std::vector<uint32_t> prefix((size_t(groups) + 1) * kLzLengths, 0);
    for (uint32_t g = 0; g < groups; ++g) {
      uint32_t* row = prefix.data() + (size_t(g) + 1) * kLzLengths;
      std::memcpy(row, row - kLzLengths, kLzLengths * sizeof(uint32_t));
      for (size_t k = g * group; k < std::min(n, (g + 1) * group); ++k) {
        const Token t = Unpack(tokens[k]);
        switch (t.kind) {
          case Token::kLiteral: ++row[t.value]; break;
          case Token::kRepeatLast: ++row[kSymRepeatLast]; break;
          case Token::kShort: ++row[kSymShort + ShortSlot(t.value)]; break;
          case Token::kOld:
            ++row[kSymOldDist + t.index];
            ++row[kMainSymbols + kDistSymbols + LengthSlot(t.length - 2 - OldMatchBonus(t.value))];
            break;
          case Token::kNew:
            ++row[kSymMatch + LengthSlot(t.length - 3 - NewMatchBonus(t.value))];
            ++row[kMainSymbols + DistanceSlot(t.value)];
            break;
        }
      }
    }
    std::vector<size_t> ends;
    for (uint32_t g : CheapestBlocks(prefix, groups, kLzLengths, {kMainSymbols, kDistSymbols, kRepLenSymbols},
                                     kLzSplitHeader, kSplitSpan))
      ends.push_back(std::min(n, size_t(g) * group));
    return ends;
  }

  // The same for audio codes: groups of whole frames, one alphabet per
  // channel.
  std::vector<size_t> AudioBlockEnds(const std::vector<uint8_t>& codes, int c, int channel) const {
    const size_t n = codes.size();
    size_t group = std::max<size_t>(kAudioSplitGroup, (n + kSplitGroups - 1) / kSplitGroups);
    group -= group % size_t(c);
    const uint32_t groups = uint32_t((n + group - 1) / group);
    if (groups <= 1) return {n};
    const int width = c * kAudioSymbols;
    std::vector<uint32_t> prefix((size_t(groups) + 1) * size_t(width), 0);
    for (uint32_t g = 0; g < groups; ++g) {
      uint32_t* row = prefix.data() + (size_t(g) + 1) * size_t(width);
      std::memcpy(row, row - width, size_t(width) * sizeof(uint32_t));
      for (size_t k = g * group; k < std::min(n, (g + 1) * group); ++k) {
        ++row[channel * kAudioSymbols + codes[k]];
        if (++channel == c) channel = 0;
      }
    }
    std::vector<uint32_t> ends = CheapestBlocks(prefix, groups, width, std::vector<int>(size_t(c), kAudioSymbols),
                                                kAudioSplitHeader * c, kSplitSpan);
    std::vector<size_t> out;
    for (uint32_t g : ends) out.push_back(std::min(n, size_t(g) * group));
    return out;
  }

  void EmitAudioRun(size_t from, size_t to) {
    const int c = pieces[from].channels;
    std::vector<uint8_t> codes;
    for (size_t i = from; i < to; ++i) codes.insert(codes.end(), pieces[i].codes.begin(), pieces[i].codes.end());
    int channel = pieces[from].startChannel;
    if (costSplit) {
      size_t start = 0;
      for (size_t end : AudioBlockEnds(codes, c, channel)) {
        EmitAudioBlock(codes, start, end, c, channel);
        channel = int((size_t(channel) + (end - start)) % size_t(c));
        start = end;
      }
      return;
    }
    constexpr size_t kGroup = 16384;
    size_t blockStart = 0;
    int blockChannel = channel;
    AudioStats block;
    block.Clear(c);
    for (size_t g = 0; g < codes.size(); g += kGroup) {
      size_t ge = std::min(codes.size(), g + kGroup);
      AudioStats group;
      group.Clear(c);
      int ch = channel;
      for (size_t k = g; k < ge; ++k) {
        ++group.counts[ch][codes[k]];
        if (++ch == c) ch = 0;
      }
      if (g > blockStart) {
        AudioStats merged = block;
        merged.Add(group);
        if (merged.Bits() > block.Bits() + group.Bits() + kAudioHeaderEstimate * c) {
          EmitAudioBlock(codes, blockStart, g, c, blockChannel);
          blockStart = g;
          blockChannel = channel;
          block = group;
          channel = ch;
          continue;
        }
        block = merged;
      } else {
        block = group;
      }
      channel = ch;
    }
    if (blockStart < codes.size()) EmitAudioBlock(codes, blockStart, codes.size(), c, blockChannel);
  }

  void EmitSwitch() {
    if (!haveTables) return;
    if (audioMode) bits.Put(audioCode[emitChannel][kSymAudioTables], audioLen[emitChannel][kSymAudioTables]);
    else bits.Put(mainCode[kSymTables], mainLen[kSymTables]);
  }

  // Sends new LZ tables for a block with statistics st, or keeps the
  // current ones when they code the block for less than new ones with their
  // header would.
  void EmitLzTables(LzStats& st) {
    // Every table keeps a code for the switch, so that a later block or the
    // next solid entry can always change tables.
    ++st.main[kSymTables];
    // A small block keeps a code for what the tables in force could code,
    // so that the small blocks (or small solid entries) after it are more
    // often covered by its tables and need no header of their own.
    uint64_t count = 0;
    for (int i = 0; i < kMainSymbols; ++i) count += st.main[i];
    LzStats priced = st;
    if (haveTables && !audioMode && count < 16384) {
      for (int i = 0; i < kMainSymbols; ++i) priced.main[i] += mainLen[i] != 0;
      for (int i = 0; i < kDistSymbols; ++i) priced.dist[i] += distLen[i] != 0;
      for (int i = 0; i < kRepLenSymbols; ++i) priced.rep[i] += repLen[i] != 0;
    }
    // The switch goes out with the old tables, so build into a scratch copy.
    uint8_t all[kLzLengths];
    BuildCodeLengths(priced.main, kMainSymbols, kMaxCodeLength, all);
    BuildCodeLengths(priced.dist, kDistSymbols, kMaxCodeLength, all + kMainSymbols);
    BuildCodeLengths(priced.rep, kRepLenSymbols, kMaxCodeLength, all + kMainSymbols + kDistSymbols);
    LengthPlan header;
    bool planned = false, keep = false;
    if (costSplit && haveTables && !audioMode) planned = LeanTowardSaved(st, priced, all, header, keep);
    if (haveTables && !audioMode) {
      uint64_t oldBits = 0, newBits = 0;
      bool covered = true;
      auto add = [&](const uint32_t* counts, const uint8_t* current, const uint8_t* fresh, int n) {
        for (int i = 0; i < n; ++i) {
          if (!counts[i]) continue;
          covered &= current[i] != 0;
          oldBits += uint64_t(counts[i]) * current[i];
          newBits += uint64_t(counts[i]) * fresh[i];
        }
      };
      add(st.main, mainLen, all, kMainSymbols);
      add(st.dist, distLen, all + kMainSymbols, kDistSymbols);
      add(st.rep, repLen, all + kMainSymbols + kDistSymbols, kRepLenSymbols);
      if (covered) {
        if (!planned) header = PlanHeader(all, kLzLengths, keep);
        planned = true;
        newBits += header.bits + mainLen[kSymTables];
        if (oldBits <= newBits) {
          ++stats.reusedTables;
          return;
        }
      }
    }
    EmitSwitch();
    WriteHeader(false, 1, all, kLzLengths, planned ? &header : nullptr, keep);
    std::memcpy(mainLen, all, kMainSymbols);
    std::memcpy(distLen, all + kMainSymbols, kDistSymbols);
    std::memcpy(repLen, all + kMainSymbols + kDistSymbols, kRepLenSymbols);
    BuildCodes(mainLen, kMainSymbols, mainCode);
    BuildCodes(distLen, kDistSymbols, distCode);
    BuildCodes(repLen, kRepLenSymbols, repCode);
    haveTables = true;
    audioMode = false;
    ++stats.lzBlocks;
  }

  // st: the statistics of tokens [from, to).
  void EmitLzBlock(const std::vector<PackedToken>& tokens, size_t from, size_t to, LzStats st) {
    EmitLzTables(st);
    for (size_t i = from; i < to; ++i) PutToken(Unpack(tokens[i]));
  }

  void EmitEmptyBlock() {
    LzStats st;
    st.Clear();
    ++st.main[0];  // something to pad with that is not the switch
    EmitLzTables(st);
  }

  void PutToken(const Token& t) {
    switch (t.kind) {
      case Token::kLiteral:
        bits.Put(mainCode[t.value], mainLen[t.value]);
        ++stats.literals;
        break;
      case Token::kRepeatLast:
        bits.Put(mainCode[kSymRepeatLast], mainLen[kSymRepeatLast]);
        ++stats.repeatLast;
        break;
      case Token::kShort: {
        ++stats.shortMatches;
        int s = ShortSlot(t.value);
        bits.Put(mainCode[kSymShort + s], mainLen[kSymShort + s]);
        bits.Put(t.value - 1 - kShortBase[s], kShortBits[s]);
        break;
      }
      case Token::kOld: {
        ++stats.oldMatches[t.index];
        bits.Put(mainCode[kSymOldDist + t.index], mainLen[kSymOldDist + t.index]);
        uint32_t v = t.length - 2 - OldMatchBonus(t.value);
        int ls = LengthSlot(v);
        bits.Put(repCode[ls], repLen[ls]);
        bits.Put(v - kLengthBase[ls], kLengthBits[ls]);
        break;
      }
      case Token::kNew: {
        ++stats.newMatches;
        uint32_t v = t.length - 3 - NewMatchBonus(t.value);
        int ls = LengthSlot(v);
        bits.Put(mainCode[kSymMatch + ls], mainLen[kSymMatch + ls]);
        bits.Put(v - kLengthBase[ls], kLengthBits[ls]);
        int ds = DistanceSlot(t.value);
        bits.Put(distCode[ds], distLen[ds]);
        bits.Put(t.value - 1 - DistanceBaseOf(ds), DistanceBitsOf(ds));
        break;
      }
    }
  }

  void EmitAudioBlock(const std::vector<uint8_t>& codes, size_t from, size_t to, int c, int startChannel) {
    uint32_t counts[4][kAudioSymbols] = {};
    int ch = startChannel;
    for (size_t i = from; i < to; ++i) {
      ++counts[ch][codes[i]];
      if (++ch == c) ch = 0;
    }
    uint8_t all[kSavedLengths] = {};
    for (int j = 0; j < c; ++j) {
      ++counts[j][kSymAudioTables];
      // A table that no byte uses still needs a symbol other than the
      // switch, for the padding at the end of an entry.
      bool any = false;
      for (int s = 0; s < 256; ++s) any |= counts[j][s] != 0;
      if (!any) ++counts[j][0];
      BuildCodeLengths(counts[j], kAudioSymbols, kMaxCodeLength, all + j * kAudioSymbols);
    }
    // The tables in force serve when they cover the block and cost less
    // than new ones with their header.
    bool reuse = false, planned = false, keep = false;
    LengthPlan header;
    if (haveTables && audioMode && audioChannels == c && emitChannel == startChannel) {
      uint64_t oldBits = 0, newBits = 0;
      bool covered = true;
      for (int j = 0; j < c; ++j)
        for (int sym = 0; sym < kAudioSymbols; ++sym) {
          if (!counts[j][sym]) continue;
          covered &= audioLen[j][sym] != 0;
          oldBits += uint64_t(counts[j][sym]) * audioLen[j][sym];
          newBits += uint64_t(counts[j][sym]) * all[j * kAudioSymbols + sym];
        }
      if (covered) {
        planned = true;
        header = PlanHeader(all, kAudioSymbols * c, keep);
        newBits += header.bits + audioLen[emitChannel][kSymAudioTables];
        reuse = oldBits <= newBits;
      }
    }
    if (reuse) {
      ++stats.reusedTables;
    } else {
      EmitSwitch();
      WriteHeader(true, c, all, kAudioSymbols * c, planned ? &header : nullptr, keep);
      for (int j = 0; j < c; ++j) {
        std::memcpy(audioLen[j], all + j * kAudioSymbols, kAudioSymbols);
        BuildCodes(audioLen[j], kAudioSymbols, audioCode[j]);
      }
      // The decoder's channel after this header is the one the codes were
      // made for.
      if (c <= emitChannel) emitChannel = 0;
      ++stats.audioBlocks[c];
    }
    assert(emitChannel == startChannel);
    haveTables = true;
    audioMode = true;
    audioChannels = c;
    stats.audioBytes += to - from;
    ch = startChannel;
    for (size_t i = from; i < to; ++i) {
      bits.Put(audioCode[ch][codes[i]], audioLen[ch][codes[i]]);
      if (++ch == c) ch = 0;
    }
    emitChannel = ch;
  }

  // ------------------------------------------------------------ headers

  struct LengthPlan {
    std::vector<uint16_t> steps;  // symbol << 8 | extra
    uint8_t bitLengths[kBitLenSymbols];
    uint64_t bits;
  };

  // Codes lengths[0, n) as changes against base, choosing among single
  // changes and the 16/17/18 runs by their cost under a bit-length code
  // that is refined over a few rounds.
  static LengthPlan PlanLengths(const uint8_t* lengths, const uint8_t* base, int n) {
    constexpr uint32_t kNone = 0xFFFFFFFF;
    uint32_t price[kBitLenSymbols];
    std::fill(std::begin(price), std::end(price), 5u);
    LengthPlan best;
    best.bits = ~uint64_t(0);
    std::vector<uint32_t> cost(size_t(n) + 1);
    std::vector<uint16_t> step(size_t(n) + 1);
    std::vector<uint16_t> span(size_t(n) + 1);
    for (int round = 0; round < 4; ++round) {
      std::fill(cost.begin(), cost.end(), kNone);
      cost[0] = 0;
      for (int i = 0; i < n; ++i) {
        if (cost[size_t(i)] == kNone) continue;
        auto relax = [&](int r, int sym, int extra, uint32_t extraBits) {
          if (price[sym] == kNone) return;
          uint32_t c = cost[size_t(i)] + price[sym] + extraBits;
          if (c < cost[size_t(i + r)]) {
            cost[size_t(i + r)] = c;
            step[size_t(i + r)] = uint16_t(sym << 8 | extra);
            span[size_t(i + r)] = uint16_t(r);
          }
        };
        relax(1, (lengths[i] - base[i]) & 15, 0, 0);
        if (i > 0) {
          int run = 0;
          while (run < 6 && i + run < n && lengths[i + run] == lengths[i - 1]) ++run;
          for (int r = 3; r <= run; ++r) relax(r, 16, r - 3, 2);
        }
        int zeros = 0;
        while (zeros < 138 && i + zeros < n && lengths[i + zeros] == 0) ++zeros;
        for (int r = 3; r <= std::min(zeros, 10); ++r) relax(r, 17, r - 3, 3);
        // Long zero runs: the whole run, or a little less to leave room for
        // a shorter run after it; the lengths between never pay more.
        for (int r = std::max(11, zeros - 3); r <= zeros; ++r) relax(r, 18, r - 11, 7);
      }
      LengthPlan plan;
      for (int i = n; i > 0; i -= span[size_t(i)]) plan.steps.push_back(step[size_t(i)]);
      std::reverse(plan.steps.begin(), plan.steps.end());
      uint32_t freq[kBitLenSymbols] = {};
      for (uint16_t s : plan.steps) ++freq[s >> 8];
      BuildCodeLengths(freq, kBitLenSymbols, kMaxCodeLength, plan.bitLengths);
      plan.bits = 2 + 76;
      static constexpr uint8_t kExtra[3] = {2, 3, 7};
      for (uint16_t s : plan.steps) {
        int sym = s >> 8;
        plan.bits += plan.bitLengths[sym] + (sym >= 16 ? kExtra[sym - 16] : 0);
      }
      // Once a round brings nothing, the prices have settled: later rounds
      // hardly ever find a cheaper plan, and headers are many in an
      // archive of small files.
      if (plan.bits >= best.bits) break;
      best = plan;
      for (int s = 0; s < kBitLenSymbols; ++s) price[s] = plan.bitLengths[s] ? plan.bitLengths[s] : kNone;
    }
    return best;
  }

  // The cheaper way to send lengths[0, n): as changes against the saved
  // lengths (keep) when the decoder's saved lengths are certain, or whole.
  LengthPlan PlanHeader(const uint8_t* lengths, int n, bool& keep) const {
    static const uint8_t kZeros[kSavedLengths] = {};
    bool canKeep = std::all_of(savedKnown, savedKnown + n, [](bool k) { return k; });
    LengthPlan plan = PlanLengths(lengths, kZeros, n);
    keep = false;
    if (canKeep) {
      LengthPlan delta = PlanLengths(lengths, saved, n);
      if (delta.bits < plan.bits) plan = std::move(delta), keep = true;
    }
    if (n != kLzLengths) plan.bits += 2;  // the channel count of an audio header
    return plan;
  }

  // A header costs less the more of its lengths equal the saved ones.  Code
  // lengths built from the block's counts mixed with some of the
  // distribution the saved lengths stand for are tried against the block's
  // own; the cheapest block, header included, wins.  all holds the block's
  // own lengths and receives the winner, header its plan.
  bool LeanTowardSaved(const LzStats& st, const LzStats& priced, uint8_t* all, LengthPlan& header, bool& keep) const {
    auto dataBits = [&](const uint8_t* lengths) {
      uint64_t b = 0;
      for (int i = 0; i < kMainSymbols; ++i) b += uint64_t(st.main[i]) * lengths[i];
      for (int i = 0; i < kDistSymbols; ++i) b += uint64_t(st.dist[i]) * lengths[kMainSymbols + i];
      for (int i = 0; i < kRepLenSymbols; ++i) b += uint64_t(st.rep[i]) * lengths[kMainSymbols + kDistSymbols + i];
      return b;
    };
    header = PlanHeader(all, kLzLengths, keep);
    if (!keep) return true;
    uint64_t best = dataBits(all) + header.bits;
    static constexpr double kShares[] = {0.02, 0.08, 0.25};
    for (double share : kShares) {
      uint8_t lengths[kLzLengths];
      auto build = [&](const uint32_t* counts, int at, int n) {
        uint64_t total = 0;
        for (int i = 0; i < n; ++i) total += counts[i];
        std::vector<uint32_t> mixed(static_cast<size_t>(n), 0u);
        for (int i = 0; i < n; ++i) {
          const uint8_t l = saved[at + i];
          mixed[size_t(i)] = counts[i] * 64u + (l ? uint32_t(double(total) * 64.0 * share / double(1u << l) + 0.5) : 0u);
        }
        BuildCodeLengths(mixed.data(), n, kMaxCodeLength, lengths + at);
      };
      build(priced.main, 0, kMainSymbols);
      build(priced.dist, kMainSymbols, kDistSymbols);
      build(priced.rep, kMainSymbols + kDistSymbols, kRepLenSymbols);
      bool k = false;
      LengthPlan plan = PlanHeader(lengths, kLzLengths, k);
      const uint64_t bits = dataBits(lengths) + plan.bits;
      if (bits < best) {
        best = bits;
        std::memcpy(all, lengths, kLzLengths);
        header = std::move(plan);
        keep = k;
      }
    }
    return true;
  }

  // plan: the header's plan when already made (with its keep flag).
  void WriteHeader(bool audioTables, int channels, const uint8_t* lengths, int n, const LengthPlan* made = nullptr,
                   bool madeKeep = false) {
    bool keep = madeKeep;
    LengthPlan plan = made ? *made : PlanHeader(lengths, n, keep);
    stats.keptHeaders += keep;
    const uint64_t headerStart = bits.BitCount();
    bits.Put(audioTables, 1);
    bits.Put(keep, 1);
    if (audioTables) bits.Put(uint32_t(channels - 1), 2);
    for (int b = 0; b < kBitLenSymbols; ++b) bits.Put(plan.bitLengths[b], 4);
    uint16_t codes[kBitLenSymbols];
    BuildCodes(plan.bitLengths, kBitLenSymbols, codes);
    static constexpr uint8_t kExtra[3] = {2, 3, 7};
    for (uint16_t s : plan.steps) {
      int sym = s >> 8;
      bits.Put(codes[sym], plan.bitLengths[sym]);
      if (sym >= 16) bits.Put(s & 0xFF, kExtra[sym - 16]);
    }
    stats.headerBits += bits.BitCount() - headerStart;
    // What the decoder's saved lengths hold now.  Past n they are either
    // kept or cleared, depending on the decoder: only zeros are certain.
    if (!keep) {
      std::memset(saved, 0, sizeof(saved));
      std::fill(std::begin(savedKnown), std::end(savedKnown), true);
    } else {
      for (int i = n; i < kSavedLengths; ++i)
        if (saved[i] != 0) savedKnown[i] = false;
    }
    std::memcpy(saved, lengths, size_t(n));
    std::fill(savedKnown, savedKnown + n, true);
  }

  // ------------------------------------------------------------ output

  void Flush() {
    std::vector<uint8_t>& out = bits.Bytes();
    if (!out.empty()) {
      sink(out.data(), out.size());
      packed += out.size();
      out.clear();
    }
  }

  // A symbol of the current tables that the end-of-entry look may read and
  // drop: any coded symbol but the switch.
  void PutHarmlessSymbol() {
    if (!haveTables) return;
    if (audioMode) {
      for (int s = 0; s < 256; ++s)
        if (audioLen[emitChannel][s]) return bits.Put(audioCode[emitChannel][s], audioLen[emitChannel][s]);
    } else {
      for (int s = 0; s < kMainSymbols; ++s)
        if (s != kSymTables && mainLen[s]) return bits.Put(mainCode[s], mainLen[s]);
    }
  }

  void Finish() {
    const uint32_t align = std::max<uint32_t>(1, options.alignment);
    uint64_t bytes = packed + (bits.BitCount() + 7) / 8;
    if (bytes % align != 0) {
      PutHarmlessSymbol();
      bits.AlignToByte();
      while ((packed + bits.Bytes().size()) % align != 0) bits.Put(0, 8);
    }
    bits.AlignToByte();
    Flush();
  }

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
  uint8_t mainLen[kMainSymbols], distLen[kDistSymbols], repLen[kRepLenSymbols];
  uint16_t mainCode[kMainSymbols], distCode[kDistSymbols], repCode[kRepLenSymbols];
  uint8_t audioLen[4][kAudioSymbols];
  uint16_t audioCode[4][kAudioSymbols];
  int audioChannels = 1;
  uint8_t saved[kSavedLengths];
  bool savedKnown[kSavedLengths];
};

}  // namespace

// ---------------------------------------------------------------- threads
//
// The input is cut into chunks of at most 1 MiB of one entry, and the
// stream of chunks into slices of about kSliceBytes (a non-solid entry
// always opens a slice).  Each slice is parsed by one parser in chunk
// order; different slices go to different threads.  The coder takes the
// parsed chunks in stream order on the caller's thread, so the sink is only
// ever called from the calls of Encoder20.  Where slices begin depends only
// on the sizes of the entries and chunks, so the packed stream is the same
// for any number of threads.

namespace {

constexpr uint64_t kSliceBytes = 8u << 20;

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

struct Slice;

struct ChunkJob {
  Bytes data;
  Slice* slice = nullptr;
  bool entryStart = false;  // the first chunk of its entry
  bool entryEnd = false;    // the last chunk of its entry
  bool solid = false;       // its entry continues the stream
  bool parsed = false;      // set by the parsing thread, under the lock
  std::vector<Piece> pieces;
  uint64_t tokenBytes = 0;  // what pieces holds, once parsed
};

struct Slice {
  std::vector<Bytes> history;  // the stream before the slice, oldest first
  size_t historySkip = 0;      // bytes of history[0] before the last 1 MiB
  std::deque<ChunkJob*> pending;
  ChunkParser* parser = nullptr;
  bool started = false;  // the parser has been given the history
  bool busy = false;     // a thread is parsing its chunks
  bool closed = false;   // no more chunks will come
};

}  // namespace

struct Encoder20::Impl {
  EncoderOptions options;
  int threads;
  Emitter emitter;
  std::function<void(uint64_t)> entryDone;

  // The entry being received.
  std::shared_ptr<std::vector<uint8_t>> gathering;
  bool anyEntry = false;
  bool entryOpen = false;
  bool entrySolid = false;
  bool entryFirstChunk = false;

  // Slices and chunks on their way.
  std::mutex lock;
  std::condition_variable workReady, chunkParsed;
  std::deque<std::unique_ptr<Slice>> slices;  // oldest first; the last one takes new chunks
  std::deque<std::unique_ptr<ChunkJob>> queue;  // not coded yet, stream order
  uint64_t sliceBytes = 0;
  // What the chunks not coded yet hold: their bytes, and the tokens of
  // those parsed.  Past the bound the caller waits for the coder and the
  // threads parse only the oldest slice.  Three quarters of a slice per
  // thread keeps a second slice going beside the oldest one (its tokens
  // take about as much room as its bytes), and the memory of two threads
  // near twice that of one.
  uint64_t heldBytes = 0;
  const uint64_t limit = uint64_t(threads) * kSliceBytes * 3 / 4;
  std::deque<Bytes> recent;  // the last 1 MiB (or more) of the stream
  uint64_t recentBytes = 0;
  std::vector<std::unique_ptr<ChunkParser>> parsers;
  std::vector<ChunkParser*> idle;
  std::vector<std::thread> workers;
  bool stopping = false;

  Impl(const EncoderOptions& o, PackedSink s)
      : options(o), threads(std::max(1, o.threads)), emitter(o, std::move(s)) {
    if (threads > 1)
      for (int i = 0; i < threads; ++i) workers.emplace_back([this] { Work(); });
  }

  ~Impl() {
    {
      std::lock_guard<std::mutex> g(lock);
      stopping = true;
    }
    workReady.notify_all();
    for (std::thread& t : workers) t.join();
  }

  // ------------------------------------------------------------ input

  void Begin(bool solid) {
    entrySolid = solid && anyEntry;
    anyEntry = true;
    entryOpen = true;
    entryFirstChunk = true;
    gathering = std::make_shared<std::vector<uint8_t>>();
  }

  void Write(const uint8_t* data, size_t size) {
    while (size > 0) {
      if (gathering->size() == kChunk) {
        Submit(false);
        gathering = std::make_shared<std::vector<uint8_t>>();
        gathering->reserve(kChunk);
      }
      size_t n = std::min(size, size_t(kChunk) - gathering->size());
      gathering->insert(gathering->end(), data, data + n);
      data += n;
      size -= n;
    }
  }

  void End() {
    Submit(true);
    gathering.reset();
    entryOpen = false;
  }

  // Passes the gathered chunk on to be parsed, then codes what is ready;
  // with more bytes on their way than the threads need, waits for some.
  void Submit(bool last) {
    auto job = std::make_unique<ChunkJob>();
    job->data = gathering;
    job->entryStart = entryFirstChunk;
    job->entryEnd = last;
    job->solid = entrySolid;
    entryFirstChunk = false;
    const uint64_t n = gathering->size();
    ChunkJob* raw = job.get();
    {
      std::lock_guard<std::mutex> g(lock);
      const bool fresh = job->entryStart && !job->solid;
      if (fresh) recent.clear(), recentBytes = 0;
      if (slices.empty() || slices.back()->closed || fresh || sliceBytes >= kSliceBytes) OpenSlice();
      Slice* s = slices.back().get();
      raw->slice = s;
      s->pending.push_back(raw);
      sliceBytes += n;
      queue.push_back(std::move(job));
      heldBytes += n;
      recent.push_back(gathering);
      recentBytes += n;
      while (recent.size() > 1 && recentBytes - recent.front()->size() >= kHistory) {
        recentBytes -= recent.front()->size();
        recent.pop_front();
      }
    }
    if (threads == 1) {
      ParseInline();
    } else {
      workReady.notify_one();
    }
    Emit(false);
    for (;;) {
      {
        std::lock_guard<std::mutex> g(lock);
        if (heldBytes <= limit) break;
      }
      EmitOne();
    }
  }

  // Under the lock: a new slice after the bytes of recent.
  void OpenSlice() {
    if (!slices.empty()) {
      slices.back()->closed = true;
      Retire();
    }
    auto s = std::make_unique<Slice>();
    s->history.assign(recent.begin(), recent.end());
    s->historySkip = recentBytes > kHistory ? size_t(recentBytes - kHistory) : 0;
    slices.push_back(std::move(s));
    sliceBytes = 0;
  }

  // Under the lock: slices whose chunks are all parsed give their parser back.
  void Retire() {
    for (auto it = slices.begin(); it != slices.end();) {
      Slice& s = **it;
      if (s.closed && !s.busy && s.pending.empty()) {
        if (s.parser) idle.push_back(s.parser);
        it = slices.erase(it);
      } else {
        ++it;
      }
    }
  }

  ChunkParser* TakeParser() {
    if (!idle.empty()) {
      ChunkParser* p = idle.back();
      idle.pop_back();
      return p;
    }
    parsers.push_back(std::make_unique<ChunkParser>(options));
    return parsers.back().get();
  }

  // Parses the chunks of s that are waiting; entered and left with the
  // lock held (as lk), which is let go while parsing.
  void ParseSlice(Slice& s, std::unique_lock<std::mutex>& lk) {
    s.busy = true;
    if (!s.parser) s.parser = TakeParser();
    while (!s.pending.empty() && !stopping && MayParse(s)) {
      ChunkJob* job = s.pending.front();
      s.pending.pop_front();
      const bool first = !s.started;
      s.started = true;
      lk.unlock();
      if (first) {
        std::vector<std::pair<const uint8_t*, size_t>> history;
        size_t skip = s.historySkip;
        for (const Bytes& b : s.history) {
          history.push_back({b->data() + skip, b->size() - skip});
          skip = 0;
        }
        s.parser->Start(history);
      }
      s.parser->Parse(job->data->data(), uint32_t(job->data->size()), job->pieces);
      uint64_t tokenBytes = 0;
      for (const Piece& p : job->pieces) tokenBytes += p.tokens.capacity() * sizeof(PackedToken);
      lk.lock();
      job->tokenBytes = tokenBytes;
      heldBytes += tokenBytes;
      job->parsed = true;
      chunkParsed.notify_all();
    }
    s.busy = false;
    Retire();
  }

  void ParseInline() {
    std::unique_lock<std::mutex> lk(lock);
    for (;;) {
      Slice* s = nullptr;
      for (auto& c : slices)
        if (!c->pending.empty()) {
          s = c.get();
          break;
        }
      if (!s) return;
      ParseSlice(*s, lk);
    }
  }

  // Under the lock: whether a thread may parse the next chunk of s.  The
  // oldest slice is always parsed (the coder waits for it); the others
  // only while what the chunks on their way hold is within the bound.
  bool MayParse(const Slice& s) const { return threads == 1 || &s == slices.front().get() || heldBytes <= limit; }

  void Work() {
    std::unique_lock<std::mutex> lk(lock);
    for (;;) {
      Slice* s = nullptr;
      workReady.wait(lk, [&] {
        if (stopping) return true;
        // The oldest slice with work that no other thread has.
        for (auto& c : slices)
          if (!c->busy && !c->pending.empty() && MayParse(*c)) return (s = c.get()) != nullptr;
        return false;
      });
      if (stopping) return;
      ParseSlice(*s, lk);
      // Another slice may have waited while this one was busy.
      workReady.notify_one();
    }
  }

  // ------------------------------------------------------------ output

  // Codes the chunks at the front of the queue that are parsed; with wait,
  // all of them, waiting for each.
  void Emit(bool wait) {
    while (!queue.empty()) {
      ChunkJob* job = queue.front().get();
      {
        std::unique_lock<std::mutex> lk(lock);
        if (!job->parsed) {
          if (!wait) return;
          chunkParsed.wait(lk, [job] { return job->parsed; });
        }
      }
      CodeFront();
    }
  }

  // Codes the chunk at the front of the queue, waiting for its parse.
  void EmitOne() {
    ChunkJob* job = queue.front().get();
    {
      std::unique_lock<std::mutex> lk(lock);
      chunkParsed.wait(lk, [job] { return job->parsed; });
    }
    CodeFront();
  }

  void CodeFront() {
    std::unique_ptr<ChunkJob> job = std::move(queue.front());
    queue.pop_front();
    {
      std::lock_guard<std::mutex> g(lock);
      heldBytes -= job->data->size() + job->tokenBytes;
    }
    if (threads > 1) workReady.notify_all();
    if (job->entryStart) emitter.BeginEntry(job->solid);
    emitter.Chunk(job->data->data(), job->pieces);
    if (job->entryEnd) {
      emitter.EndEntry();
      if (entryDone) entryDone(emitter.packed);
    }
  }
};

Encoder20::Encoder20(const EncoderOptions& options, PackedSink sink)
    : impl_(std::make_unique<Impl>(options, std::move(sink))) {}
Encoder20::~Encoder20() = default;
void Encoder20::BeginEntry(bool solid) { impl_->Begin(solid); }
void Encoder20::Write(const uint8_t* data, size_t size) { impl_->Write(data, size); }
void Encoder20::EndEntry() { impl_->End(); }
void Encoder20::Poll() { impl_->Emit(false); }
void Encoder20::Flush() { impl_->Emit(true); }
void Encoder20::OnEntryDone(std::function<void(uint64_t)> done) { impl_->entryDone = std::move(done); }
uint64_t Encoder20::PackedSize() const { return impl_->emitter.packed; }
const EncoderStats& Encoder20::Stats() const { return impl_->emitter.stats; }

std::vector<uint8_t> Compress20(const uint8_t* data, size_t size, const EncoderOptions& options) {
  std::vector<uint8_t> out;
  Encoder20 encoder(options, [&out](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
  encoder.BeginEntry(false);
  encoder.Write(data, size);
  encoder.EndEntry();
  encoder.Flush();
  return out;
}
