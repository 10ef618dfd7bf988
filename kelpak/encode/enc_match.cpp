// Match finders over the whole 1 MiB window (rows of recent positions
// for the fast levels, binary trees for the best) and the two parsers: lazy evaluation for the fast levels, a shortest-path parse with
// real bit costs for the best levels.
#include <algorithm>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>

#include "kelpak/encode/enc_internal.h"

namespace enc {

namespace {

constexpr int kHash4Bits = 17;
constexpr int kHash3Bits = 14;
constexpr uint32_t kChainMask = kMaxDistance - 1;
constexpr int kRowBits = 16;
constexpr int kRowSize = 16;

inline uint32_t RowHash(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v * 2654435761u;
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint32_t Hash4(const uint8_t* p) { return (Load32(p) * 2654435761u) >> (32 - kHash4Bits); }
inline uint32_t Hash3(const uint8_t* p) { return ((Load32(p) & 0xFFFFFF) * 2654435761u) >> (32 - kHash3Bits); }
inline uint32_t Hash2(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

constexpr const LengthSlotTable& kSlots = kLengthSlots;

}  // namespace

LevelParams ParamsForLevel(int level) {
  switch (std::clamp(level, 1, 5)) {
    case 1: return {4, 16, false, false, 1, 8, 0};
    case 2: return {4, 24, true, false, 1, 8, 12};
    case 3: return {8, 48, true, false, 1, 16, 24};
    case 4: return {32, 96, false, true, 1, 64, 0};
    default: return {64, 258, false, true, 2, 128, 0, true};
  }
}

MatchFinder::MatchFinder(const LevelParams& params)
    : params_(params), rows_(!params.optimal), tree_(params.optimal) {
  if (tree_) {
    head4_ = ZeroArray<uint32_t>(size_t(1) << kHash4Bits);
    son_ = ZeroArray<uint32_t>(size_t(2) * kMaxDistance);
  } else {
    rowPos_ = ZeroArray<uint32_t>(size_t(kRowSize) << kRowBits);
    rowTag_ = ZeroArray<uint8_t>(size_t(kRowSize) << kRowBits);
    rowHead_ = ZeroArray<uint8_t>(size_t(1) << kRowBits);
  }
  head3_ = ZeroArray<uint32_t>(size_t(1) << kHash3Bits);
  head2_ = ZeroArray<uint32_t>(size_t(1) << 16);
}

void MatchFinder::Reset(const uint8_t* buf) {
  // Every position entered lies below the end of the bytes received.
  const uint32_t entered = dataEnd_;
  next_ = 0;
  dataEnd_ = 0;
  if (!dirty_) return;
  dirty_ = false;
  // Clearing the whole tables (megabytes) for every small entry of an
  // archive cost more than packing it.  Every slot ever written belongs to
  // one of the positions entered, so clearing theirs leaves the tables as
  // empty as new, provided the bytes they were filed under are still there.
  const bool slid = slid_;
  slid_ = false;
  if (!slid && entered < (uint32_t(1) << 14)) {
    for (uint32_t p = 0; p < entered; ++p) {
      const uint8_t* at = buf + p;
      if (tree_) {
        head4_[Hash4(at)] = 0;
        son_[2 * (p & kChainMask)] = son_[2 * (p & kChainMask) + 1] = 0;
      } else {
        const uint32_t row = RowHash(at) >> (32 - kRowBits);
        std::memset(&rowPos_[row * kRowSize], 0, kRowSize * sizeof(uint32_t));
        std::memset(&rowTag_[row * kRowSize], 0, kRowSize);
        rowHead_[row] = 0;
      }
      head3_[Hash3(at)] = 0;
      head2_[Hash2(at)] = 0;
    }
    return;
  }
  // A table the level does not use is empty and its data() is null.
  auto clear = [](auto& a) { if (!a.empty()) std::memset(a.data(), 0, a.size() * sizeof(a[0])); };
  clear(rowPos_);
  clear(rowTag_);
  clear(rowHead_);
  clear(head4_);
  clear(head3_);
  clear(head2_);
  clear(son_);
}

bool MatchFinder::IsEmpty() const {
  auto empty = [](const auto& a) {
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != 0) return false;
    return true;
  };
  return next_ == 0 && empty(rowPos_) && empty(rowTag_) && empty(rowHead_) && empty(head4_) && empty(head3_) &&
         empty(head2_) && empty(son_);
}

void MatchFinder::Slide(uint32_t delta) {
  // delta is a multiple of the window size, so tree slots keep their index.
  auto shift = [delta](ZeroArray<uint32_t>& v) {
    for (uint32_t& x : v) x = x > delta ? x - delta : 0;
  };
  shift(rowPos_);
  shift(head4_);
  shift(head3_);
  shift(head2_);
  shift(son_);
  next_ -= delta;
  dataEnd_ -= delta;
  slid_ = true;
}

void MatchFinder::InsertUpTo(const uint8_t* buf, uint32_t to) {
  // A position is entered only once the four bytes its hashes read have
  // arrived.  The last three positions of an entry wait: a solid entry
  // after it fills in the bytes that follow them, and entering them
  // earlier would file them under bytes that are not theirs.
  to = std::min(to, dataEnd_ > 3 ? dataEnd_ - 3 : 0);
  if (to > next_) dirty_ = true;
  if (tree_) {
    for (uint32_t p = next_; p < to; ++p) {
      TreeStep(buf, p, 0, 0, nullptr, 0, 0);
      head3_[Hash3(buf + p)] = p + 1;
      head2_[Hash2(buf + p)] = p + 1;
    }
    if (to > next_) next_ = to;
    return;
  }
  for (uint32_t p = next_; p < to; ++p) {
    uint32_t h = RowHash(buf + p);
    uint32_t row = h >> (32 - kRowBits);
    uint8_t head = uint8_t((rowHead_[row] - 1) & (kRowSize - 1));
    rowHead_[row] = head;
    rowPos_[row * kRowSize + head] = p + 1;
    rowTag_[row * kRowSize + head] = uint8_t(h >> (24 - kRowBits));
    head3_[Hash3(buf + p)] = p + 1;
    head2_[Hash2(buf + p)] = p + 1;
  }
  if (to > next_) next_ = to;
}

uint32_t MatchFinder::FindShort(const uint8_t* buf, uint32_t pos) const {
  int32_t c = int32_t(head2_[Hash2(buf + pos)]) - 1;
  if (c < 0 || pos - uint32_t(c) - 1 >= 256) return 0;
  // The table is a guess like every hash table here: the candidate counts
  // only when its two bytes really are the ones at pos.
  if (buf[c] != buf[pos] || buf[c + 1] != buf[pos + 1]) return 0;
  return pos - uint32_t(c);
}

int MatchFinder::Find(const uint8_t* buf, uint32_t pos, uint32_t maxLength, Match* out, int maxOut) {
  int n = 0;
  if (maxLength < 3) return 0;
  const uint8_t* cur = buf + pos;
  uint32_t best = 2;
  // Length 3 pays only near (a new match at 8 KiB or more needs 4 bytes).
  int32_t c3 = int32_t(head3_[Hash3(cur)]) - 1;
  if (c3 >= 0 && pos - uint32_t(c3) < kBonusDistance) {
    uint32_t len = MatchLength(cur, buf + c3, std::min(maxLength, MaxNewLength(pos - uint32_t(c3))));
    if (len >= 3) {
      out[n++] = {len, pos - uint32_t(c3)};
      best = len;
      if (len >= params_.niceLength || len == maxLength) return n;
    }
  }
  if (rows_) return FindInRows(buf, pos, maxLength, best, out, n, maxOut);
  // Near the end of the bytes received the tree would file pos under
  // bytes still to come; InsertUpTo enters it once they are here.
  if (pos + 4 > dataEnd_) return n;
  dirty_ = true;
  n = TreeStep(buf, pos, maxLength, best, out, n, maxOut);
  head3_[Hash3(cur)] = pos + 1;
  head2_[Hash2(cur)] = pos + 1;
  next_ = pos + 1;
  return n;
}

int MatchFinder::FindInRows(const uint8_t* buf, uint32_t pos, uint32_t maxLength, uint32_t best, Match* out, int n,
                            int maxOut) {
  const uint8_t* cur = buf + pos;
  const uint32_t h = RowHash(cur);
  const uint32_t row = h >> (32 - kRowBits);
  const uint8_t tag = uint8_t(h >> (24 - kRowBits));
  const uint8_t* tags = &rowTag_[row * kRowSize];
  const uint32_t* positions = &rowPos_[row * kRowSize];
  // Bit i of the mask: entry i carries the tag.  Rotating by the head puts
  // the entries in order of age, newest first.
#if defined(__SSE2__)
  uint32_t mask = uint32_t(_mm_movemask_epi8(
      _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tags)), _mm_set1_epi8(char(tag)))));
