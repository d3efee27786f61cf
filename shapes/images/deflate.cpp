/*
 * Turns bytes into a zlib stream in three stages: matching, code building and bit packing. Matcher
 * walks the input and hands over tokens a block at a time, keeping its position and hash chains
 * between calls, so a match may reach back into an earlier block's bytes. WriteBlock counts a
 * block's symbols, builds codes for them, then sends the code lengths and the tokens. One
 * BitWriter serves the whole stream, since blocks need not end on a byte boundary; it is flushed
 * once, before the checksum is appended.
 */
#include "shapes/images/deflate.h"

#include <algorithm>
#include <array>
#include <functional>

namespace quorvel::shapes {
namespace {

constexpr int kWindow = 32768;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;
constexpr int kHashBits = 15;
constexpr int kMaxChain = 32;          // candidates looked at per position
constexpr size_t kBlockTokens = 1 << 16;  // tokens per block, each block its own codes
constexpr int kEndOfBlock = 256;

// Index k stands for symbol 257 + k and covers the lengths from its base to just below the next.
// Length 12 falls to index 8 (base 11): symbol 265 and one extra bit holding 1.
constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistanceBase = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                    33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
// The last index reaches 24577 + 8191 = 32768, exactly kWindow.
constexpr std::array<uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code-length code's lengths are stored.
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A literal (distance 0) or a match.
struct Token {
  uint16_t length_or_literal;
  // Real distances run from 1 to 32768, so 0 is free to mark a literal and the largest still fits
  // 16 bits.
  uint16_t distance;
};

// Index of the last base not above the length. Below 3 it would still give 0, and the caller's
// subtraction of the base would go negative.
int LengthCode(int length) {
  int code = 0;
  while (code + 1 < 29 && kLengthBase[code + 1] <= length) ++code;
  return code;
}

int DistanceCode(int distance) {
  int code = 0;
  while (code + 1 < 30 && kDistanceBase[code + 1] <= distance) ++code;
  return code;
}

// Packs values into bytes from the lowest bit up. The vector is not owned and must outlive the
// writer; fewer than 8 bits wait in buffer_ between calls.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  // `bits` must have nothing set at or above `count`, as it is ORed in and stray bits would spoil
  // the next value. Put(1, 1) then Put(2, 2) leaves 1 | 2 << 1 = 5 in an empty buffer. A 0 of
  // count 0 adds nothing, as for lengths without extra bits.
  void Put(uint32_t bits, int count) {
    buffer_ |= static_cast<uint64_t>(bits) << filled_;
    filled_ += count;
    while (filled_ >= 8) {
      out_.push_back(static_cast<uint8_t>(buffer_));
      buffer_ >>= 8;
      filled_ -= 8;
    }
  }
  // Pads the last partial byte with zero bits; between blocks this would put padding where a
  // decoder expects the next header.
  void Flush() {
    if (filled_ > 0) out_.push_back(static_cast<uint8_t>(buffer_));
    buffer_ = 0;
    filled_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t buffer_ = 0;
  int filled_ = 0;
};

// Code lengths of at most `limit` bits for the frequencies, by package-merge:
// optimal among codes of that limit. Unused symbols get 0; a lone used
// symbol gets 1.
std::vector<uint8_t> CodeLengths(const std::vector<uint32_t>& frequencies, int limit) {
  std::vector<uint8_t> lengths(frequencies.size(), 0);
  // Nodes refer to each other by index, since push_back may move them.
  struct Node {
    uint64_t weight;
    int symbol;  // -1 for a package
    int left, right;
  };
  std::vector<Node> nodes;
  std::vector<int> leaves;
  for (size_t s = 0; s < frequencies.size(); ++s) {
    if (frequencies[s] == 0) continue;
    nodes.push_back({frequencies[s], static_cast<int>(s), -1, -1});
    leaves.push_back(static_cast<int>(nodes.size() - 1));
  }
  if (leaves.empty()) return lengths;
  // One leaf would make 2n - 2 = 0 items below and leave its length at 0, which means unused.
  if (leaves.size() == 1) {
    lengths[static_cast<size_t>(nodes[leaves[0]].symbol)] = 1;
    return lengths;
  }
  // Pairing and merging need ascending weights; the stable sort keeps equal weights in symbol
  // order, so ties fall the same way each time.
  std::stable_sort(leaves.begin(), leaves.end(),
                   [&](int a, int b) { return nodes[a].weight < nodes[b].weight; });
  std::vector<int> list = leaves;
  // Each round pairs neighbours into packages and merges them with the leaves afresh. A symbol
  // gains at most one bit per list, so limit - 1 rounds on top of the first list cap its length at
  // limit. The used symbols must number at most 2^limit.
  for (int level = 1; level < limit; ++level) {
    std::vector<int> packages;
    for (size_t i = 0; i + 1 < list.size(); i += 2) {
      nodes.push_back({nodes[list[i]].weight + nodes[list[i + 1]].weight, -1, list[i], list[i + 1]});
      packages.push_back(static_cast<int>(nodes.size() - 1));
    }
    std::vector<int> merged;
    merged.reserve(leaves.size() + packages.size());
    std::merge(leaves.begin(), leaves.end(), packages.begin(), packages.end(), std::back_inserter(merged),
               [&](int a, int b) { return nodes[a].weight < nodes[b].weight; });
    list = std::move(merged);
  }
  // Each symbol's length: how often it stands in the first 2n - 2 items.
  std::vector<int> stack;
  // Weights 1, 1, 2 for a, b, c with limit 2 give the list a, b, c, ab. Its first 4 items hold a
  // and b twice and c once: lengths 2, 2, 1.
  for (size_t i = 0; i < 2 * leaves.size() - 2; ++i) {
    stack.push_back(list[i]);
    while (!stack.empty()) {
      const Node& node = nodes[stack.back()];
      stack.pop_back();
      if (node.symbol >= 0) {
        ++lengths[static_cast<size_t>(node.symbol)];
      } else {
        stack.push_back(node.left);
        stack.push_back(node.right);
      }
    }
  }
  return lengths;
}

// Canonical codes for the lengths, bit-reversed as deflate sends them.
std::vector<uint16_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  std::array<uint16_t, 16> count{}, next{};
  for (const uint8_t l : lengths) ++count[l];
  // Unused symbols take no code space; counting them would shift the codes that follow.
  count[0] = 0;
  uint16_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    // The first code of a length follows the last shorter one with a 0 appended. Lengths 2, 2, 1
    // give next[1] = 0 and next[2] = (0 + 1) << 1 = 2, so the codes are 10, 11 and 0.
    code = static_cast<uint16_t>((code + count[bits - 1]) << 1);
    next[bits] = code;
  }
  std::vector<uint16_t> codes(lengths.size(), 0);
  for (size_t s = 0; s < lengths.size(); ++s) {
    const int l = lengths[s];
    if (l == 0) continue;
    // Equal lengths get rising codes in symbol order, which lets a decoder rebuild them from the
    // lengths alone. BitWriter sends low bits first, so 10 is stored as 01 for its top bit to
    // leave first.
    uint16_t c = next[l]++, reversed = 0;
    for (int b = 0; b < l; ++b) reversed = static_cast<uint16_t>(reversed << 1 | (c >> b & 1));
    codes[s] = reversed;
  }
  return codes;
}

