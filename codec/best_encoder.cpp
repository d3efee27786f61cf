// The smallest-stream encoder.
//
// A stream is a sequence of commands, and every command has an exact cost
// in bytes (the layout is described in encoder.cpp):
//
//   literal block of 4k literals (k 1..28)            1 + 4k
//   copy of L bytes from d back, carrying N literals  N + 2, 3 or 4
//   end command carrying N literals (N 0..3)          1 + N
//
// Each command takes the input from one position to a later one, so the
// smallest stream is the cheapest path from the first position to the end
// through these steps. The parse walks the positions in order, keeping for
// each the cost of the cheapest way there, and relaxes the steps that leave
// it: every literal block, and a copy of every length that the match finder
// offers there, with 0 to 3 literals in front of it. The match finder keeps
// hash chains over four bytes (bounded in depth and window) plus a table of
// the last position of each three bytes, for the short near copies.
//
// The costs and the way back are kept for one stretch of positions at a
// time, so the working memory stays the same whatever the input's length;
// the match finder sees the whole window across stretches.

#include "codec/best_encoder.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "codec/encoder.h"
#include "codec/stream_layout.h"

namespace quorvel {
namespace {

using stream_layout::kCopy3Base;
using stream_layout::kCopy4Base;
using stream_layout::kEndCommandBase;
using stream_layout::kLiteralBlockBase;
using stream_layout::kMaxBlockLiterals;
using stream_layout::kShortHeaderSize;

// --- Command limits and costs ----------------------------------------------

constexpr int32_t kNearDistance = 1024;    // 2-byte copies: 3 to 10 bytes
constexpr int32_t kMidDistance = 16384;    // 3-byte copies: 4 to 67 bytes
constexpr int32_t kFarDistance = 131072;   // 4-byte copies: 5 to 1,028 bytes
constexpr int32_t kMaxShortLength = 10;
constexpr int32_t kMaxMidLength = 67;
constexpr int32_t kMinLength = 3;
constexpr int32_t kMaxLength = 1028;
constexpr int32_t kMaxCarried = 3;
constexpr int32_t kBlockStep = 4;
constexpr int32_t kMaxBlockSteps = kMaxBlockLiterals / kBlockStep;

// The shortest copy that pays from `distance` back.
constexpr int32_t ShortestCopy(int32_t distance) {
  return distance <= kNearDistance ? 3 : distance <= kMidDistance ? 4 : 5;
}

// The bytes of the cheapest command form that holds the copy.
constexpr int32_t CopyCost(int32_t length, int32_t distance) {
  if (distance <= kNearDistance && length <= kMaxShortLength) return 2;
  if (distance <= kMidDistance && length <= kMaxMidLength) return 3;
  return 4;
}

// --- Tuning -----------------------------------------------------------------

// Positions whose commands are written at once, and how far beyond them the
// parse looks before it settles them; the costs and the way back take 12
// bytes a position.
constexpr int32_t kStretch = 1 << 20;
constexpr int32_t kLookAhead = 1 << 13;
// Earlier positions tried per position. Deeper chains find a few more
// matches at a steep price in speed; the four-byte test in MayBeLonger
// pays for going from 48 to 64.
constexpr int kChainDepth = 64;
constexpr int kNearDepth = 4;
// A match at least this long is taken as it is: the positions it covers are
// not searched, which keeps long repeats and runs cheap.
constexpr int32_t kTakeWholeLength = 64;

// --- Match finder -----------------------------------------------------------

struct Match {
  int32_t length;
  int32_t distance;
};

// At most one match per chain step and the near one.
constexpr int kMaxMatches = kChainDepth + 1;

uint32_t Load32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

// How many bytes from `a` and `b` agree, up to `limit`; b lies after a and
// b + limit within the input.
int32_t CommonLength(const uint8_t* a, const uint8_t* b, int32_t limit) {
  int32_t n = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (n + 8 <= limit) {
      uint64_t x;
      uint64_t y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) return n + std::countr_zero(x ^ y) / 8;
      n += 8;
    }
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Whether the bytes at `a` and `b` can agree beyond the first `best`: the
// byte after them and the three before must agree. b + best lies within the
// input.
bool MayBeLonger(const uint8_t* a, const uint8_t* b, int32_t best) {
  if (best < 3) return a[best] == b[best];
  return Load32(a + best - 3) == Load32(b + best - 3);
}

class MatchFinder {
 public:
  MatchFinder(const uint8_t* input, int32_t length)
      : input_(input), length_(length), chain_bits_(TableBits(length, 1, 17)),
        near_bits_(TableBits(length, 3, 16)),
        heads_(size_t{1} << chain_bits_, -1), near_(size_t{1} << near_bits_, -1),
        links_(std::min<size_t>(kLinkCount, std::bit_ceil(static_cast<size_t>(length) + 1)), -1),
        link_mask_(links_.size() - 1) {}

