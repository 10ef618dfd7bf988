// The emitter: codes the parsed pieces in stream order.  Runs of the same
// mode are split into blocks where the statistics change (greedily on the
// fast levels, by the cheapest cut on the best); a block gets new tables
// (the table switch of the tables before, then a header) unless the tables
// in force code it for less.  Then the symbols, and the padding and end of
// every entry.  The table headers themselves are made in enc_header.cpp.
#include "kelpak/encode/enc_emitter.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>

namespace enc {

Emitter::Emitter(const EncoderOptions& o, PackedSink s)
    : options(o), sink(std::move(s)), costSplit(ParamsForLevel(o.level).optimal) {
  Reset();
}

void Emitter::BeginEntry(bool solid) {
  entrySolid = solid;
  if (!solid) Reset();
  packed = 0;
  bits = BitWriter();
}

void Emitter::Chunk(const uint8_t* data, std::vector<Piece>& parsed) {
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

void Emitter::EndEntry() {
  if (!haveTables && !entrySolid) EmitEmptyBlock();
  Finish();
}

void Emitter::Reset() {
  audio.Reset();
  haveTables = false;
  audioMode = false;
  emitChannel = 0;
  std::memset(saved, 0, sizeof(saved));
  std::fill(std::begin(savedKnown), std::end(savedKnown), true);
}

void Emitter::EmitPieces() {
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

void Emitter::EmitLzRun(size_t from, size_t to) {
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
std::vector<size_t> Emitter::LzBlockEnds(const std::vector<PackedToken>& tokens) const {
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
        case Token::kShort: ++row[kSymShortMatch + ShortSlot(t.value)]; break;
        case Token::kOld:
          ++row[kSymOldDistance + t.index];
          ++row[kMainSymbols + kDistanceSymbols + LengthSlot(t.length - kMinOldLength - OldMatchBonus(t.value))];
          break;
        case Token::kNew:
          ++row[kSymNewMatch + LengthSlot(t.length - kMinNewLength - NewMatchBonus(t.value))];
          ++row[kMainSymbols + DistanceSlot(t.value)];
          break;
      }
    }
  }
  std::vector<size_t> ends;
  for (uint32_t g : CheapestBlocks(prefix, groups, kLzLengths, {kMainSymbols, kDistanceSymbols, kRepeatLengthSymbols},
                                   kLzSplitHeader, kSplitSpan))
    ends.push_back(std::min(n, size_t(g) * group));
  return ends;
}

// The same for audio codes: groups of whole frames, one alphabet per
// channel.
std::vector<size_t> Emitter::AudioBlockEnds(const std::vector<uint8_t>& codes, int c, int channel) const {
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

void Emitter::EmitAudioRun(size_t from, size_t to) {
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

void Emitter::EmitSwitch() {
  if (!haveTables) return;
  if (audioMode) bits.Put(audioCode[emitChannel][kSymAudioNewTables], audioLen[emitChannel][kSymAudioNewTables]);
  else bits.Put(mainCode[kSymNewTables], mainLen[kSymNewTables]);
}

// Sends new LZ tables for a block with statistics st, or keeps the
// current ones when they code the block for less than new ones with their
// header would.
void Emitter::EmitLzTables(LzStats& st) {
  // Every table keeps a code for the switch, so that a later block or the
  // next solid entry can always change tables.
  ++st.main[kSymNewTables];
  // A small block keeps a code for what the tables in force could code,
  // so that the small blocks (or small solid entries) after it are more
  // often covered by its tables and need no header of their own.
  uint64_t count = 0;
  for (uint32_t i = 0; i < kMainSymbols; ++i) count += st.main[i];
  LzStats priced = st;
  if (haveTables && !audioMode && count < 16384) {
    for (uint32_t i = 0; i < kMainSymbols; ++i) priced.main[i] += mainLen[i] != 0;
    for (uint32_t i = 0; i < kDistanceSymbols; ++i) priced.dist[i] += distLen[i] != 0;
    for (uint32_t i = 0; i < kRepeatLengthSymbols; ++i) priced.rep[i] += repLen[i] != 0;
  }
  // The switch goes out with the old tables, so build into a scratch copy.
  uint8_t all[kLzLengths];
  BuildCodeLengths(priced.main, kMainSymbols, kMaxCodeLength, all);
  BuildCodeLengths(priced.dist, kDistanceSymbols, kMaxCodeLength, all + kMainSymbols);
  BuildCodeLengths(priced.rep, kRepeatLengthSymbols, kMaxCodeLength, all + kMainSymbols + kDistanceSymbols);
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
    add(st.dist, distLen, all + kMainSymbols, kDistanceSymbols);
    add(st.rep, repLen, all + kMainSymbols + kDistanceSymbols, kRepeatLengthSymbols);
    if (covered) {
      if (!planned) header = PlanHeader(all, kLzLengths, keep);
      planned = true;
      newBits += header.bits + mainLen[kSymNewTables];
      if (oldBits <= newBits) {
        ++stats.reusedTables;
        return;
      }
    }
  }
  EmitSwitch();
  WriteHeader(false, 1, all, kLzLengths, planned ? &header : nullptr, keep);
  std::memcpy(mainLen, all, kMainSymbols);
  std::memcpy(distLen, all + kMainSymbols, kDistanceSymbols);
  std::memcpy(repLen, all + kMainSymbols + kDistanceSymbols, kRepeatLengthSymbols);
  BuildCodes(mainLen, kMainSymbols, mainCode);
  BuildCodes(distLen, kDistanceSymbols, distCode);
  BuildCodes(repLen, kRepeatLengthSymbols, repCode);
  haveTables = true;
  audioMode = false;
  ++stats.lzBlocks;
}

// st: the statistics of tokens [from, to).
void Emitter::EmitLzBlock(const std::vector<PackedToken>& tokens, size_t from, size_t to, LzStats st) {
  EmitLzTables(st);
  for (size_t i = from; i < to; ++i) PutToken(Unpack(tokens[i]));
}

void Emitter::EmitEmptyBlock() {
  LzStats st;
  st.Clear();
  ++st.main[0];  // something to pad with that is not the switch
  EmitLzTables(st);
}

void Emitter::PutToken(const Token& t) {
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
      bits.Put(mainCode[kSymShortMatch + s], mainLen[kSymShortMatch + s]);
      bits.Put(t.value - 1 - kShortDistanceBase[s], kShortDistanceBits[s]);
      break;
    }
    case Token::kOld: {
      ++stats.oldMatches[t.index];
      bits.Put(mainCode[kSymOldDistance + t.index], mainLen[kSymOldDistance + t.index]);
      uint32_t v = t.length - kMinOldLength - OldMatchBonus(t.value);
      int ls = LengthSlot(v);
      bits.Put(repCode[ls], repLen[ls]);
      bits.Put(v - kLengthBase[ls], kLengthBits[ls]);
      break;
    }
    case Token::kNew: {
      ++stats.newMatches;
      uint32_t v = t.length - kMinNewLength - NewMatchBonus(t.value);
      int ls = LengthSlot(v);
      bits.Put(mainCode[kSymNewMatch + ls], mainLen[kSymNewMatch + ls]);
      bits.Put(v - kLengthBase[ls], kLengthBits[ls]);
      int ds = DistanceSlot(t.value);
      bits.Put(distCode[ds], distLen[ds]);
      bits.Put(t.value - 1 - kDistanceBase[ds], kDistanceBits[ds]);
      break;
    }
  }
}