#else
  uint32_t mask = 0;
  for (int i = 0; i < kRowSize; ++i) mask |= uint32_t(tags[i] == tag) << i;
#endif
  const int head = rowHead_[row];
  mask = ((mask >> head) | (mask << (kRowSize - head))) & 0xFFFF;
  // The next position's row is wanted next: start loading it now.
  const uint32_t nextRow = RowHash(cur + 1) >> (32 - kRowBits);
  __builtin_prefetch(&rowTag_[nextRow * kRowSize]);
  __builtin_prefetch(&rowPos_[nextRow * kRowSize]);
  int depth = params_.chainDepth;
  const uint32_t cur4 = Load32(cur);
  while (mask && depth-- > 0) {
    int age = __builtin_ctz(mask);
    mask &= mask - 1;
    int32_t cand = int32_t(positions[(head + age) & (kRowSize - 1)]) - 1;
    if (cand < 0) continue;
    uint32_t dist = pos - uint32_t(cand);
    if (dist > kMaxDistance || dist == 0) continue;
    const uint8_t* m = buf + cand;
    if (m[best] != cur[best] || Load32(m) != cur4) continue;
    uint32_t len = MatchLength(cur, m, std::min(maxLength, MaxNewLength(dist)));
    if (len > best && len >= MinNewLength(dist)) {
      if (best < params_.goodLength && len >= params_.goodLength) depth >>= 2;
      best = len;
      if (n < maxOut) out[n++] = {len, dist};
      else out[n - 1] = {len, dist};
      if (len >= params_.niceLength || len == maxLength) break;
    }
  }
  return n;
}

