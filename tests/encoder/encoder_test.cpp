// Property: every stream the encoder makes decodes, through the module's
// decoder, to exactly the bytes that went in, for every level and mode, in
// single entries and in solid chains, and the encoder really uses the
// symbol kinds and modes that the data calls for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "kelpak/encode/enc_internal.h"
#include "kelpak/encode/encoder20.h"
#include "tests/encoder/roundtrip.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// Text-like data from a small vocabulary: many matches at all distances.
Bytes Words(size_t n, uint32_t seed) {
  static const char* kWords[] = {"the ", "window ", "of ", "matches ", "table ", "header ", "length ",
                                 "distance ", "bits\n", "a ", "symbol ", "code ", "entry ", "solid "};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const char* w = kWords[rng() % 14];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(n);
  return b;
}

// Interleaved 8-bit channels of slowly varying waves with a little noise.
Bytes Sound(size_t frames, int channels, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  b.reserve(frames * size_t(channels));
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      double v = 100 * std::sin(double(i) * (0.01 + 0.007 * c)) + 20 * std::sin(double(i) * 0.13);
      b.push_back(uint8_t(int(128 + v + int(rng() % 5) - 2)));
    }
  return b;
}

// 16-bit little-endian mono samples: two byte channels.
Bytes Sound16(size_t frames, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  for (size_t i = 0; i < frames; ++i) {
    int v = int(9000 * std::sin(double(i) * 0.02) + 3000 * std::sin(double(i) * 0.31)) + int(rng() % 33) - 16;
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  return b;
}

struct Packed {
  Bytes data;
  EncoderStats stats;
};

Packed Pack(const Bytes& in, const EncoderOptions& o) {
  Packed p;
  Encoder20 e(o, [&p](const uint8_t* d, size_t n) { p.data.insert(p.data.end(), d, d + n); });
  e.BeginEntry(false);
  // Uneven pieces, as an archive writer reading a file would give them.
  size_t pos = 0, step = 1;
  while (pos < in.size()) {
    size_t n = std::min(in.size() - pos, step);
    e.Write(in.data() + pos, n);
    pos += n;
    step = step * 7 + 13;
    if (step > 700000) step = 1;
  }
  e.EndEntry();
  p.stats = e.Stats();
  return p;
}

::testing::AssertionResult RoundTrip(const Bytes& in, const EncoderOptions& o, EncoderStats* stats = nullptr) {
  Packed p = Pack(in, o);
  if (stats) *stats = p.stats;
  ChainDecoder d;
  Bytes out = d.Decode(p.data, uint32_t(in.size()), false);
  if (d.Overshoot() != 0) return ::testing::AssertionFailure() << "overshoot " << d.Overshoot();
  if (out.size() != in.size()) return ::testing::AssertionFailure() << "size " << out.size() << " vs " << in.size();
  for (size_t i = 0; i < in.size(); ++i)
    if (out[i] != in[i]) return ::testing::AssertionFailure() << "first difference at " << i << " of " << in.size();
  return ::testing::AssertionSuccess();
}

EncoderOptions Options(int level, int audio = -1, uint32_t alignment = 1) {
  EncoderOptions o;
  o.level = level;
  o.audio = audio;
  o.alignment = alignment;
  return o;
}

// Packs entries as one solid chain with one encoder; one packed stream per
// entry.
std::vector<Bytes> PackSolidChain(const std::vector<Bytes>& entries, const EncoderOptions& o,
                                  EncoderStats* stats = nullptr) {
  std::vector<Bytes> packed;
  Encoder20 e(o, [&packed](const uint8_t* d, size_t n) { packed.back().insert(packed.back().end(), d, d + n); });
  for (const Bytes& entry : entries) {
    packed.emplace_back();
    e.BeginEntry(true);
    e.Write(entry.data(), entry.size());
    e.EndEntry();
  }
  if (stats) *stats = e.Stats();
  return packed;
}

TEST(EncoderRoundTrip, TinyInputsAtEveryLevelAndMode) {
  const Bytes cases[] = {{}, {0}, {255}, {7, 7}, {1, 2, 3}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, Words(40, 1)};
  for (int level = 1; level <= 5; ++level)
    for (int audio = -1; audio <= 1; ++audio)
      for (const Bytes& c : cases)
        EXPECT_TRUE(RoundTrip(c, Options(level, audio))) << "level " << level << " audio " << audio << " size "
                                                        << c.size();
}

TEST(EncoderRoundTrip, RandomTextAndRunsAtEveryLevel) {
  Bytes zeros(300000, 0);
  Bytes runs;
  std::mt19937 rng(5);
  while (runs.size() < 400000) runs.insert(runs.end(), rng() % 600 + 1, uint8_t(rng() % 4));
  const Bytes cases[] = {RandomBytes(200000, 3), Words(500000, 4), zeros, runs};
  for (int level = 1; level <= 5; ++level)
    for (const Bytes& c : cases) EXPECT_TRUE(RoundTrip(c, Options(level))) << "level " << level;
}

// Every kind of step appears where the data calls for it: new matches,
// all four old distances, the repeat of the last match and short matches.
TEST(EncoderRoundTrip, UsesEverySymbolKind) {
  std::mt19937 rng(11);
  Bytes data;
  Bytes blocks[4];
  for (auto& b : blocks) b = RandomBytes(300, rng());
  while (data.size() < 600000) {
    switch (rng() % 6) {
      case 0:  // a fresh random stretch
        for (int i = 0; i < 40; ++i) data.push_back(uint8_t(rng()));
        break;
      case 1:  // a copy of one of four stretches: distances come back
      case 2: {
        const Bytes& b = blocks[rng() % 4];
        size_t off = rng() % 200;
        data.insert(data.end(), b.begin() + long(off), b.begin() + long(off + 20 + rng() % 60));
        break;
      }
      case 3:  // the same distance again with a change in between
        if (data.size() > 100) {
          size_t d = 50 + rng() % 40;
          for (int i = 0; i < 12; ++i) data.push_back(data[data.size() - d]);
          data.push_back(uint8_t(rng()));
          for (int i = 0; i < 12; ++i) data.push_back(data[data.size() - d]);
        }
        break;
      case 4:  // pairs seen shortly before
        if (data.size() > 300) {
          size_t d = 3 + rng() % 250;
          data.push_back(data[data.size() - d]);
          data.push_back(data[data.size() - d]);
          data.push_back(uint8_t(rng()));
        }
        break;
      case 5: {  // the last match repeated right away
        if (data.size() > 500) {
          size_t d = 100 + rng() % 300;
          for (int r = 0; r < 2; ++r) {
            for (int i = 0; i < 16; ++i) data.push_back(data[data.size() - d]);
            data.push_back(uint8_t(rng()));
          }
        }
        break;
      }
    }
  }
  // Copies from a fixed set of distances taken in turn, one fresh byte
  // between them: with a cycle of k distances the one wanted next is always
  // the k-th most recent, so every old-distance symbol has its stretch.
  const size_t kDistances[4] = {300, 1000, 5000, 20000};
  for (int cycle = 1; cycle <= 4; ++cycle)
    for (int r = 0; r < 3000; ++r)
      for (int j = 0; j < cycle; ++j) {
        for (int i = 0; i < 12; ++i) data.push_back(data[data.size() - kDistances[j]]);
        data.push_back(uint8_t(rng()));
      }
  for (int level : {1, 3, 5}) {
    EncoderStats s;
    ASSERT_TRUE(RoundTrip(data, Options(level, 0), &s)) << "level " << level;
    EXPECT_GT(s.literals, 0u) << level;
    EXPECT_GT(s.newMatches, 0u) << level;
    EXPECT_GT(s.shortMatches, 0u) << level;
    EXPECT_GT(s.repeatLast, 0u) << level;
    for (int k = 0; k < 4; ++k) EXPECT_GT(s.oldMatches[k], 0u) << "level " << level << " old distance " << k;
  }
}

// Matches reach back the whole window, the window wraps several times, and
// the long distances carry the decoder's length adjustments.
TEST(EncoderRoundTrip, WindowWrapAndFarMatches) {
  Bytes unit = RandomBytes(1048000, 21);  // repeats just inside the 1 MiB window
  Bytes data = unit;
  data.insert(data.end(), unit.begin(), unit.end());
  for (size_t i = 0; i < unit.size(); i += 9973) data[unit.size() + i] ^= 0x5A;  // breaks the copy often
  Bytes tail = Words(1500000, 22);
  data.insert(data.end(), tail.begin(), tail.end());
  for (int level : {1, 3, 4, 5}) {
    Packed p = Pack(data, Options(level, 0));
    ChainDecoder d;
    Bytes out = d.Decode(p.data, uint32_t(data.size()), false);
    ASSERT_EQ(out, data) << "level " << level;
    // The second copy must have been found across almost the whole window:
    // it costs little beside the random unit and the text.
    size_t alone = Pack(unit, Options(level, 0)).data.size() + Pack(tail, Options(level, 0)).data.size();
    EXPECT_LT(p.data.size(), alone + unit.size() / 50) << "level " << level;
  }
}

// Repeats at exactly the window size: the farthest distance there is.
TEST(EncoderRoundTrip, MatchesAtTheWholeWindow) {
  Bytes unit = RandomBytes(1048576, 23);
  Bytes data = unit;
  data.insert(data.end(), unit.begin(), unit.end());
  for (size_t i = 0; i < unit.size(); i += 65521) data[unit.size() + i] ^= 1;
  for (int level : {1, 4, 5}) {
    Packed p = Pack(data, Options(level, 0));
    ChainDecoder d;
    ASSERT_EQ(d.Decode(p.data, uint32_t(data.size()), false), data) << "level " << level;
    // The fast levels' rows reach the whole window; the best levels' tree
    // stops one byte short of it (there a node would share its slot).
    if (level == 1) {
      EXPECT_LT(p.data.size(), unit.size() + unit.size() / 20);
    }
  }
}

// A solid chain: each entry continues the previous one's window, distances,
// tables and predictor; entries switch between LZ and audio and change
// tables at their start.
TEST(EncoderRoundTrip, SolidChains) {
  std::vector<Bytes> entries = {Words(100000, 31), Words(5000, 32),      {},
                                RandomBytes(3000, 33), Sound(40000, 2, 34), Words(70000, 31),
                                {9},                   Sound(30000, 1, 35), Sound(20000, 3, 36),
                                Words(2000000, 37),    Bytes(1000, 0)};
  for (int level : {1, 3, 5})
    for (uint32_t alignment : {1u, 16u}) {
      std::vector<Bytes> packed;
      Encoder20 e(Options(level, -1, alignment), [&packed](const uint8_t* d, size_t n) {
        packed.back().insert(packed.back().end(), d, d + n);
      });
      for (size_t i = 0; i < entries.size(); ++i) {
        packed.emplace_back();
        e.BeginEntry(i != 0 && i != 6);  // entry 6 starts a new chain
        e.Write(entries[i].data(), entries[i].size());
        e.EndEntry();
        EXPECT_EQ(packed.back().size() % alignment, 0u);
      }
      EXPECT_GT(e.Stats().audioBytes, 0u);
      ChainDecoder d;
      for (size_t i = 0; i < entries.size(); ++i) {
        Bytes out = d.Decode(packed[i], uint32_t(entries[i].size()), i != 0 && i != 6);
        ASSERT_EQ(out, entries[i]) << "level " << level << " alignment " << alignment << " entry " << i;
      }
    }
}

// Binary data full of zeros (tables of small little-endian numbers, as in
// executables) in solid chains at every level.  An entry's last bytes are
// looked up by the match finder with the bytes that follow them, which the
// next solid entry only brings: filed early, under the wrong bytes, they
// gave short matches that copied the wrong byte at the start of the next
// entry.
TEST(EncoderRoundTrip, SolidChainsOfBinaryRecords) {
  std::mt19937 rng(77);
  std::vector<Bytes> entries;
  for (int i = 0; i < 40; ++i) {
    Bytes b;
    size_t n = 200 + rng() % 3000;
    while (b.size() < n) {
      uint32_t v = rng() % (i % 3 == 0 ? 256 : 4096);
      for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
    }
    b.resize(n - rng() % 4);  // end anywhere inside a record
    entries.push_back(std::move(b));
  }
  // Text ending in a byte that the next entry, a few bytes in, has again
  // before a zero: the pair the finder had guessed for the last byte.
  for (int k = 0; k < 8; ++k) {
    Bytes b = Words(3000 + 17 * k, 200 + k);
    if (k > 0) b.insert(b.begin(), {uint8_t('x'), uint8_t(0xF0 + k - 1), 0});
    b.push_back(uint8_t(0xF0 + k));
    entries.push_back(std::move(b));
  }
  for (int level = 1; level <= 5; ++level) {
    std::vector<Bytes> packed = PackSolidChain(entries, Options(level));
    ChainDecoder d;
    for (size_t i = 0; i < entries.size(); ++i)
      ASSERT_EQ(d.Decode(packed[i], uint32_t(entries[i].size()), i != 0), entries[i]) << level << " entry " << i;
  }
}

// One encoder for many entries, as the archiver keeps it, gives every
// non-solid entry exactly the bytes a new encoder gives it: nothing of the
// entries before survives the fresh start (the match finder clears only the
// slots a small entry used).
TEST(EncoderRoundTrip, AFreshStartIsAsGoodAsANewEncoder) {
  std::vector<Bytes> entries = {Words(20000, 1), RandomBytes(5000, 2), Sound(9000, 2, 3), Words(40000, 4),
                                Words(1300000, 5), Words(3000, 6), Bytes(7000, 'q'), Words(17000, 7)};
  for (int level = 1; level <= 5; ++level) {
    Bytes reused;
    Encoder20 e(Options(level), [&reused](const uint8_t* d, size_t n) { reused.insert(reused.end(), d, d + n); });
    for (size_t i = 0; i < entries.size(); ++i) {
      reused.clear();
      e.BeginEntry(false);
      e.Write(entries[i].data(), entries[i].size());
      e.EndEntry();
      ASSERT_EQ(reused, Compress20(entries[i].data(), entries[i].size(), Options(level)))
          << "level " << level << " entry " << i;
    }
  }
}

// What makes that true: after a small entry the match finder clears only
// the slots of the positions it entered, and that empties every table.
TEST(EncoderMatchFinder, ResetAfterASmallEntryLeavesEveryTableEmpty) {
  Bytes data = Words(12000, 9);
  Bytes noise = RandomBytes(3000, 10);
  data.insert(data.end(), noise.begin(), noise.end());
  data.resize(data.size() + 8);  // room for the hashes' look past the end
  const uint32_t end = uint32_t(data.size() - 8);
  for (int level = 1; level <= 5; ++level) {
    enc::MatchFinder f(enc::ParamsForLevel(level));
    f.SetDataEnd(end);
    enc::Match found[16];
    for (uint32_t pos = 0; pos + 3 < end; pos += 1 + pos % 3) {
      f.InsertUpTo(data.data(), pos);
      f.FindShort(data.data(), pos);
      f.Find(data.data(), pos, std::min<uint32_t>(end - pos, 258), found, 16);
    }
    f.InsertUpTo(data.data(), end);
    EXPECT_FALSE(f.IsEmpty()) << level;
    f.Reset(data.data());
    EXPECT_TRUE(f.IsEmpty()) << level;
  }
}

// Small similar files in a solid chain keep the tables in force instead of
// paying a header each, and still decode exactly.
TEST(EncoderRoundTrip, SolidSmallEntriesShareTables) {
  std::vector<Bytes> entries;
  for (uint32_t i = 0; i < 40; ++i) entries.push_back(Words(1500 + 37 * i, 90 + i));
  for (int level : {1, 5}) {
    EncoderStats stats;
    std::vector<Bytes> packed = PackSolidChain(entries, Options(level), &stats);
    EXPECT_GT(stats.reusedTables, 10u) << level;
    ChainDecoder d;
    for (size_t i = 0; i < entries.size(); ++i)
      ASSERT_EQ(d.Decode(packed[i], uint32_t(entries[i].size()), i != 0), entries[i]) << level << " entry " << i;
  }
}

// Sound with 1 to 4 interleaved channels goes to audio mode, with the
// channel count of the data, and decodes exactly.
TEST(EncoderRoundTrip, AudioChannels) {
  for (int channels = 1; channels <= 4; ++channels) {
    Bytes data = Sound(120000, channels, uint32_t(40 + channels));
    for (int level : {1, 3, 5}) {
      EncoderStats s;
      ASSERT_TRUE(RoundTrip(data, Options(level), &s)) << channels << " channels, level " << level;
      EXPECT_GT(s.audioBlocks[channels], 0u) << channels << " channels, level " << level;
      EXPECT_GT(s.audioBytes, data.size() / 2) << channels << " channels, level " << level;
    }
    for (int forced = 1; forced <= 4; ++forced)
      EXPECT_TRUE(RoundTrip(data, Options(3, 1))) << channels << " channels forced";
  }
  EncoderStats s;
  Bytes pcm16 = Sound16(300000, 50);
  ASSERT_TRUE(RoundTrip(pcm16, Options(3), &s));
  EXPECT_GT(s.audioBlocks[2] + s.audioBlocks[4], 0u);
  Packed audio = Pack(pcm16, Options(3, -1));
  Packed lz = Pack(pcm16, Options(3, 0));
  EXPECT_LT(audio.data.size(), lz.data.size());
}

// An entry that changes between text and sound goes back and forth between
// the modes with table headers, the channels staying aligned.
TEST(EncoderRoundTrip, ModeSwitchesInsideAnEntry) {
  Bytes data;
  for (int i = 0; i < 3; ++i) {
    Bytes t = Words(150000, uint32_t(60 + i));
    Bytes a = Sound(100000, 2, uint32_t(70 + i));
    data.insert(data.end(), t.begin(), t.end());
    data.insert(data.end(), a.begin(), a.end());
  }
  for (int level : {2, 5}) {
    EncoderStats s;
    ASSERT_TRUE(RoundTrip(data, Options(level), &s)) << level;
    EXPECT_GE(s.lzBlocks, 3u);
    EXPECT_GT(s.audioBlocks[2], 0u);
  }
}

// Every level cuts a run into blocks where the statistics change, and not
// much more: stretches of different kinds of bytes inside one chunk get
// tables of their own, while on a uniform stream the headers stay a small
// part of the packed bytes.
TEST(EncoderBlocks, NewTablesWhereTheStatisticsChange) {
  Bytes mixed;
  for (int i = 0; i < 3; ++i) {
    Bytes t = Words(90000, uint32_t(80 + i));
    mixed.insert(mixed.end(), t.begin(), t.end());
    std::mt19937 rng(uint32_t(85 + i));
    for (int k = 0; k < 60000; ++k) mixed.push_back(uint8_t(0xC0 + rng() % 24));
  }
  const Bytes uniform = Words(600000, 88);
  for (int level : {3, 4, 5}) {
    EncoderStats s;
    ASSERT_TRUE(RoundTrip(mixed, Options(level, 0), &s)) << level;
    EXPECT_GE(s.lzBlocks, 6u) << level;
    EXPECT_GT(s.headerBits, 0u) << level;
    Packed u = Pack(uniform, Options(level, 0));
    EXPECT_LT(u.stats.headerBits, u.data.size() * 8 / 100) << level << ", blocks " << u.stats.lzBlocks;
  }
}

// With an alignment the packed size is a multiple of it and the padding is
// read, if at all, as a dropped symbol.
TEST(EncoderRoundTrip, AlignedEntries) {
  for (size_t n : {0, 1, 2, 5, 17, 1000, 99999})
    for (int audio : {0, 1}) {
      Bytes data = Sound(n, 1, uint32_t(n));
      Packed p = Pack(data, Options(3, audio, 16));
      EXPECT_EQ(p.data.size() % 16, 0u) << n;
      ChainDecoder d;
      EXPECT_EQ(d.Decode(p.data, uint32_t(n), false), data) << n << " audio " << audio;
    }
}

// A parse may start from a distance state that is not known (ring entries
// and last distance zero, as for a piece parsed apart from the one before
// it): it must never send an old distance or the repeat of the last match
// that refers to such an entry, at any level, while the history before the
// piece is in the finder and the data begs for old distances.  Each token
// is checked against the decoder's state as it would be, and against the
// bytes it stands for.
TEST(EncoderParsers, UnknownDistancesAreNeverReferredTo) {
  std::mt19937 rng(21);
  Bytes data = Words(60000, 20);
  const size_t kDistances[3] = {7, 400, 9000};
  while (data.size() < 300000)
    for (size_t d : kDistances) {
      for (int i = 0; i < 10; ++i) data.push_back(data[data.size() - d]);
      data.push_back(uint8_t(rng()));
    }
  const uint32_t start = 150001, end = uint32_t(data.size());
  data.resize(data.size() + 8);  // room for the hashes' look past the end
  struct State {
    const char* name;
    uint32_t recent;  // most recent old distance, the others unknown
    uint32_t lastLength;
  };
  const State states[] = {{"all zero", 0, 0},
                          {"zero distances with a last length", 0, 10},
                          {"a recent distance without the last match", 400, 10}};
  for (int level = 1; level <= 5; ++level)
    for (const State& state : states) {
      SCOPED_TRACE(std::string("level ") + std::to_string(level) + ", " + state.name);
      const enc::LevelParams params = enc::ParamsForLevel(level);
      enc::MatchFinder finder(params);
      finder.SetDataEnd(end);
      finder.InsertUpTo(data.data(), start);
      enc::CostModel cost;
      cost.Initial();
      enc::RepState rep;
      rep.Reset();
      rep.ring[0] = state.recent;
      rep.lastLength = state.lastLength;
      std::vector<enc::Token> tokens;
      if (params.optimal) enc::ParseOptimal(data.data(), start, end, finder, params, cost, rep, tokens);
      else enc::ParseLazy(data.data(), start, end, finder, params, cost, rep, tokens);
      // The decoder's state, zero where unknown.
      uint32_t ring[4] = {state.recent}, lastDistance = 0, lastLength = state.lastLength;
      uint32_t pos = start, oldSteps = 0;
      for (const enc::Token& t : tokens) {
        ASSERT_LE(pos + t.length, end);
        uint32_t d = t.value;
        switch (t.kind) {
          case enc::Token::kLiteral:
            ASSERT_EQ(t.length, 1u);
            ASSERT_EQ(data[pos], t.value) << pos;
            ++pos;
            continue;
          case enc::Token::kOld:
            ASSERT_LT(t.index, 4);
            ASSERT_NE(ring[t.index], 0u) << "old distance " << int(t.index) << " at " << pos;
            ASSERT_EQ(ring[t.index], d) << pos;
            ASSERT_GE(t.length, enc::MinOldLength(d));
            ASSERT_LE(t.length, enc::MaxOldLength(d));
            ++oldSteps;
            break;
          case enc::Token::kRepeatLast:
            ASSERT_NE(lastDistance, 0u) << "repeat of the last match at " << pos;
            ASSERT_EQ(lastDistance, d) << pos;
            ASSERT_EQ(lastLength, t.length) << pos;
            ++oldSteps;
            break;
          case enc::Token::kShort:
            ASSERT_EQ(t.length, 2u);
            ASSERT_TRUE(d >= 1 && d <= 256) << d;
            break;
          case enc::Token::kNew:
            ASSERT_GE(t.length, enc::MinNewLength(d));
            ASSERT_LE(t.length, enc::MaxNewLength(d));
            ASSERT_LE(d, enc::kMaxDistance);
            break;
        }
        ASSERT_TRUE(d >= 1 && d <= pos) << pos;
        for (uint32_t i = 0; i < t.length; ++i) ASSERT_EQ(data[pos + i], data[pos + i - d]) << pos << "+" << i;
        ring[3] = ring[2], ring[2] = ring[1], ring[1] = ring[0], ring[0] = d;
        lastDistance = d, lastLength = t.length;
        pos += t.length;
      }
      EXPECT_EQ(pos, end);
      EXPECT_EQ(rep.ring[0], ring[0]);
      EXPECT_EQ(rep.lastDistance, lastDistance);
      // The data is made of returning distances: the parse does use the
      // ones it has learnt itself.
      EXPECT_GT(oldSteps, 1000u);
    }
}

// Levels trade speed for size: the best level is never larger than the
// fastest on compressible data.
TEST(EncoderLevels, BetterLevelsAreSmaller) {
  Bytes data = Words(800000, 80);
  size_t fastest = Pack(data, Options(1)).data.size();
  size_t best = Pack(data, Options(5)).data.size();
  EXPECT_LT(best, fastest);
  // Random data costs at most a little more than itself.
  Bytes noise = RandomBytes(300000, 81);
  EXPECT_LT(Pack(noise, Options(3)).data.size(), noise.size() + noise.size() / 50);
}

// Optional long run over real files: KEL_CORPUS=dir.
TEST(EncoderCorpus, FilesFromEnvironment) {
  const char* dir = std::getenv("KEL_CORPUS");
  if (!dir) GTEST_SKIP() << "set KEL_CORPUS to a folder of files for this run";
  std::string list = std::string("ls ") + dir;
  FILE* p = popen(list.c_str(), "r");
  char name[4096];
  while (p && std::fgets(name, sizeof name, p)) {
    std::string path = std::string(dir) + "/" + std::string(name, std::strcspn(name, "\n"));
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) continue;
    Bytes data;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
    std::fclose(f);
    for (int level : {1, 3, 5}) EXPECT_TRUE(RoundTrip(data, Options(level))) << path << " level " << level;
  }
  if (p) pclose(p);
}

}  // namespace