  // Writes the matches at `pos` of at most `limit` bytes to `out`, nearest
  // first and each longer than the one before, and records `pos`. Returns
  // how many there are.
  int Find(int32_t pos, int32_t limit, Match* out) {
    if (pos + 3 > length_) return 0;
    const bool fresh = pos >= recorded_;
    int count = 0;
    int32_t best = kMinLength - 1;
    const uint8_t* here = input_ + pos;
    // The nearest earlier three bytes like these, for a 2-byte copy.
    int32_t near = fresh ? LinkNear(pos, here) : EarlierNear(near_[NearSlot(here)], pos);
    for (int depth = kNearDepth; depth > 0 && near >= 0 && pos - near <= kNearDistance; --depth) {
      const int32_t n = CommonLength(input_ + near, here, limit);
      if (n >= kMinLength) {
        out[count++] = {n, pos - near};
        best = n;
        break;
      }
      const int32_t next = NearLinkOf(near);
      if (next >= near) break;
      near = next;
    }
    if (pos + 4 > length_) {
      recorded_ = std::max(recorded_, pos + 1);
      return count;
    }
    int32_t candidate = fresh ? Link(pos, here) : Earlier(heads_[ChainSlot(here)], pos);
    recorded_ = std::max(recorded_, pos + 1);
    for (int depth = kChainDepth; depth > 0 && candidate >= 0 && best < limit; --depth) {
      const int32_t distance = pos - candidate;
      if (distance > kFarDistance) break;
      const uint8_t* there = input_ + candidate;
      if (MayBeLonger(there, here, best)) {
        const int32_t n = CommonLength(there, here, limit);
        if (n > best && n >= ShortestCopy(distance)) {
          out[count++] = {n, distance};
          best = n;
        }
      }
      const int32_t next = LinkOf(candidate);
      if (next >= candidate) break;
      candidate = next;
    }
    return count;
  }

  // Records `pos` without looking for matches; a position already recorded
  // (the seam between two stretches is parsed twice) is left as it is.
  void Record(int32_t pos) {
    if (pos < recorded_ || pos + 3 > length_) return;
    recorded_ = pos + 1;
    const uint8_t* here = input_ + pos;
    LinkNear(pos, here);
    if (pos + 4 <= length_) Link(pos, here);
  }

 private:
  // The chain links cover more than the window, so a link is never
  // overwritten while a position that leads to it is still in reach.
  static constexpr size_t kLinkCount = size_t{1} << 18;
  static_assert(kLinkCount > kFarDistance + kLookAhead + kMaxLength);
  // The chains of three bytes reach 1,024 back from positions up to a
  // look-ahead behind the latest recorded one.
  static constexpr size_t kNearLinkCount = size_t{1} << 15;
  static constexpr size_t kNearLinkMask = kNearLinkCount - 1;
  static_assert(kNearLinkCount > kNearDistance + kLookAhead + kMaxLength);

  // Small inputs get small tables, as they are cleared at every call: a
  // few times more slots than positions, `spare` bits more. The table of
  // three bytes keeps one position per slot, so it gets more to spare.
  static int TableBits(int32_t length, int spare, int most) {
    const int wanted = std::bit_width(static_cast<uint32_t>(length)) + spare;
    return std::clamp(wanted, 10, most);
  }

  size_t ChainSlot(const uint8_t* p) const { return (Load32(p) * 2654435761u) >> (32 - chain_bits_); }
  size_t NearSlot(const uint8_t* p) const {
    const uint32_t three = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    return (three * 2246822519u) >> (32 - near_bits_);
  }

  // Puts `pos` at the head of its chain and returns the old head.
  int32_t Link(int32_t pos, const uint8_t* here) {
    int32_t& head = heads_[ChainSlot(here)];
    const int32_t previous = head;
    links_[static_cast<size_t>(pos) & link_mask_] = previous;
    head = pos;
    return previous;
  }