int MatchFinder::TreeStep(const uint8_t* buf, uint32_t pos, uint32_t maxLength, uint32_t best, Match* out, int n,
                          int maxOut) {
  const uint8_t* cur = buf + pos;
  const uint32_t h = Hash4(cur);
  uint32_t cand = head4_[h];  // plus one; 0: none
  head4_[h] = pos + 1;
  uint32_t* left = &son_[2 * (pos & kChainMask)];   // subtree of smaller strings
  uint32_t* right = &son_[2 * (pos & kChainMask) + 1];  // of greater ones
  const uint32_t limit = std::min<uint32_t>(params_.niceLength, dataEnd_ > pos ? dataEnd_ - pos : 0);
  if (limit < 4) {
    *left = *right = 0;
    return n;
  }
  uint32_t lenLeft = 0, lenRight = 0;
  int depth = params_.chainDepth;
  while (true) {
    if (cand == 0 || depth-- <= 0) break;
    const uint32_t c = cand - 1;
    const uint32_t dist = pos - c;
    // At a distance of a whole window, c's children share pos's slot.
    if (dist >= kMaxDistance) break;
    uint32_t* pair = &son_[2 * (c & kChainMask)];
    const uint8_t* m = buf + c;
    uint32_t len = std::min(lenLeft, lenRight);
    if (m[len] == cur[len]) {
      len += MatchLength(cur + len + 1, m + len + 1, limit - len - 1) + 1;
      if (out && len > best) {
        uint32_t capped = std::min({len, maxLength, MaxNewLength(dist)});
        // The tree's shared-prefix bookkeeping skipped the first bytes;
        // a match goes out only as far as the bytes really agree.
        if (capped > best) capped = MatchLength(cur, m, capped);
        if (capped > best && capped >= MinNewLength(dist)) {
          best = capped;
          if (n < maxOut) out[n++] = {capped, dist};
          else out[n - 1] = {capped, dist};
        }
      }
      if (len >= limit) {
        // Equal as far as the tree looks: c's children become pos's.
        *left = pair[0];
        *right = pair[1];
        return n;
      }
    }
    if (m[len] < cur[len]) {
      *left = cand;
      left = &pair[1];
      cand = *left;
      lenLeft = len;
    } else {
      *right = cand;
      right = &pair[0];
      cand = *right;
      lenRight = len;
    }
  }
  *left = *right = 0;
  return n;
}

// ---------------------------------------------------------------- lazy