// The run-length form of the code lengths of both trees: symbols 0-15, 16
// (repeat the last 3-6 times), 17 (3-10 zeros) and 18 (11-138 zeros), each
// with its extra bits.
struct LengthSymbol {
  uint8_t symbol;
  uint8_t extra;
};

// Eight 5s become 5, then 16 with extra 3 (six repeats), then a plain 5. 150 zeros become 18 with
// extra 127 (138 of them) and 18 with extra 1 (12).
std::vector<LengthSymbol> RunLengths(const std::vector<uint8_t>& lengths) {
  std::vector<LengthSymbol> out;
  for (size_t i = 0; i < lengths.size();) {
    const uint8_t l = lengths[i];
    size_t run = 1;
    while (i + run < lengths.size() && lengths[i + run] == l) ++run;
    size_t left = run;
    if (l == 0) {
      while (left >= 11) {
        const size_t n = std::min<size_t>(left, 138);
        out.push_back({18, static_cast<uint8_t>(n - 11)});
        left -= n;
      }
      if (left >= 3) {
        out.push_back({17, static_cast<uint8_t>(left - 3)});
        left = 0;
      }
    } else {
      // Symbol 16 repeats the length before it, so the value itself goes out first.
      out.push_back({l, 0});
      --left;
      while (left >= 3) {
        const size_t n = std::min<size_t>(left, 6);
        out.push_back({16, static_cast<uint8_t>(n - 3)});
        left -= n;
      }
    }
    for (; left > 0; --left) out.push_back({l, 0});
    i += run;
  }
  return out;
}