  int32_t LinkOf(int32_t pos) const { return links_[static_cast<size_t>(pos) & link_mask_]; }

  // The same for the chains of three bytes, which reach 1,024 back.
  int32_t LinkNear(int32_t pos, const uint8_t* here) {
    int32_t& head = near_[NearSlot(here)];
    const int32_t previous = head;
    near_links_[static_cast<size_t>(pos) & kNearLinkMask] = previous;
    head = pos;
    return previous;
  }
  int32_t NearLinkOf(int32_t pos) const { return near_links_[static_cast<size_t>(pos) & kNearLinkMask]; }
  int32_t EarlierNear(int32_t candidate, int32_t pos) const {
    while (candidate >= pos) candidate = NearLinkOf(candidate);
    return candidate;
  }

  // The first position of a chain that lies before `pos`.
  int32_t Earlier(int32_t candidate, int32_t pos) const {
    while (candidate >= pos) candidate = LinkOf(candidate);
    return candidate;
  }

  const uint8_t* input_;
  int32_t length_;
  int chain_bits_;
  int near_bits_;
  std::vector<int32_t> heads_;
  std::vector<int32_t> near_;
  std::vector<int32_t> links_;
  size_t link_mask_;
  std::vector<int32_t> near_links_ = std::vector<int32_t>(kNearLinkCount, -1);
  int32_t recorded_ = 0;  // positions before this are in the tables
};

// --- Stream writer ----------------------------------------------------------

// Writes into the caller's area and notes, instead of writing, anything
// that would not fit.
class Writer {
 public:
  Writer(uint8_t* out, size_t room) : out_(out), room_(room) {}
  void Byte(uint8_t b) {
    if (used_ < room_) out_[used_] = b;
    ++used_;
  }
  void Bytes(const uint8_t* p, int32_t n) {
    const size_t count = static_cast<size_t>(n);
    // An empty input may come without any memory behind it.
    if (count == 0) return;
    if (used_ + count <= room_) std::memcpy(out_ + used_, p, count);
    used_ += count;
  }
  bool Overflowed() const { return used_ > room_; }
  size_t Used() const { return used_; }

 private:
  uint8_t* out_;
  size_t room_;
  size_t used_ = 0;
};

void WriteHeader(Writer& w, int32_t length) {
  w.Byte(0x10);
  w.Byte(0xFB);
  w.Byte(static_cast<uint8_t>(length >> 16));
  w.Byte(static_cast<uint8_t>(length >> 8));
  w.Byte(static_cast<uint8_t>(length));
}

// Literal blocks for `count` literals, a multiple of 4.
void WriteBlocks(Writer& w, const uint8_t* literals, int32_t count) {
  while (count > 0) {
    const int32_t n = std::min(count, kMaxBlockLiterals);
    w.Byte(static_cast<uint8_t>(kLiteralBlockBase + n / kBlockStep - 1));
    w.Bytes(literals, n);
    literals += n;
    count -= n;
  }
}

void WriteCopy(Writer& w, const uint8_t* carried, int32_t n, int32_t length, int32_t distance) {
  const uint32_t d = static_cast<uint32_t>(distance - 1);
  const uint32_t nn = static_cast<uint32_t>(n);
  switch (CopyCost(length, distance)) {
    case 2:
      w.Byte(static_cast<uint8_t>(((d >> 8) << 5) | static_cast<uint32_t>(length - 3) << 2 | nn));
      w.Byte(static_cast<uint8_t>(d));
      break;
    case 3:
      w.Byte(static_cast<uint8_t>(kCopy3Base | static_cast<uint32_t>(length - 4)));
      w.Byte(static_cast<uint8_t>(nn << 6 | d >> 8));
      w.Byte(static_cast<uint8_t>(d));
      break;
    default: {
      const uint32_t l = static_cast<uint32_t>(length - 5);
      w.Byte(static_cast<uint8_t>(kCopy4Base | (d >> 16) << 4 | (l >> 8) << 2 | nn));
      w.Byte(static_cast<uint8_t>(d >> 8));
      w.Byte(static_cast<uint8_t>(d));
      w.Byte(static_cast<uint8_t>(l));
    }
  }
  w.Bytes(carried, n);
}

void WriteEnd(Writer& w, const uint8_t* literals, int32_t n) {
  w.Byte(static_cast<uint8_t>(kEndCommandBase + n));
  w.Bytes(literals, n);
}

// The length of the stream of literals alone: blocks of up to 112 for all
// but the last 0 to 3, which the end command carries.
size_t LiteralsOnlyLength(int32_t length) {
  const auto blocked = static_cast<size_t>(length / kBlockStep * kBlockStep);
  return kShortHeaderSize + static_cast<size_t>(length) + (blocked + kMaxBlockLiterals - 1) / kMaxBlockLiterals + 1;
}

// The stream of literals alone: never longer than MaxCompressedLength.
size_t WriteLiteralsOnly(Writer& w, const uint8_t* input, int32_t length) {
  WriteHeader(w, length);
  const int32_t tail = length % kBlockStep;
  WriteBlocks(w, input, length - tail);
  WriteEnd(w, input + length - tail, tail);
  return w.Used();
}

// --- The parse --------------------------------------------------------------

// How the cheapest way reached a position: the last command before it.
struct Step {
  int32_t distance;  // 0 for a literal block
  uint16_t length;   // copied bytes, or the block's literals
  uint8_t carried;   // literals in front of the copy
};

constexpr int32_t kUnreached = std::numeric_limits<int32_t>::max();

class Parser {
 public:
  Parser(const uint8_t* input, int32_t length)
      : input_(input), length_(length), finder_(input, length),
        room_(static_cast<size_t>(std::min(length, kStretch + kLookAhead)) + 1), cost_(room_), step_(room_) {}

