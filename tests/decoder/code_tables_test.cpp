// Table headers: lengths sent as changes against the last header (or
// absolute after the keep-lengths flag is clear), runs 16/17/18 cut at the
// end, the decoder's own choices (a repeat at position 0 repeats 0; saved
// lengths past the header's positions are 0), and which tables and
// channel settings a header touches.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tests/decoder/plain_tables.h"
#include "lib/decode/decoder20_state.h"

namespace {

// A decoder whose buffer holds the given stream at position 0.
struct HeaderFixture {
  std::unique_ptr<Decoder20> d{new Decoder20()};
  void Read(const BitWriter& w) {
    memset(d->inBuf, 0, sizeof d->inBuf);
    memcpy(d->inBuf, w.Bytes().data(), w.Bytes().size());
    d->inPos = 0;
    d->bitPos = 0;
    d->inFill = (int32_t)w.Bytes().size();
    ReadCodeTables(*d);
  }
  uint32_t Position() const { return d->inPos * 8 + d->bitPos; }
  std::vector<uint8_t> Saved(size_t from, size_t n) const {
    return std::vector<uint8_t>(d->savedLengths + from, d->savedLengths + from + n);
  }
};

std::vector<uint8_t> Pattern(size_t n, int mul) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = (uint8_t)((i * mul + 1) % 16);
  return v;
}

TEST(CodeTables, AbsoluteLengthsReplaceWhateverCameBefore) {
  HeaderFixture f;
  memset(f.d->savedLengths, 7, sizeof f.d->savedLengths);
  std::vector<uint8_t> lengths = Pattern(374, 5);
  BitWriter w;
  PutPlainHeader(w, false, 0, lengths);  // keep flag clear, 374 symbols 0..15
  f.Read(w);
  EXPECT_EQ(f.Saved(0, 374), lengths);
  EXPECT_EQ(f.Position(), w.BitCount());
  EXPECT_FALSE(f.d->audioMode);
  // The main table got the first 298 of them: the first coded symbol of
  // the shortest length (1) is symbol 0 ((0 * 5 + 1) % 16 = 1).
  EXPECT_EQ(f.d->mainTable.symbolCount, 298u);
  EXPECT_EQ(f.d->mainTable.symbols[0], 0u);
  EXPECT_EQ(f.d->distanceTable.symbolCount, 48u);
  EXPECT_EQ(f.d->repeatLengthTable.symbolCount, 28u);
}

TEST(CodeTables, ChangesAgainstTheSavedLengths) {
  HeaderFixture f;
  std::vector<uint8_t> first = Pattern(374, 3);
  BitWriter w1;
  PutPlainHeader(w1, false, 0, first);
  f.Read(w1);
  // Keep flag set and every change 0: the same lengths again.
  BitWriter w2;
  PutPlainHeader(w2, false, 0, first, first.data());
  f.Read(w2);
  EXPECT_EQ(f.Saved(0, 374), first);
  // Symbol 15 against a saved 3 gives (3 + 15) mod 16 = 2.
  std::vector<uint8_t> second = first;
  ASSERT_EQ(first[1], 4);
  second[0] = 2;  // saved first[0] = 1: symbol 1
  BitWriter w3;
  w3.Put(0, 1);                                           // LZ
  w3.Put(1, 1);                                           // keep lengths
  for (int s = 0; s < 19; s++) w3.Put(s < 16 ? 4 : 0, 4);  // bit lengths
  w3.Put(1, 4);                                           // position 0: 1 + 1
  w3.Put(15, 4);                                          // position 1: 4 + 15 = 3 mod 16
  for (int i = 2; i < 374; i++) w3.Put(0, 4);             // unchanged
  f.Read(w3);
  EXPECT_EQ(f.d->savedLengths[0], 2);
  EXPECT_EQ(f.d->savedLengths[1], 3);
  memset(f.d->savedLengths, 0, 374);
  f.d->savedLengths[5] = 3;
  BitWriter w4;
  w4.Put(0, 1);
  w4.Put(1, 1);
  for (int s = 0; s < 19; s++) w4.Put(s < 16 ? 4 : 0, 4);
  for (int i = 0; i < 374; i++) w4.Put(i == 5 ? 15 : 0, 4);
  f.Read(w4);
  EXPECT_EQ(f.d->savedLengths[5], 2);  // (3 + 15) mod 16
}

// Bit-length code with runs: 16, 17, 18 get 3 bits (000, 001, 010), the
// symbols 0..15 get 5 bits (01100 + symbol).
struct RunCode {
  CanonicalCode code;
  RunCode() : code(Lengths()) {}
  static std::vector<uint8_t> Lengths() {
    std::vector<uint8_t> v(19, 5);
    v[16] = v[17] = v[18] = 3;
    return v;
  }
  void Header(BitWriter& w, bool audio, int channels, bool keep) const {
    w.Put(audio, 1);  // audio flag
    w.Put(keep, 1);   // keep-lengths flag
    if (audio) w.Put((uint32_t)channels - 1, 2);
    for (int s = 0; s < 19; s++) w.Put(code.lengths[s], 4);
  }
  void Length(BitWriter& w, uint32_t symbol) const { code.Put(w, symbol); }
  void Repeat(BitWriter& w, uint32_t times) const { code.Put(w, 16), w.Put(times - 3, 2); }
  void Zeros(BitWriter& w, uint32_t times) const {
    if (times <= 10) code.Put(w, 17), w.Put(times - 3, 3);
    else code.Put(w, 18), w.Put(times - 11, 7);
  }
};