// Goes over the tokens twice, to count and to write. Both passes must pick the same symbols: one
// that was not counted has length 0 and would be sent as no bits at all.
void WriteBlock(BitWriter& bits, std::span<const Token> tokens, bool last) {
  std::vector<uint32_t> literal_frequencies(286, 0), distance_frequencies(30, 0);
  for (const Token& t : tokens) {
    if (t.distance == 0) {
      ++literal_frequencies[t.length_or_literal];
    } else {
      ++literal_frequencies[257 + static_cast<size_t>(LengthCode(t.length_or_literal))];
      ++distance_frequencies[static_cast<size_t>(DistanceCode(t.distance))];
    }
  }
  // Sent once at the end of each block, so it needs a code even when there are no tokens.
  literal_frequencies[kEndOfBlock] = 1;
  std::vector<uint8_t> literal_lengths = CodeLengths(literal_frequencies, 15);
  std::vector<uint8_t> distance_lengths = CodeLengths(distance_frequencies, 15);
  // A block without matches still states one distance code.
  if (std::all_of(distance_lengths.begin(), distance_lengths.end(), [](uint8_t l) { return l == 0; })) {
    distance_lengths[0] = 1;
  }
  size_t literal_count = 286, distance_count = 30;
  while (literal_count > 257 && literal_lengths[literal_count - 1] == 0) --literal_count;
  while (distance_count > 1 && distance_lengths[distance_count - 1] == 0) --distance_count;

  // Joined before the run-length step, so a run may cross from the literal lengths into the
  // distance lengths.
  std::vector<uint8_t> both(literal_lengths.begin(), literal_lengths.begin() + static_cast<long>(literal_count));
  both.insert(both.end(), distance_lengths.begin(), distance_lengths.begin() + static_cast<long>(distance_count));
  const std::vector<LengthSymbol> runs = RunLengths(both);
  std::vector<uint32_t> length_frequencies(19, 0);
  for (const LengthSymbol& r : runs) ++length_frequencies[r.symbol];
  // The code-length code must be complete: with one symbol in use, a second
  // one is given a length too.
  if (std::count_if(length_frequencies.begin(), length_frequencies.end(), [](uint32_t f) { return f > 0; }) == 1) {
    // The added symbol only receives a length; it does not occur in `runs` and is not sent.
    ++length_frequencies[length_frequencies[0] == 0 ? 0 : 18];
  }
  // At most 7 bits, because each of these lengths is stored in 3 bits.
  const std::vector<uint8_t> length_lengths = CodeLengths(length_frequencies, 7);
  // Trimmed in storage order, not by symbol value, as the lengths are sent in that order and only
  // the tail can be left off.
  size_t length_count = 19;
  while (length_count > 4 && length_lengths[kCodeLengthOrder[length_count - 1]] == 0) --length_count;

  bits.Put(last ? 1 : 0, 1);
  bits.Put(2, 2);  // dynamic Huffman codes
  bits.Put(static_cast<uint32_t>(literal_count - 257), 5);
  bits.Put(static_cast<uint32_t>(distance_count - 1), 5);
  bits.Put(static_cast<uint32_t>(length_count - 4), 4);
  for (size_t i = 0; i < length_count; ++i) bits.Put(length_lengths[kCodeLengthOrder[i]], 3);
  const std::vector<uint16_t> length_codes = CanonicalCodes(length_lengths);
  for (const LengthSymbol& r : runs) {
    bits.Put(length_codes[r.symbol], length_lengths[r.symbol]);
    if (r.symbol == 16) bits.Put(r.extra, 2);
    if (r.symbol == 17) bits.Put(r.extra, 3);
    if (r.symbol == 18) bits.Put(r.extra, 7);
  }

  const std::vector<uint16_t> literal_codes = CanonicalCodes(literal_lengths);
  const std::vector<uint16_t> distance_codes = CanonicalCodes(distance_lengths);
  for (const Token& t : tokens) {
    if (t.distance == 0) {
      bits.Put(literal_codes[t.length_or_literal], literal_lengths[t.length_or_literal]);
      continue;
    }
    const int lc = LengthCode(t.length_or_literal);
    bits.Put(literal_codes[257 + static_cast<size_t>(lc)], literal_lengths[257 + static_cast<size_t>(lc)]);
    // Extra bits are plain numbers and are not reversed as the codes are.
    bits.Put(static_cast<uint32_t>(t.length_or_literal - kLengthBase[static_cast<size_t>(lc)]),
             kLengthExtra[static_cast<size_t>(lc)]);
    const int dc = DistanceCode(t.distance);
    bits.Put(distance_codes[static_cast<size_t>(dc)], distance_lengths[static_cast<size_t>(dc)]);
    bits.Put(static_cast<uint32_t>(t.distance - kDistanceBase[static_cast<size_t>(dc)]),
             kDistanceExtra[static_cast<size_t>(dc)]);
  }
  bits.Put(literal_codes[kEndOfBlock], literal_lengths[kEndOfBlock]);
}