  // Parses the positions from `start` on and writes the commands of a
  // stretch of them; returns where the next stretch starts (the input's
  // length once all is written, end command included).
  int32_t Stretch(Writer& w, int32_t start) {
    const int32_t end = std::min(length_, start + kStretch + kLookAhead);
    const int32_t span = end - start;
    Parse(start, span);
    // The way ends at the cheapest of the last four positions; the 0 to 3
    // bytes behind it are carried by the end command.
    int32_t stop = span;
    int32_t best = kUnreached;
    for (int32_t r = 0; r <= kMaxCarried && r <= span; ++r) {
      if (cost_[span - r] != kUnreached && cost_[span - r] + r < best) {
        best = cost_[span - r] + r;
        stop = span - r;
      }
    }
    TraceBack(stop);
    if (end == length_) {
      WriteCommands(w, start, path_.size());
      WriteEnd(w, input_ + start + stop, span - stop);
      return length_;
    }
    // Otherwise only the commands that end within the stretch are settled:
    // the ones behind them were chosen knowing what follows, and the seam
    // moves on with the next stretch's look-ahead.
    size_t settled = 0;
    int32_t reached = 0;
    for (auto s = path_.rbegin(); s != path_.rend(); ++s) {
      const int32_t next = reached + s->length + s->carried;
      if (next > kStretch) break;
      reached = next;
      ++settled;
    }
    WriteCommands(w, start, settled);
    return start + reached;
  }

 private:
  void Relax(int32_t to, int32_t cost, Step step) {
    if (cost < cost_[to]) {
      cost_[to] = cost;
      step_[to] = step;
    }
  }

  // A literal block that ends at `to` starts 4, 8, ... or 112 positions
  // before it; the cheapest start p has the least cost_[p] - p. For each
  // remainder of the position by 4 a queue holds the starts still in reach
  // in rising order of that value, so each position costs a few steps, not
  // one per block length. Of equal starts the latest is kept: a way of
  // literals then fills its blocks from the front and leaves the short block
  // for the end, which the next stretch may redo.
  struct BlockStarts {
    static constexpr uint32_t kSize = 32;
    static_assert(kSize > kMaxBlockSteps);
    int32_t at[kSize];
    uint32_t first;
    uint32_t last;  // one past the back
  };