namespace {

struct Choice {
  Token token;
  int32_t gain;  // bits saved against literals, 1/16 bit
};

// Best step at pos, by its gain over coding the same bytes as literals;
// literalCost[i] is the price of the bytes from the run's start to i.
Choice BestAt(const uint8_t* buf, uint32_t pos, uint32_t end, MatchFinder& finder, const CostModel& cost,
              const RepState& rep, const uint32_t* literalCost) {
  Choice best{{Token::kLiteral, 0, 1, buf[pos]}, 0};
  const uint32_t remaining = end - pos;
  if (remaining < 2) return best;
  auto consider = [&](const Token& t, uint32_t price) {
    int32_t gain = int32_t(literalCost[t.length] - literalCost[0]) - int32_t(price);
    if (gain > best.gain) best = {t, gain};
  };
  for (int k = 0; k < 4; ++k) {
    uint32_t d = rep.ring[k];
    if (d == 0 || d > pos) continue;
    if (k > 0 && (d == rep.ring[0] || (k > 1 && d == rep.ring[1]) || (k > 2 && d == rep.ring[2]))) continue;
    uint32_t len = MatchLength(buf + pos, buf + pos - d, std::min(remaining, MaxOldLength(d)));
    // The repeat takes the decoder's last match: only when it is known
    // (a piece parsed apart may start with it unknown, zero).
    if (k == 0 && rep.lastLength != 0 && rep.lastDistance == d && len >= rep.lastLength)
      consider({Token::kRepeatLast, 0, uint16_t(rep.lastLength), d}, cost.main[kSymRepeatLast]);
    if (len >= MinOldLength(d)) consider({Token::kOld, uint8_t(k), uint16_t(len), d}, cost.OldMatch(k, len, d));
  }
  // Before Find: the tree finder enters pos into the short table.
  uint32_t d2 = finder.FindShort(buf, pos);
  if (d2 != 0 && d2 <= pos) consider({Token::kShort, 0, 2, d2}, cost.ShortMatch(d2));
  Match matches[16];
  int n = finder.Find(buf, pos, std::min(remaining, kMaxMatchLength), matches, 16);
  for (int i = 0; i < n; ++i) {
    const Match& m = matches[i];
    consider({Token::kNew, 0, uint16_t(m.length), m.distance}, cost.NewMatch(m.length, m.distance));
  }
  return best;
}

void ApplyToken(const Token& t, RepState& rep) {
  switch (t.kind) {
    case Token::kLiteral: break;
    case Token::kRepeatLast: rep.Push(rep.lastDistance, rep.lastLength); break;
    default: rep.Push(t.value, t.length); break;
  }
}

}  // namespace

void ParseLazy(const uint8_t* buf, uint32_t start, uint32_t end, MatchFinder& finder, const LevelParams& params,
               const CostModel& cost, RepState& rep, std::vector<Token>& out) {
  // Running price of the run's bytes as literals, so that a match's gain
  // is one subtraction.
  std::vector<uint32_t> literalCost(end - start + 1);
  literalCost[0] = 0;
  for (uint32_t i = start; i < end; ++i) literalCost[i - start + 1] = literalCost[i - start] + cost.Literal(buf[i]);
  uint32_t pos = start;
  uint32_t misses = 0;  // positions in a row without a match
  while (pos < end) {
    // In data without matches (packed, random), search ever fewer
    // positions: the bytes in between go out as literals unsearched.
    if (misses > 512) {
      uint32_t skip = std::min<uint32_t>(std::min<uint32_t>((misses - 512) >> 7, 8), end - pos);
      for (uint32_t k = 0; k < skip; ++k) out.push_back({Token::kLiteral, 0, 1, buf[pos + k]});
      pos += skip;
      finder.SetInserted(pos);
      if (pos >= end) break;
    }
    finder.InsertUpTo(buf, pos);
    Choice here = BestAt(buf, pos, end, finder, cost, rep, &literalCost[pos - start]);
    if (here.token.kind == Token::kLiteral) ++misses;
    else misses = 0;
    if (here.token.kind != Token::kLiteral && params.lazy && here.token.length < params.lazyLimit &&
        pos + 1 < end) {
      finder.InsertUpTo(buf, pos + 1);
      Choice next = BestAt(buf, pos + 1, end, finder, cost, rep, &literalCost[pos + 1 - start]);
      if (next.gain > here.gain) {
        out.push_back({Token::kLiteral, 0, 1, buf[pos]});
        ++pos;
        // Take the later step as it stands (one level of laziness).
        here = next;
      }
    }
    out.push_back(here.token);
    ApplyToken(here.token, rep);
    pos += here.token.length;
  }
  finder.InsertUpTo(buf, end);
}