// Matches by hash chains over the last 32 KiB, with one step of lazy
// matching: a match is put off when the next position has a longer one.
class Matcher {
 public:
  explicit Matcher(std::span<const uint8_t> data)
      : data_(data), head_(size_t{1} << kHashBits, -1), previous_(kWindow, -1) {}

  // The next tokens, up to `most`, in place of those `tokens` held: the
  // data are matched a block at a time, so no more than a block's tokens
  // are held, however large the data. Empty once the data are done.
  void Next(std::vector<Token>& tokens, size_t most) {
    tokens.clear();
    size_t& i = at_;
    while (i < data_.size() && tokens.size() < most) {
      int distance = 0;
      // Searched before i is inserted; otherwise the newest candidate would be i itself, and
      // Longest stops at distance 0.
      int length = Longest(i, &distance);
      // Inserted before the look at i + 1, so that i can be its match at distance 1, as in a run
      // of equal bytes.
      Insert(i);
      if (length >= kMinMatch && i + 1 < data_.size()) {
        int next_distance = 0;
        if (Longest(i + 1, &next_distance) > length) {
          // Only this byte goes out. The match at i + 1 is searched again on the next turn, where
          // it may be put off in the same way.
          tokens.push_back({data_[i], 0});
          ++i;
          continue;
        }
      }
      if (length < kMinMatch) {
        tokens.push_back({data_[i], 0});
        ++i;
        continue;
      }
      tokens.push_back({static_cast<uint16_t>(length), static_cast<uint16_t>(distance)});
      // Positions inside the match join the chains too, so later data can match from its middle; i
      // is already in.
      for (int k = 1; k < length; ++k) Insert(i + static_cast<size_t>(k));
      i += static_cast<size_t>(length);
    }
  }

  bool Done() const { return at_ >= data_.size(); }

