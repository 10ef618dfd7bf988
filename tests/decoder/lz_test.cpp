// The main loop on hand-made streams: match lengths and their adjustments
// by distance, the distance ring and the repeated match, what a fresh
// state gives to symbols that need an earlier match, the window written
// out in the pieces the rules fix (two pieces when it wraps, one 0-byte
// piece for an empty entry), a match running past the size, the check for
// a table switch at the end of an entry, and the stop for damaged data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/decoder/harness.h"
#include "tests/decoder/plain_tables.h"
#include "lib/decode/decoder20_state.h"

namespace {

// Distance slot and extra bits of a distance (1..1048576).
struct DistanceCode {
  uint32_t slot, extra, bits;
};
DistanceCode CodeDistance(uint32_t distance) {
  uint32_t d = distance - 1;
  for (uint32_t slot = 47;; slot--) {
    uint32_t base = slot >= 36 ? 262144 + (slot - 36) * 65536
                    : slot < 4 ? slot
                               : (slot & 1 ? 3u : 2u) << (slot / 2 - 1);
    uint32_t bits = slot < 4 ? 0 : slot >= 34 ? 16 : slot / 2 - 1;
    if (d >= base) return {slot, d - base, bits};
  }
}

// New match of length 3..10 (length slot 0..7, no extra bits) before the
// distance adjustment.
void PutMatch(BitWriter& w, uint32_t length, uint32_t distance) {
  DistanceCode c = CodeDistance(distance);
  PutNewMatch(w, length - 3, 0, 0, c.slot, c.extra, c.bits);
}

// Longest new match: slot 27 with extra 31 gives 258 before adjustment.
void PutLongMatch(BitWriter& w, uint32_t distance) {
  DistanceCode c = CodeDistance(distance);
  PutNewMatch(w, 27, 31, 5, c.slot, c.extra, c.bits);
}

void PutLiterals(BitWriter& w, const std::string& s) {
  for (char ch : s) PutMain(w, (uint8_t)ch);
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(MainLoop, LiteralsAndAShortestMatch) {
  BitWriter w;
  PutPlainLzHeader(w);
  PutLiterals(w, "ab");
  PutNewMatch(w, 0, 0, 0, 0, 0, 0);  // symbol 270, distance slot 0: length 3, distance 1
  SingleDecoder s;
  MemoryIo& io = s.Run(w.Bytes(), 5, false);
  EXPECT_EQ(io.output, Bytes("abbbb"));
  EXPECT_EQ(io.writeSizes, std::vector<uint32_t>{5});
  EXPECT_EQ(io.unpackedLeft, -1);
}

TEST(MainLoop, LengthAdjustmentsByDistance) {
  struct Case {
    const char* what;
    bool oldDistance;  // a match at the distance through symbol 257, or a new match
    uint32_t distance;
    uint32_t length;  // after adjustment
  };
  const Case cases[] = {
      {"new, 8191", false, 8191, 4},     {"new, 8192", false, 8192, 5},
      {"new, 262143", false, 262143, 5}, {"new, 262144", false, 262144, 6},
      {"old, 256", true, 256, 4},        {"old, 257", true, 257, 5},
      {"old, 8192", true, 8192, 6},      {"old, 262144", true, 262144, 7},
      {"old, 1048576", true, 1048576, 7},
  };
  for (const Case& c : cases) {
    BitWriter w;
    PutPlainLzHeader(w);
    PutLiterals(w, "q");
    // Length 4 before adjustment: new match slot 1; at an old distance,
    // repeat-length slot 2 (2 + 2).
    PutMatch(w, 4, c.distance);
    uint32_t expectedOutput = 1 + (c.oldDistance ? 4 + (c.distance >= 0x40000) + (c.distance >= 0x2000) : c.length);
    if (c.oldDistance) {
      PutMain(w, 257);                // most recent distance of the ring
      w.Put(2, kPlainRepeatBits);     // repeat-length slot 2
      expectedOutput += c.length;
    }
    SingleDecoder s;
    MemoryIo& io = s.Run(w.Bytes(), (int32_t)expectedOutput, false);
    EXPECT_EQ(s.d->lastLength, c.length) << c.what;
    EXPECT_EQ(s.d->lastDistance, c.distance) << c.what;
    EXPECT_EQ(io.output.size(), expectedOutput) << c.what;
  }
  // A short match always has length 2, whatever its distance (here 193..256).
  BitWriter w;
  PutPlainLzHeader(w);
  PutLiterals(w, "q");
  PutMain(w, 268);  // short-distance slot 7: 192 + 1 + 6 bits
  w.Put(63, 6);
  SingleDecoder s;
  s.Run(w.Bytes(), 3, false);
  EXPECT_EQ(s.d->lastLength, 2u);
  EXPECT_EQ(s.d->lastDistance, 256u);
}

TEST(MainLoop, DistanceRingAndRepeatedMatch) {
  BitWriter w;
  PutPlainLzHeader(w);
  PutLiterals(w, "abcdefg");
  PutMatch(w, 3, 5);    // "cde", ring: 5
  PutMatch(w, 3, 2);    // "de", ring: 5 2
  PutMain(w, 258);      // the distance before the last: 5
  w.Put(1, kPlainRepeatBits);  // repeat-length slot 1: length 3, "ded"
  PutMain(w, 258);      // the ring is now 5 2 5: the one before the last is 2
  w.Put(0, kPlainRepeatBits);  // length 2: "ed"
  PutMain(w, 256);      // the last match again: length 2, distance 2
  const std::string expected = "abcdefg" "cde" "ded" "ded" "ed" "ed";
  SingleDecoder s;
  MemoryIo& io = s.Run(w.Bytes(), (int32_t)expected.size(), false);
  EXPECT_EQ(io.output, Bytes(expected));
  EXPECT_EQ(s.d->oldDistanceIndex, 5u);
  const uint32_t ring[4] = {2, 2, 5, 2};  // slots 0..3 after pushes 5, 2, 5, 2, 2
  EXPECT_EQ(memcmp(s.d->oldDistances, ring, sizeof ring), 0);
}

TEST(MainLoop, FreshStateRepeatsNothingAndDistanceZeroKeepsTheWindow) {
  BitWriter w;
  PutPlainLzHeader(w);
  PutMain(w, 256);             // no match yet: length 0, nothing written, count unchanged
  PutLiterals(w, "x");
  PutMain(w, 260);             // the ring's fourth distance: 0
  w.Put(1, kPlainRepeatBits);  // length 3: copies each byte onto itself
  SingleDecoder s;
  MemoryIo& io = s.Run(w.Bytes(), 4, false);
  EXPECT_EQ(io.output, std::vector<uint8_t>({'x', 0, 0, 0}));
  EXPECT_EQ(io.unpackedLeft, -1);
  EXPECT_EQ(s.d->lastDistance, 0u);
}

TEST(MainLoop, MatchRunsPastTheSize) {
  BitWriter w;
  PutPlainLzHeader(w);
  PutLiterals(w, "a");
  PutMatch(w, 10, 1);
  SingleDecoder s;
  MemoryIo& io = s.Run(w.Bytes(), 2, false);
  EXPECT_EQ(io.output, std::vector<uint8_t>(11, 'a'));  // completed and written whole
  EXPECT_EQ(io.unpackedLeft, -10);
}

TEST(MainLoop, EmptyEntryReadsItsHeaderAndWritesOnce) {
  BitWriter w;
  PutPlainLzHeader(w);
  SingleDecoder s;
  MemoryIo& io = s.Run(w.Bytes(), 0, false);
  EXPECT_EQ(io.writeSizes, std::vector<uint32_t>{0});
  EXPECT_EQ(s.d->mainTable.symbolCount, 298u);
  EXPECT_EQ(s.d->inPos * 8 + s.d->bitPos, w.BitCount());
}

// Output of exactly n bytes: one literal, then long matches at distance 7
// over a 7-byte pattern, then literals; returns the expected bytes.
std::vector<uint8_t> PutPattern(BitWriter& w, uint32_t n, uint32_t start) {
  const std::string pattern = "PATTERN";
  std::vector<uint8_t> out;
  uint32_t i = 0;
  for (; i < 7 && i < n; i++) PutMain(w, (uint8_t)pattern[(start + i) % 7]), out.push_back(pattern[(start + i) % 7]);
  for (; n - i >= 258; i += 258) {
    PutLongMatch(w, 7);
    for (int k = 0; k < 258; k++) out.push_back(out[out.size() - 7]);
  }
  for (; i < n; i++) PutMain(w, (uint8_t)pattern[(start + i) % 7]), out.push_back(pattern[(start + i) % 7]);
  return out;
}

TEST(MainLoop, WindowWrapWritesTheTailFirst) {
  const uint32_t n = kWindowSize + 1000;
  BitWriter w;
  PutPlainLzHeader(w);
  std::vector<uint8_t> expected = PutPattern(w, n, 0);
  // A match at distance 1048576 reads the byte about to be overwritten,
  // written one window earlier.
  PutLongMatch(w, 1048576);  // 258 + 2
  for (uint32_t k = 0; k < 260; k++) expected.push_back(expected[expected.size() - kWindowSize]);
  SingleDecoder s;
  MemoryIo& io = s.Run(w.Bytes(), (int32_t)expected.size(), false);
  ASSERT_EQ(io.output.size(), expected.size());
  EXPECT_TRUE(io.output == expected);
  // First piece: when less than 270 bytes of space were left, from 0;
  // then the tail of the window and its start in two pieces.
  ASSERT_EQ(io.writeSizes.size(), 3u);
  EXPECT_GE(io.writeSizes[0], kWindowSize - 269);
  EXPECT_LT(io.writeSizes[0], kWindowSize);
  EXPECT_EQ(io.writeSizes[1], kWindowSize - io.writeSizes[0]);
  EXPECT_EQ(io.writeSizes[2], 1000u + 260u);
}

TEST(MainLoop, EntryEndingAtTheWindowEndAndTheSolidEntriesAfterIt) {
  BitWriter w;
  PutPlainLzHeader(w);
  std::vector<uint8_t> expected = PutPattern(w, kWindowSize, 0);  // last byte a literal at 0xFFFFF
  SingleDecoder s;
  MemoryIo& io = s.Run(w.Bytes(), (int32_t)kWindowSize, false);
  ASSERT_EQ(io.writeSizes.size(), 2u);
  EXPECT_EQ(io.writeSizes[0] + io.writeSizes[1], kWindowSize);  // the end in one piece
  EXPECT_EQ(s.d->writePos, kWindowSize);
  // A solid empty entry writes 0 bytes from the window's end.
  s.Run({}, 0, true);
  EXPECT_EQ(s.io.writeSizes, std::vector<uint32_t>{0});
  // The next step wraps the position to 0 and finds the unwritten stretch
  // "wrapped": two pieces of 0 bytes before the byte itself.
  BitWriter one;
  PutLiterals(one, "z");
  MemoryIo& io3 = s.Run(one.Bytes(), 1, true);
  EXPECT_EQ(io3.writeSizes, std::vector<uint32_t>({0, 0, 1}));
  EXPECT_EQ(io3.output, Bytes("z"));
}

// An entry that does not continue a solid stream starts on a window of
// zeros whatever came before: matches reaching before its first byte read
// zeros, near the window's start and far into it.  The decoder clears only
// what it wrote since it last cleared, so the cases are the entries that
// leave different stretches written, and a window the caller changed.
TEST(MainLoop, NonSolidEntryStartsOnZerosAfterAnyEntry) {
  auto hello = [] {
    BitWriter w;
    PutPlainLzHeader(w);
    PutLiterals(w, "hello");
    return std::pair<std::vector<uint8_t>, int32_t>{w.Bytes(), 5};
  };
  auto pattern = [](uint32_t n, bool header) {
    BitWriter w;
    if (header) PutPlainLzHeader(w);
    uint32_t size = (uint32_t)PutPattern(w, n, 0).size();
    return std::pair<std::vector<uint8_t>, int32_t>{w.Bytes(), (int32_t)size};
  };
  struct Before {
    std::vector<uint8_t> packed;
    int32_t size;
    bool solid;
  };
  struct Case {
    const char* what;
    std::vector<Before> entries;
    bool callerChangesWindow;  // then says so with ForgetWindow
  };
  auto [helloBytes, helloSize] = hello();
  auto [longBytes, longSize] = pattern(800000, true);
  auto [wrapBytes, wrapSize] = pattern(kWindowSize + 1000, true);
  auto [solidBytes, solidSize] = pattern(800000, false);
  const Case cases[] = {
      {"a fresh decoder", {}, false},
      {"after 5 bytes", {{helloBytes, helloSize, false}}, false},
      {"after 800,000 bytes", {{longBytes, longSize, false}}, false},
      {"after an entry that went round the window", {{wrapBytes, wrapSize, false}}, false},
      {"after a solid chain of 5 then 800,000 bytes",
       {{helloBytes, helloSize, false}, {solidBytes, solidSize, true}}, false},
      {"after 5 bytes, the window filled by its owner", {{helloBytes, helloSize, false}}, true},
  };
  // 'x', then 260 bytes from window positions 1.. (distance 1 MiB), 260
  // from 700,000.. (a long match at 262,144 or more adds 2) and the
  // window's last 10.
  BitWriter probe;
  PutPlainLzHeader(probe);
  PutLiterals(probe, "x");
  PutLongMatch(probe, 1048576);
  PutLongMatch(probe, 261 + kWindowSize - 700000);
  PutMatch(probe, 10, 521 + 10);
  std::vector<uint8_t> expected(531, 0);
  expected[0] = 'x';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SingleDecoder s;
    for (const Before& b : c.entries) ASSERT_EQ(s.Run(b.packed, b.size, b.solid).output.size(), (size_t)b.size);
    if (c.callerChangesWindow) {
      std::fill(s.window.begin(), s.window.end(), 0xAA);
      ForgetWindow(*s.d);
    }
    EXPECT_TRUE(s.Run(probe.Bytes(), 531, false).output == expected);
  }
}

TEST(MainLoop, SolidEntryContinuesWindowTablesAndRing) {
  BitWriter w1;
  PutPlainLzHeader(w1);
  PutLiterals(w1, "hello");
  PutMatch(w1, 3, 4);  // "ell"
  SingleDecoder s;
  s.Run(w1.Bytes(), 8, false);
  BitWriter w2;  // no header: the tables of the entry before
  PutMain(w2, 256);    // the previous entry's match again: length 3, distance 4
  PutMatch(w2, 5, 8);  // reaches into the previous entry's bytes
  MemoryIo& io = s.Run(w2.Bytes(), 8, true);
  EXPECT_EQ(io.output, Bytes("oel" "loell"));  // after "helloell"
}

TEST(MainLoop, TableSwitchAtTheEndOfAnEntry) {
  // Plain tables, then in the last entry's trailing bits a switch to a
  // main table with only literals 'A' (length 1) and 'B' (length 1).
  std::vector<uint8_t> ab(374, 0);
  ab['A'] = ab['B'] = 1;
  for (bool room : {true, false}) {
    BitWriter w1;
    PutPlainLzHeader(w1);
    PutLiterals(w1, "xy");
    size_t end = w1.BitCount();
    if (room) {
      PutMain(w1, 269);  // read by the end check: at least 5 bytes remain
      PutPlainHeader(w1, false, 0, ab);
    } else {
      PutMain(w1, 269);  // fewer than 5 bytes remain: not even decoded
      w1.Put(0, 14);
    }
    SingleDecoder s;
    s.Run(w1.Bytes(), 2, false);
    if (!room) {
      EXPECT_EQ(s.d->inPos * 8 + s.d->bitPos, end);
      EXPECT_LT(w1.Bytes().size() - end / 8, 5u);
    }
    BitWriter w2;
    w2.Put(0b10, 2);  // with the new tables: 'A' (0), 'B' (1) read as "B", "A"
    w2.Put(0, 16);
    MemoryIo& io = s.Run(w2.Bytes(), 2, true);
    if (room)
      EXPECT_EQ(io.output, Bytes("BA"));
    else
      EXPECT_NE(io.output, Bytes("BA"));
  }
}

TEST(MainLoop, EndCheckDropsASymbolThatIsNoSwitch) {
  BitWriter w;
  PutPlainLzHeader(w);
  PutLiterals(w, "ab");
  size_t end = w.BitCount();
  PutLiterals(w, "cdefgh");  // 54 bits: more than 5 bytes past the end
  SingleDecoder s;
  MemoryIo& io = s.Run(w.Bytes(), 2, false);
  EXPECT_EQ(io.output, Bytes("ab"));
  EXPECT_EQ(s.d->inPos * 8 + s.d->bitPos, end + kPlainMainBits);  // 'c' consumed and dropped
}

TEST(MainLoop, DamagedStreamsEndWhenTheDataIsUsedUp) {
  // Steps that produce nothing, read over the end of the data: the entry
  // stops instead of going on for ever, and the count shows it.  The stale
  // bytes past the data come from a longer first entry, so that they go on
  // with the same symbols to the end of the buffer.
  struct Case {
    const char* what;
    uint32_t symbol;
  };
  for (Case c : {Case{"repeats of an empty match", 256}, Case{"table switches", 269}}) {
    BitWriter w;
    PutPlainLzHeader(w);
    while (w.BitCount() < 9000 * 8) {
      PutMain(w, c.symbol);
      if (c.symbol == 269) PutPlainLzHeader(w);
    }
    SingleDecoder s;
    s.Run(w.Bytes(), 0, false);  // fills the buffer with the whole pattern
    std::vector<uint8_t> prefix(w.Bytes().begin(), w.Bytes().begin() + 600);
    MemoryIo& io = s.Run(prefix, 1000, false);
    EXPECT_EQ(io.output.size(), 0u) << c.what;
    EXPECT_EQ(io.unpackedLeft, 999) << c.what;
    // It stopped after the refill that brought nothing.
    ASSERT_EQ(io.reads.size(), 2u) << c.what;
    EXPECT_EQ(io.reads[1].second, 0u) << c.what;
  }
}

// A declared size of 2 GiB (0x80000000, negative as the count's 32 bits
// are read) is counted down as the 32-bit count wraps: the entry's bytes
// come out and the data running out ends it, without an overflow of the
// signed count (the sanitizers stop at one).
TEST(MainLoop, SizeOfTwoGibibytesCountsDownWithoutOverflow) {
  BitWriter w;
  PutPlainLzHeader(w);
  PutLiterals(w, "abc");
  SingleDecoder s;
  MemoryIo& io = s.Run(w.Bytes(), INT32_MIN, false);
  ASSERT_GE(io.output.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(io.output.begin(), io.output.begin() + 3), Bytes("abc"));
  EXPECT_LT(io.output.size(), 1u << 20);  // stopped by the end of the data
  EXPECT_GT(io.unpackedLeft, INT32_MAX - (1 << 20));
}

}  // namespace