  void ArriveByBlock(int32_t to) {
    if (to < kBlockStep) return;
    BlockStarts& q = block_starts_[static_cast<size_t>(to % kBlockStep)];
    const auto value = [&](int32_t p) { return cost_[p] - p; };
    const int32_t p = to - kBlockStep;
    if (cost_[p] != kUnreached) {
      while (q.last != q.first && value(q.at[(q.last - 1) % BlockStarts::kSize]) >= value(p)) --q.last;
      q.at[q.last++ % BlockStarts::kSize] = p;
    }
    while (q.last != q.first && q.at[q.first % BlockStarts::kSize] < to - kMaxBlockLiterals) ++q.first;
    if (q.last == q.first) return;
    const int32_t from = q.at[q.first % BlockStarts::kSize];
    const int32_t cost = value(from) + to + 1;
    if (cost <= cost_[to]) {
      cost_[to] = cost;
      step_[to] = {0, static_cast<uint16_t>(to - from), 0};
    }
  }

  void Parse(int32_t start, int32_t span) {
    std::fill(cost_.begin(), cost_.begin() + span + 1, kUnreached);
    cost_[0] = 0;
    for (BlockStarts& q : block_starts_) q.first = q.last = 0;
    Match matches[kMaxMatches];
    int32_t searched_from = 0;  // positions before this lie inside a match taken whole
    for (int32_t j = 0; j <= span; ++j) {
      ArriveByBlock(j);
      const int32_t limit = std::min(kMaxLength, span - j);
      if (j < searched_from || limit < kMinLength) {
        finder_.Record(start + j);
        continue;
      }
      const int count = finder_.Find(start + j, limit, matches);
      if (count == 0) continue;
      // The cheapest way to have 0 to 3 literals pending in front of a copy at j.
      int32_t base = kUnreached;
      int32_t carried = 0;
      for (int32_t n = 0; n <= kMaxCarried && n <= j; ++n) {
        if (cost_[j - n] != kUnreached && cost_[j - n] + n < base) {
          base = cost_[j - n] + n;
          carried = n;
        }
      }
      const auto n8 = static_cast<uint8_t>(carried);
      const Match& longest = matches[count - 1];
      if (longest.length >= kTakeWholeLength) {
        Relax(j + longest.length, base + CopyCost(longest.length, longest.distance),
              {longest.distance, static_cast<uint16_t>(longest.length), n8});
        searched_from = j + longest.length;
        continue;
      }
      // Each length goes with the nearest match that reaches it.
      int32_t length = kMinLength;
      for (int i = 0; i < count; ++i) {
        const Match& m = matches[i];
        length = std::max(length, ShortestCopy(m.distance));
        for (; length <= m.length; ++length) {
          Relax(j + length, base + CopyCost(length, m.distance),
                {m.distance, static_cast<uint16_t>(length), n8});
        }
      }
    }
  }

  // The cheapest way to `stop`, last command first, into path_.
  void TraceBack(int32_t stop) {
    path_.clear();
    for (int32_t j = stop; j > 0;) {
      const Step& s = step_[j];
      path_.push_back(s);
      j -= s.length + s.carried;
    }
  }

  // Writes the first `count` commands of path_.
  void WriteCommands(Writer& w, int32_t start, size_t count) {
    const uint8_t* at = input_ + start;
    for (auto s = path_.rbegin(); s != path_.rbegin() + static_cast<std::ptrdiff_t>(count); ++s) {
      if (s->distance == 0) {
        WriteBlocks(w, at, s->length);
      } else {
        WriteCopy(w, at, s->carried, s->length, s->distance);
      }
      at += s->length + s->carried;
    }
  }

  const uint8_t* input_;
  int32_t length_;
  MatchFinder finder_;
  size_t room_;
  std::vector<int32_t> cost_;
  std::vector<Step> step_;
  std::vector<Step> path_;
  BlockStarts block_starts_[kBlockStep];
};

}  // namespace

int32_t CompressBufferBest(const uint8_t* input, uint8_t* output, int32_t length) {
  if (length < 0 || length > kMaxCompressLength) return -1;
  const size_t room = MaxCompressedLength(static_cast<size_t>(length));
  Writer w(output, room);
  WriteHeader(w, length);
  Parser parser(input, length);
  int32_t pos = 0;
  do {
    pos = parser.Stretch(w, pos);
  } while (pos < length);
  // The seams between stretches can cost a byte each, so bytes that hardly
  // repeat could come out a little longer than literals alone; then the
  // literals are written instead.
  if (w.Overflowed() || w.Used() > LiteralsOnlyLength(length)) {
    Writer plain(output, room);
    return static_cast<int32_t>(WriteLiteralsOnly(plain, input, length));
  }
  return static_cast<int32_t>(w.Used());
}

}  // namespace quorvel