 private:
  // Reads three bytes, so callers first check that i + 2 lies in the data. The top bits of the
  // product are kept because all three bytes reach them, and kHashBits of them index head_
  // exactly.
  uint32_t Hash(size_t i) const {
    const uint32_t v = static_cast<uint32_t>(data_[i]) | static_cast<uint32_t>(data_[i + 1]) << 8 |
                       static_cast<uint32_t>(data_[i + 2]) << 16;
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  void Insert(size_t i) {
    if (i + kMinMatch > data_.size()) return;
    const uint32_t h = Hash(i);
    // The older head is saved before it is overwritten, which links the chain from newest to
    // oldest. Slots are reused every kWindow positions, so the memory stays fixed.
    previous_[i % kWindow] = head_[h];
    head_[h] = static_cast<int64_t>(i);
  }

  // Goes from the newest candidate to older ones and takes only a strictly longer match, so the
  // nearest wins a tie. Different bytes can share a hash, so 1 or 2 may come back; Next sends
  // those as literals.
  int Longest(size_t i, int* distance) const {
    if (i + kMinMatch > data_.size()) return 0;
    const int limit = static_cast<int>(std::min<size_t>(kMaxMatch, data_.size() - i));
    int best = 0;
    int64_t candidate = head_[Hash(i)];
    for (int chain = 0; chain < kMaxChain && candidate >= 0; ++chain) {
      const int64_t back = static_cast<int64_t>(i) - candidate;
      // Positions further along the chain are older still, so none of them can be in the window.
      if (back > kWindow || back <= 0) break;
      const uint8_t* a = data_.data() + candidate;
      const uint8_t* b = data_.data() + i;
      // A candidate that differs at offset `best` cannot beat it. The offset stays in range, as a
      // match of `limit` bytes ends the search.
      if (a[best] == b[best]) {
        // The two ranges may overlap: at distance 1 a run of equal bytes matches on past i, and a
        // decoder copying byte by byte rebuilds it.
        int n = 0;
        while (n < limit && a[n] == b[n]) ++n;
        if (n > best) {
          best = n;
          *distance = static_cast<int>(back);
          if (n == limit) break;
        }
      }
      const int64_t earlier = previous_[static_cast<size_t>(candidate) % kWindow];
      if (earlier >= candidate) break;  // the slot was taken by a newer position
      candidate = earlier;
    }
    return best;
  }

  std::span<const uint8_t> data_;
  // The newest position for each hash, -1 for none.
  std::vector<int64_t> head_;
  std::vector<int64_t> previous_;
  size_t at_ = 0;  // the first byte not yet matched
};

uint32_t Adler32(std::span<const uint8_t> data) {
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < data.size();) {
    // The remainders are put off for as long as 32 bits allow: from sums of 65520, 5552 bytes of
    // 255 bring b to 4294690200, just below 2^32. The single byte 1 gives a = 2 and b = 2, so
    // 0x00020002.
    const size_t end = std::min(data.size(), i + 5552);
    for (; i < end; ++i) {
      a += data[i];
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  return b << 16 | a;
}

}  // namespace

std::vector<uint8_t> ZlibCompress(std::span<const uint8_t> data) {
  std::vector<uint8_t> out = {0x78, 0xDA};
  BitWriter bits(out);
  Matcher matcher(data);
  std::vector<Token> tokens;
  tokens.reserve(kBlockTokens);
  // Runs at least once, so empty input still gets a final block holding just the end symbol. Done
  // is asked after Next, so the block that uses up the data is the one marked last.
  do {
    matcher.Next(tokens, kBlockTokens);
    WriteBlock(bits, tokens, matcher.Done());
  } while (!matcher.Done());
  // The checksum bytes go straight to `out`, so the waiting bits must be there first.
  bits.Flush();
  const uint32_t adler = Adler32(data);
  // Highest byte first, unlike the bit order of the deflate data.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(adler >> shift));
  return out;
}

}  // namespace quorvel::shapes