// ---------------------------------------------------------------- optimal

namespace {

constexpr uint32_t kSegment = 16384;
constexpr uint32_t kInfinite = std::numeric_limits<uint32_t>::max();

struct Node {
  uint32_t cost;
  Token token;    // the step that reaches this node
  Token lead[2];  // steps taken before token in the same move (leads of them)
  uint8_t leads;
  RepState rep;
};

struct Prices {
  uint32_t newLength[256];  // by length code value: main symbol and extra bits
  uint32_t oldLength[256];  // repeat-length symbol and extra bits
  uint32_t distance[kDistanceSymbols];
  void From(const CostModel& c) {
    for (int v = 0; v < 256; ++v) {
      int s = kSlots.slot[v];
      newLength[v] = c.main[kSymNewMatch + s] + kLengthBits[s] * 16;
      oldLength[v] = c.repLen[s] + kLengthBits[s] * 16;
    }
    for (uint32_t s = 0; s < kDistanceSymbols; ++s) distance[s] = c.dist[s] + kDistanceBits[s] * 16;
  }
};

// Candidate matches of one segment, found once and priced per pass.
struct SegmentMatches {
  std::vector<uint32_t> first;  // per position: index into all, n + 1 entries
  std::vector<Match> all;
  std::vector<uint16_t> shortDistance;
};

void CountTokens(const std::vector<Token>& tokens, size_t from, size_t to, uint32_t* mainCounts,
                 uint32_t* distCounts, uint32_t* repCounts) {
  for (size_t i = from; i < to; ++i) {
    const Token& t = tokens[i];
    switch (t.kind) {
      case Token::kLiteral: ++mainCounts[t.value]; break;
      case Token::kRepeatLast: ++mainCounts[kSymRepeatLast]; break;
      case Token::kShort: ++mainCounts[kSymShortMatch + ShortSlot(t.value)]; break;
      case Token::kOld:
        ++mainCounts[kSymOldDistance + t.index];
        ++repCounts[kSlots.slot[t.length - kMinOldLength - OldMatchBonus(t.value)]];
        break;
      case Token::kNew:
        ++mainCounts[kSymNewMatch + kSlots.slot[t.length - kMinNewLength - NewMatchBonus(t.value)]];
        ++distCounts[DistanceSlot(t.value)];
        break;
    }
  }
}

// Whether the two bytes after a step of length len at pos and one literal
// repeat at distance d (the quick test before the whole chain is priced).
inline bool ChainMayPay(const uint8_t* buf, uint32_t pos, uint32_t len, uint32_t d, uint32_t remaining) {
  if (len + 3 > remaining || d > pos + len + 1) return false;
  const uint8_t* p = buf + pos + len + 1;
  const uint8_t* q = p - d;
  return p[0] == q[0] && p[1] == q[1];
}

// One shortest-path pass over buf[start, start + n) starting from rep.
// at: index in sm of the segment's first position.  Chains: whether moves
// of a step, a literal and an old distance are tried (the levels without
// them keep their inner loops as lean as before).
template <bool kChains>
void ShortestPathWith(const uint8_t* buf, uint32_t start, uint32_t n, const SegmentMatches& sm, uint32_t at,
                  const LevelParams& params, const CostModel& cost, const RepState& rep, std::vector<Node>& nodes,
                  std::vector<Token>& out, RepState& repOut) {
  const uint32_t* first = sm.first.data() + at;
  const uint16_t* shortDistance = sm.shortDistance.data() + at;
  Prices prices;
  prices.From(cost);
  nodes.resize(n + 1);
  for (uint32_t i = 1; i <= n; ++i) nodes[i].cost = kInfinite;
  nodes[0].cost = 0;
  nodes[0].rep = rep;
  for (uint32_t i = 0; i < n; ++i) {
    const Node& node = nodes[i];
    const uint32_t base = node.cost;
    const uint32_t pos = start + i;
    const uint32_t remaining = n - i;
    const RepState& st = node.rep;
    auto relax = [&](uint32_t length, uint32_t price, const Token& t) {
      Node& to = nodes[i + length];
      uint32_t c = base + price;
      if (c < to.cost) {
        to.cost = c;
        to.token = t;
        if (kChains) to.leads = 0;
        to.rep = st;
        ApplyToken(t, to.rep);
      }
    };
    // A move of one step t (price), or of nothing (t.length 0), then a
    // literal, then a match at the distance that is the most recent after
    // them.  Each node keeps only the state of its cheapest path, so the
    // old distance that this path brings back is otherwise lost whenever
    // the literal's node is reached more cheaply another way.
    auto relaxThenOld = [&](const Token& t, uint32_t price) {
      const uint32_t at = i + t.length;  // the literal
      if (at + 3 > n) return;
      const uint32_t d = t.length ? t.value : st.ring[0];
      if (d == 0 || d > pos + t.length + 1) return;
      const uint32_t p2 = pos + t.length + 1;
      const uint32_t bonus = OldMatchBonus(d);
      const uint32_t len = MatchLength(buf + p2, buf + p2 - d, std::min(n - at - 1, MaxOldLength(d)));
      if (len < kMinOldLength + bonus) return;
      const Token literal{Token::kLiteral, 0, 1, buf[pos + t.length]};
      const uint32_t head = base + price + cost.Literal(literal.value);
      auto put = [&](const Token& last, uint32_t lastPrice) {
        Node& to = nodes[at + 1 + last.length];
        const uint32_t c = head + lastPrice;
        if (c >= to.cost) return;
        to.cost = c;
        to.token = last;
        to.rep = st;
        if (t.length) {
          to.lead[0] = t, to.lead[1] = literal, to.leads = 2;
          ApplyToken(t, to.rep);
        } else {
          to.lead[0] = literal, to.leads = 1;
        }
        ApplyToken(last, to.rep);
      };
      put({Token::kOld, 0, uint16_t(len), d}, cost.main[kSymOldDistance] + prices.oldLength[len - kMinOldLength - bonus]);
      // The last match again, when its length fits.
      const uint32_t lastLength = t.length ? t.length : st.lastLength;
      if (lastLength != 0 && len >= lastLength && (t.length || st.lastDistance == d))
        put({Token::kRepeatLast, 0, uint16_t(lastLength), d}, cost.main[kSymRepeatLast]);
    };
    relax(1, cost.Literal(buf[pos]), {Token::kLiteral, 0, 1, buf[pos]});
    if (remaining < 2) continue;

    const Match* m = sm.all.data() + first[i];
    const int count = int(first[i + 1] - first[i]);
    // Old distances first: a long match at one of them is the cheapest step.
    uint32_t oldLength[kOldDistances] = {};
    uint32_t longestOld = 0;
    int longestOldIndex = 0;
    for (int k = 0; k < 4; ++k) {
      uint32_t d = st.ring[k];
      if (d == 0 || d > pos) continue;
      if (k > 0 && (d == st.ring[0] || (k > 1 && d == st.ring[1]) || (k > 2 && d == st.ring[2]))) continue;
      oldLength[k] = MatchLength(buf + pos, buf + pos - d, std::min(remaining, MaxOldLength(d)));
      if (oldLength[k] > longestOld) longestOld = oldLength[k], longestOldIndex = k;
    }
    // A long match is taken as it stands: the bytes inside it are skipped.
    if (longestOld >= params.niceLength) {
      const int k = longestOldIndex;
      const uint32_t d = st.ring[k];
      if (k == 0 && st.lastLength != 0 && st.lastDistance == d && longestOld >= st.lastLength) {
        relax(st.lastLength, cost.main[kSymRepeatLast], {Token::kRepeatLast, 0, uint16_t(st.lastLength), d});
        if (st.lastLength * 2 > longestOld) {
          i += st.lastLength - 1;
          continue;
        }
      }
      relax(longestOld, cost.main[kSymOldDistance + k] + prices.oldLength[longestOld - kMinOldLength - OldMatchBonus(d)],
            {Token::kOld, uint8_t(k), uint16_t(longestOld), d});
      i += longestOld - 1;
      continue;
    }
    if (count > 0 && m[count - 1].length >= params.niceLength) {
      const Match& longest = m[count - 1];
      uint32_t len = std::min(longest.length, remaining);
      uint32_t d = longest.distance;
      if (len >= MinNewLength(d)) {
        relax(len, prices.newLength[len - kMinNewLength - NewMatchBonus(d)] + prices.distance[DistanceSlot(d)],
              {Token::kNew, 0, uint16_t(len), d});
        i += len - 1;
        continue;
      }
    }
    for (int k = 0; k < 4; ++k) {
      uint32_t len = oldLength[k];
      if (len == 0) continue;
      uint32_t d = st.ring[k];
      if (k == 0 && st.lastLength != 0 && st.lastDistance == d && len >= st.lastLength)
        relax(st.lastLength, cost.main[kSymRepeatLast], {Token::kRepeatLast, 0, uint16_t(st.lastLength), d});
      uint32_t bonus = OldMatchBonus(d);
      uint32_t symbol = cost.main[kSymOldDistance + k];
      for (uint32_t l = kMinOldLength + bonus; l <= len; ++l)
        relax(l, symbol + prices.oldLength[l - kMinOldLength - bonus], {Token::kOld, uint8_t(k), uint16_t(l), d});
      if (kChains && len >= kMinOldLength + bonus && ChainMayPay(buf, pos, len, d, remaining))
        relaxThenOld({Token::kOld, uint8_t(k), uint16_t(len), d}, symbol + prices.oldLength[len - kMinOldLength - bonus]);
    }
    if (kChains && st.ring[0] != 0 && ChainMayPay(buf, pos, 0, st.ring[0], remaining))
      relaxThenOld({Token::kLiteral, 0, 0, 0}, 0);
    uint32_t d2 = shortDistance[i];
    if (d2 != 0) relax(2, cost.ShortMatch(d2), {Token::kShort, 0, 2, d2});
    uint32_t done = 2;
    for (int j = 0; j < count; ++j) {
      uint32_t d = m[j].distance;
      uint32_t len = std::min(m[j].length, remaining);
      uint32_t bonus = NewMatchBonus(d);
      uint32_t dp = prices.distance[DistanceSlot(d)];
      uint32_t from = std::max(done + 1, kMinNewLength + bonus);
      // Lengths that an old distance already covers rarely pay as new ones.
      if (len <= longestOld) from = std::max(from, len);
      for (uint32_t l = from; l <= len; ++l)
        relax(l, dp + prices.newLength[l - kMinNewLength - bonus], {Token::kNew, 0, uint16_t(l), d});
      if (kChains && len >= kMinNewLength + bonus && ChainMayPay(buf, pos, len, d, remaining))
        relaxThenOld({Token::kNew, 0, uint16_t(len), d}, dp + prices.newLength[len - kMinNewLength - bonus]);
      done = std::max(done, len);
    }
  }
  size_t mark = out.size();
  for (uint32_t j = n; j > 0;) {
    const Node& node = nodes[j];
    out.push_back(node.token);
    j -= node.token.length;
    if (kChains)
      for (int k = node.leads - 1; k >= 0; --k) out.push_back(node.lead[k]), j -= node.lead[k].length;
  }
  std::reverse(out.begin() + long(mark), out.end());
  repOut = nodes[n].rep;
}

void ShortestPath(const uint8_t* buf, uint32_t start, uint32_t n, const SegmentMatches& sm, uint32_t at,
                  const LevelParams& params, const CostModel& cost, const RepState& rep, std::vector<Node>& nodes,
                  std::vector<Token>& out, RepState& repOut) {
  if (params.chains) ShortestPathWith<true>(buf, start, n, sm, at, params, cost, rep, nodes, out, repOut);
  else ShortestPathWith<false>(buf, start, n, sm, at, params, cost, rep, nodes, out, repOut);
}

}  // namespace