TEST(CodeTables, RunsAndTheirEnds) {
  RunCode rc;
  HeaderFixture f;
  memset(f.d->savedLengths, 9, sizeof f.d->savedLengths);  // runs ignore saved lengths
  BitWriter w;
  rc.Header(w, false, 0, true);
  rc.Repeat(w, 4);      // positions 0..3: a repeat at position 0 repeats 0
  rc.Length(w, 2);      // position 4: 9 + 2 = 11
  rc.Repeat(w, 6);      // positions 5..10: 11
  rc.Zeros(w, 138);     // positions 11..148: 0
  rc.Zeros(w, 10);      // positions 149..158
  for (int i = 159; i < 370; i++) rc.Length(w, 0);  // saved 9 unchanged
  rc.Zeros(w, 138);     // positions 370..373, the rest of the run dropped
  size_t headerEnd = w.BitCount();
  w.Put(0b101, 3);      // the bits after the header
  f.Read(w);
  std::vector<uint8_t> expected(374, 9);
  for (int i = 0; i < 4; i++) expected[i] = 0;
  for (int i = 4; i <= 10; i++) expected[i] = 11;
  for (int i = 11; i < 159; i++) expected[i] = 0;
  for (int i = 370; i < 374; i++) expected[i] = 0;
  EXPECT_EQ(f.Saved(0, 374), expected);
  EXPECT_EQ(f.Position(), headerEnd);
  // Past the 374 positions the saved lengths are 0, although they held 9.
  EXPECT_EQ(f.Saved(374, 1028 - 374), std::vector<uint8_t>(1028 - 374, 0));
}

TEST(CodeTables, RepeatRunCutAtTheEndOfAnAudioHeader) {
  RunCode rc;
  HeaderFixture f;
  BitWriter w;
  rc.Header(w, true, 1, false);
  for (int i = 0; i < 255; i++) rc.Length(w, 8);  // positions 0..254: 8
  rc.Repeat(w, 6);                                // positions 255, 256; four dropped
  size_t headerEnd = w.BitCount();
  f.Read(w);
  EXPECT_EQ(f.Saved(0, 257), std::vector<uint8_t>(257, 8));
  EXPECT_EQ(f.Position(), headerEnd);
}

TEST(CodeTables, AudioHeadersSetChannelsAndTouchOnlyTheirTables) {
  HeaderFixture f;
  BitWriter lz;
  PutPlainLzHeader(lz);
  f.Read(lz);
  HuffmanTable mainBefore = f.d->mainTable;
  f.d->channelCount = 3;
  f.d->audioTables[1].symbolCount = 77;  // marks: untouched tables keep them
  f.d->audioTables[3].symbolCount = 77;

  // One channel: only audio table 1 is built; count 1 leaves currentChannel 0.
  f.d->currentChannel = 0;
  BitWriter one;
  PutPlainAudioHeader(one, 1);
  f.Read(one);
  EXPECT_TRUE(f.d->audioMode);
  EXPECT_EQ(f.d->channelCount, 1);
  EXPECT_EQ(f.d->audioTables[0].symbolCount, 257u);
  EXPECT_EQ(f.d->audioTables[1].symbolCount, 77u);
  EXPECT_EQ(memcmp(&f.d->mainTable, &mainBefore, sizeof mainBefore), 0);

  struct Case {
    int channels, before, after;
  };
  for (Case c : {Case{1, 1, 0}, Case{2, 3, 0}, Case{4, 3, 3}, Case{3, 3, 0}, Case{3, 2, 2}}) {
    f.d->currentChannel = c.before;
    BitWriter w;
    PutPlainAudioHeader(w, c.channels);
    f.Read(w);
    EXPECT_EQ(f.d->channelCount, c.channels);
    EXPECT_EQ(f.d->currentChannel, c.after) << c.channels << " channels, channel " << c.before;
  }
  // An LZ header leaves the channel count and the audio tables.
  f.d->audioTables[3].symbolCount = 77;
  BitWriter lz2;
  PutPlainLzHeader(lz2);
  f.Read(lz2);
  EXPECT_FALSE(f.d->audioMode);
  EXPECT_EQ(f.d->channelCount, 3);
  EXPECT_EQ(f.d->audioTables[3].symbolCount, 77u);
}

TEST(CodeTables, KeptLengthsPastTheLastHeaderAreZero) {
  // LZ lengths, then a two-channel audio header with the keep flag whose
  // changes are all 0: the 374 LZ positions come back, the rest are 0.
  HeaderFixture f;
  std::vector<uint8_t> lz = Pattern(374, 7);
  BitWriter w1;
  PutPlainHeader(w1, false, 0, lz);
  f.Read(w1);
  BitWriter w2;
  std::vector<uint8_t> zeros(514, 0);
  PutPlainHeader(w2, true, 2, zeros, zeros.data());  // changes of 0 with the keep flag
  f.Read(w2);
  std::vector<uint8_t> expected(lz.begin(), lz.end());
  expected.resize(514, 0);
  EXPECT_EQ(f.Saved(0, 514), expected);
}

}  // namespace