void Emitter::EmitAudioBlock(const std::vector<uint8_t>& codes, size_t from, size_t to, int c, int startChannel) {
  uint32_t counts[kMaxChannels][kAudioSymbols] = {};
  int ch = startChannel;
  for (size_t i = from; i < to; ++i) {
    ++counts[ch][codes[i]];
    if (++ch == c) ch = 0;
  }
  uint8_t all[kSavedLengths] = {};
  for (int j = 0; j < c; ++j) {
    ++counts[j][kSymAudioNewTables];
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
      for (uint32_t sym = 0; sym < kAudioSymbols; ++sym) {
        if (!counts[j][sym]) continue;
        covered &= audioLen[j][sym] != 0;
        oldBits += uint64_t(counts[j][sym]) * audioLen[j][sym];
        newBits += uint64_t(counts[j][sym]) * all[j * kAudioSymbols + sym];
      }
    if (covered) {
      planned = true;
      header = PlanHeader(all, kAudioSymbols * c, keep);
      newBits += header.bits + audioLen[emitChannel][kSymAudioNewTables];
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

void Emitter::Flush() {
  std::vector<uint8_t>& out = bits.Bytes();
  if (!out.empty()) {
    sink(out.data(), out.size());
    packed += out.size();
    out.clear();
  }
}

// A symbol of the current tables that the end-of-entry look may read and
// drop: any coded symbol but the switch.
void Emitter::PutHarmlessSymbol() {
  if (!haveTables) return;
  if (audioMode) {
    for (int s = 0; s < 256; ++s)
      if (audioLen[emitChannel][s]) return bits.Put(audioCode[emitChannel][s], audioLen[emitChannel][s]);
  } else {
    for (uint32_t s = 0; s < kMainSymbols; ++s)
      if (s != kSymNewTables && mainLen[s]) return bits.Put(mainCode[s], mainLen[s]);
  }
}

void Emitter::Finish() {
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

}  // namespace enc