namespace {

// Finds the candidates of buf[start, start + n) into sm.
void CollectMatches(const uint8_t* buf, uint32_t start, uint32_t n, MatchFinder& finder, const LevelParams& params,
                    SegmentMatches& sm) {
  sm.first.assign(n + 1, 0);
  sm.all.clear();
  sm.shortDistance.assign(n, 0);
  Match found[32];
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t pos = start + i;
    finder.InsertUpTo(buf, pos);
    sm.first[i] = uint32_t(sm.all.size());
    // Before Find: the tree finder enters pos into the short table.
    uint32_t d2 = finder.FindShort(buf, pos);
    int c = finder.Find(buf, pos, std::min(n - i, kMaxMatchLength), found, 32);
    for (int k = 0; k < c; ++k) sm.all.push_back(found[k]);
    if (d2 != 0 && d2 <= pos && i + 2 <= n) sm.shortDistance[i] = uint16_t(d2);
    // Inside a long match, positions are skipped by the parse; finding
    // their matches again would only cost time.
    if (c > 0 && found[c - 1].length >= params.niceLength) {
      uint32_t skip = std::min(found[c - 1].length, n - i) - 1;
      finder.InsertUpTo(buf, pos + skip + 1);
      for (uint32_t k = 1; k <= skip; ++k) sm.first[i + k] = uint32_t(sm.all.size());
      i += skip;
    }
  }
  sm.first[n] = uint32_t(sm.all.size());
}

// model := (model * keep + prices of tokens[from, end) * take) / (keep + take).
void Blend(CostModel& model, const std::vector<Token>& tokens, size_t from, size_t to, int keep, int take) {
  uint32_t mc[kMainSymbols] = {}, dc[kDistanceSymbols] = {}, rc[kRepeatLengthSymbols] = {};
  CountTokens(tokens, from, to, mc, dc, rc);
  CostModel fresh;
  fresh.FromCounts(mc, dc, rc);
  const int all = keep + take;
  for (uint32_t s = 0; s < kMainSymbols; ++s) model.main[s] = (model.main[s] * keep + fresh.main[s] * take) / all;
  for (uint32_t s = 0; s < kDistanceSymbols; ++s) model.dist[s] = (model.dist[s] * keep + fresh.dist[s] * take) / all;
  for (uint32_t s = 0; s < kRepeatLengthSymbols; ++s) model.repLen[s] = (model.repLen[s] * keep + fresh.repLen[s] * take) / all;
}

}  // namespace

void ParseOptimal(const uint8_t* buf, uint32_t start, uint32_t end, MatchFinder& finder, const LevelParams& params,
                  const CostModel& cost, RepState& rep, std::vector<Token>& out) {
  SegmentMatches sm;
  std::vector<Node> nodes;
  CostModel model = cost;
  if (params.passes <= 1) {
    // One pass per segment; each segment's parse is blended into the
    // prices, so a change of content is priced right quickly.
    for (uint32_t segStart = start; segStart < end;) {
      const uint32_t n = std::min(end - segStart, kSegment);
      CollectMatches(buf, segStart, n, finder, params, sm);
      RepState next;
      size_t mark = out.size();
      ShortestPath(buf, segStart, n, sm, 0, params, model, rep, nodes, out, next);
      Blend(model, out, mark, out.size(), 1, 1);
      rep = next;
      segStart += n;
    }
    finder.InsertUpTo(buf, end);
    return;
  }
  // Several passes over the whole run: the candidates are found once, and
  // each pass parses with prices taken from the tokens of the pass before,
  // so the parse and the prices it is made with come to agree.
  CollectMatches(buf, start, end - start, finder, params, sm);
  finder.InsertUpTo(buf, end);
  std::vector<Token> trial, previous;
  std::vector<uint32_t> segmentToken;  // previous pass: first token of each segment
  for (int pass = 0; pass < params.passes; ++pass) {
    const bool last = pass + 1 == params.passes;
    std::vector<Token>& dest = last ? out : trial;
    const size_t mark = dest.size();
    RepState r = rep;
    CostModel whole = model;
    if (pass > 0) {
      uint32_t mc[kMainSymbols] = {}, dc[kDistanceSymbols] = {}, rc[kRepeatLengthSymbols] = {};
      CountTokens(previous, 0, previous.size(), mc, dc, rc);
      whole.FromCounts(mc, dc, rc);
    }
    std::vector<uint32_t> firsts;
    size_t seg = 0;
    for (uint32_t segStart = start; segStart < end; ++seg) {
      const uint32_t n = std::min(end - segStart, kSegment);
      firsts.push_back(uint32_t(dest.size() - mark));
      CostModel local = whole;
      if (pass > 0) {
        // The segment's own tokens of the pass before weigh in: blocks
        // get tables of their own where the statistics change.
        size_t a = segmentToken[seg], b = seg + 1 < segmentToken.size() ? segmentToken[seg + 1] : previous.size();
        Blend(local, previous, a, b, 1, 1);
      }
      RepState next;
      ShortestPath(buf, segStart, n, sm, segStart - start, params, pass > 0 ? local : model, r, nodes, dest, next);
      if (pass == 0) Blend(model, dest, mark + firsts.back(), dest.size(), 1, 1);
      r = next;
      segStart += n;
    }
    if (!last) {
      previous.assign(trial.begin(), trial.end());
      trial.clear();
      segmentToken = std::move(firsts);
    } else {
      rep = r;
    }
  }
}

}  // namespace enc
