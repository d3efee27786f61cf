#include "codec/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "tests/helpers/byte_data.h"

namespace quorvel {
namespace {

using test::Bytes;
using test::Compressible;
using test::Hex;
using test::Noise;
using test::Text;
using test::operator+;

// --- Inputs ---------------------------------------------------------------

Bytes Counting(int count) {
  Bytes bytes(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  return bytes;
}

// Bytes from [low, high] in which no three consecutive bytes occur twice, so
// the encoder can find nothing to copy: neither a match nor a run.
Bytes DistinctTriples(size_t count, uint32_t seed, uint8_t low = 0, uint8_t high = 255) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(low, high);
  std::vector<bool> seen(1u << 24);
  Bytes bytes;
  while (bytes.size() < count) {
    const auto next = static_cast<uint8_t>(pick(random));
    if (bytes.size() >= 2) {
      const uint32_t triple = uint32_t{bytes[bytes.size() - 2]} << 16 |
                              uint32_t{bytes[bytes.size() - 1]} << 8 | next;
      if (seen[triple]) continue;
      seen[triple] = true;
    }
    bytes.push_back(next);
  }
  return bytes;
}

Bytes RandomBytes(size_t count, uint32_t seed, int alphabet = 256) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, alphabet - 1);
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<uint8_t>(pick(random));
  return bytes;
}

// --- The round trip -------------------------------------------------------

// A stream read back by the decoder, with each of its commands.
struct DecodedStream {
  DecodeStatus status = DecodeStatus::kNotAStream;
  uint64_t header_length = 0;
  size_t used = 0;  // stream bytes up to and including the end command
  Bytes data;
  std::vector<StreamCommand> commands;
};

DecodedStream Decode(const Bytes& stream) {
  DecodedStream out;
  if (const auto header = ReadStreamHeader(stream)) out.header_length = header->unpacked_length;
  out.status = DecodeStream(stream, out.data, &out.used,
                            [&](const StreamCommand& c) { out.commands.push_back(c); });
  return out;
}

struct Compressed {
  Bytes stream;
  DecodedStream decoded;
};

bool IsCopy(const StreamCommand& c) {
  return c.form == CommandForm::kCopy2 || c.form == CommandForm::kCopy3 ||
         c.form == CommandForm::kCopy4;
}

// Every copy in the shortest form that holds it, within the window and long
// enough for its distance; blocks of fewer than 112 literals only last in a
// row of blocks.
void ExpectCanonical(const DecodedStream& decoded) {
  const auto& commands = decoded.commands;
  for (size_t i = 0; i < commands.size(); ++i) {
    const StreamCommand& c = commands[i];
    SCOPED_TRACE("command at stream offset " + std::to_string(c.offset));
    if (IsCopy(c)) {
      EXPECT_LE(c.distance, 131070u);
      EXPECT_GE(c.length, c.distance <= 1024 ? 3u : c.distance <= 16384 ? 4u : 5u);
      const CommandForm shortest = c.distance <= 1024 && c.length <= 10     ? CommandForm::kCopy2
                                   : c.distance <= 16384 && c.length <= 67 ? CommandForm::kCopy3
                                                                           : CommandForm::kCopy4;
      EXPECT_EQ(c.form, shortest);
    }
    if (c.form == CommandForm::kLiteralBlock && i + 1 < commands.size() &&
        commands[i + 1].form == CommandForm::kLiteralBlock) {
      EXPECT_EQ(c.literals, 112u);
    }
  }
}

// The one path every test takes: compress into an area of exactly the
// promised size (so writing past it is caught), check the bound and that
// nothing behind the stream was touched, decode strictly (ending exactly at the end command) and compare.
Compressed RoundTrip(const Bytes& input) {
  const size_t bound = MaxCompressedLength(input.size());
  Bytes area(bound, 0xA5);
  const int32_t result =
      CompressBuffer(input.data(), area.data(), static_cast<int32_t>(input.size()));
  Compressed out;
  EXPECT_GE(result, 6);
  EXPECT_LE(static_cast<size_t>(result), bound);
  if (result < 6 || static_cast<size_t>(result) > bound) return out;
  EXPECT_TRUE(std::all_of(area.begin() + result, area.end(), [](uint8_t b) { return b == 0xA5; }))
      << "bytes written behind the stream";
  out.stream.assign(area.begin(), area.begin() + result);
  out.decoded = Decode(out.stream);
  EXPECT_EQ(out.decoded.status, DecodeStatus::kOk) << DescribeDecodeStatus(out.decoded.status);
  EXPECT_EQ(out.decoded.used, out.stream.size()) << "the stream must end at its end command";
  EXPECT_EQ(out.decoded.header_length, input.size());
  EXPECT_TRUE(out.decoded.data == input) << "decoded data differs from the input";
  ExpectCanonical(out.decoded);
  return out;
}

const StreamCommand* CopyAt(const DecodedStream& decoded, size_t at) {
  for (const auto& c : decoded.commands) {
    if (IsCopy(c) && c.copy_at == at) return &c;
  }
  return nullptr;
}

// --- Exact streams --------------------------------------------------------

struct ExactCase {
  const char* name;
  Bytes input;
  Bytes stream;
};

std::vector<ExactCase> ExactCases() {
  return {
      {"nothing", {}, Hex("10 FB 00 00 00 FC")},
      {"a", Text("a"), Hex("10 FB 00 00 01 FD 61")},
      {"ab", Text("ab"), Hex("10 FB 00 00 02 FE 61 62")},
      {"abc", Text("abc"), Hex("10 FB 00 00 03 FF 61 62 63")},
      {"abcd", Text("abcd"), Hex("10 FB 00 00 04 E0 61 62 63 64 FC")},
      {"aaaa, too short to scan", Text("aaaa"), Hex("10 FB 00 00 04 E0 61 61 61 61 FC")},
      {"abcde", Text("abcde"), Hex("10 FB 00 00 05 E0 61 62 63 64 FD 65")},
      {"run of 5", Text("aaaaa"), Hex("10 FB 00 00 05 05 00 61 FC")},
      {"run of 10", Text("aaaaaaaaaa"), Hex("10 FB 00 00 0A 19 00 61 FC")},
      {"copy of length 12 at distance 3", Text("abcabcabcabcabc"),
       Hex("10 FB 00 00 0F 88 C0 02 61 62 63 FC")},
      {"run gives way to a match one shorter", Text("aaaaabbbbbbbaaaaaa"),
       Hex("10 FB 00 00 12 05 00 61 0D 00 62 08 0B FD 61")},
      {"run of 10 beats a match one shorter", Text("xaaaaaaaaayaaaaaaaaaaz"),
       Hex("10 FB 00 00 16 16 00 78 61 1A 00 79 61 FD 7A")},
      {"byte behind a copy is not examined", Text("aaaacccc"),
       Hex("10 FB 00 00 08 01 00 61 E0 63 63 63 63 FC")},
      {"scan stops once output outnumbers input", Text("bbaabbabaab"),
       Hex("10 FB 00 00 0B E0 62 62 61 61 00 03 E0 62 61 61 62 FC")},
      {"hello", Text("hello hello hello world"),
       Hex("10 FB 00 00 17 E0 68 65 6C 6C 88 80 05 6F 20 E0 77 6F 72 6C FD 64")},
      {"1,030 zeros", Bytes(1030, 0), Hex("10 FB 00 04 06 CD 00 00 FF 00 FD 00")},
      {"2,000 zeros", Bytes(2000, 0), Hex("10 FB 00 07 D0 CD 00 00 FF 00 CD 00 00 C5 00 FC")},
      {"0..111, the longest stream", Counting(112),
       Hex("10 FB 00 00 70 FB") + Counting(112) + Hex("FC")},
      {"0..112", Counting(113), Hex("10 FB 00 00 71 FB") + Counting(112) + Hex("FD 70")},
      {"0..115", Counting(116),
       Hex("10 FB 00 00 74 FB") + Counting(112) + Hex("E0 70 71 72 73 FC")},
  };
}

void ExpectExactStreams() {
  for (const ExactCase& c : ExactCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RoundTrip(c.input).stream, c.stream);
  }
}

TEST(CompressBuffer, WritesTheExactStreamsOfTheEdgeCases) { ExpectExactStreams(); }

TEST(CompressBuffer, EarlierCallsLeaveNoTrace) {
  // Each call must start with an empty table. A large call full of the same
  // bytes leaves tags everywhere; the small inputs must not find them.
  Bytes crowded;
  for (const ExactCase& c : ExactCases()) {
    for (int i = 0; i < 200; ++i) crowded.insert(crowded.end(), c.input.begin(), c.input.end());
  }
  RoundTrip(crowded);
  ExpectExactStreams();

  // Two inputs alternated for long enough that the table's tags run out
  // and it is cleared many times over; every output stays the same.
  const Bytes hello = Text("hello hello hello world");
  const Bytes abc = Text("abcabcabcabcabc");
  const Bytes hello_stream = RoundTrip(hello).stream;
  const Bytes abc_stream = RoundTrip(abc).stream;
  Bytes area(MaxCompressedLength(hello.size()));
  int mismatches = 0;
  for (int i = 0; i < 40000; ++i) {
    const Bytes& input = i % 2 ? abc : hello;
    const Bytes& expected = i % 2 ? abc_stream : hello_stream;
    const int32_t size =
        CompressBuffer(input.data(), area.data(), static_cast<int32_t>(input.size()));
    if (!std::equal(expected.begin(), expected.end(), area.begin(), area.begin() + size)) {
      ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
  RoundTrip(crowded);
  ExpectExactStreams();
}

// --- Distances and lengths at the limits of each form ---------------------

struct RepeatCase {
  uint32_t distance;
  uint32_t length;       // of the repeated stretch
  bool copied;           // whether the repeat becomes a copy
  CommandForm form;      // the copy's form when it does
};

// A stretch of `length` bytes, then bytes that offer nothing to copy (mostly a
// zero run, which is never examined inside), then the stretch again
// `distance` bytes after the first, followed by a byte that ends the match.
struct RepeatInput {
  Bytes bytes;
  size_t second = 0;  // where the stretch repeats
};

RepeatInput MakeRepeat(uint32_t distance, uint32_t length) {
  const Bytes stretch = DistinctTriples(length, 7, 0x80, 0xFF);
  const size_t between = distance - length - 1;
  // Five bytes of a range of their own before the repeat, unless the zero run
  // would leave a tail of 1 to 4 zeros, whose examination could swallow the
  // start of the repeat.
  size_t spacer = 0;
  while (spacer < between && (between - spacer) % 1029 >= 1 && (between - spacer) % 1029 <= 4) {
    ++spacer;
  }
  RepeatInput input;
  input.bytes = stretch + Bytes{0x01} + Bytes(between - spacer, 0) +
                DistinctTriples(spacer, 8, 0x20, 0x7F);
  input.second = input.bytes.size();
  input.bytes = input.bytes + stretch + Bytes{0x02};
  return input;
}

TEST(CompressBuffer, ChoosesCopiesAtTheDistanceAndLengthLimits) {
  using F = CommandForm;
  const RepeatCase cases[] = {
      {100, 3, true, F::kCopy2},       {100, 4, true, F::kCopy2},
      {100, 5, true, F::kCopy2},       {100, 6, true, F::kCopy2},
      {100, 7, true, F::kCopy2},       {100, 8, true, F::kCopy2},
      {100, 9, true, F::kCopy2},       {100, 10, true, F::kCopy2},
      {100, 11, true, F::kCopy3},      {1024, 3, true, F::kCopy2},
      {1024, 10, true, F::kCopy2},     {1025, 3, false, F::kCopy3},
      {1025, 4, true, F::kCopy3},      {1025, 10, true, F::kCopy3},
      {2000, 67, true, F::kCopy3},     {2000, 68, true, F::kCopy4},
      {16384, 4, true, F::kCopy3},     {16384, 67, true, F::kCopy3},
      {16384, 68, true, F::kCopy4},    {16385, 4, false, F::kCopy4},
      {16385, 5, true, F::kCopy4},     {16385, 67, true, F::kCopy4},
      {5000, 1028, true, F::kCopy4},   {5000, 1029, true, F::kCopy4},
      {65536, 5, true, F::kCopy4},     {65537, 5, true, F::kCopy4},
      {131070, 5, true, F::kCopy4},    {131070, 1029, true, F::kCopy4},
      {131071, 5, false, F::kCopy4},   {131071, 600, false, F::kCopy4},
  };
  for (const RepeatCase& c : cases) {
    SCOPED_TRACE("distance " + std::to_string(c.distance) + ", length " + std::to_string(c.length));
    const RepeatInput input = MakeRepeat(c.distance, c.length);
    const Compressed compressed = RoundTrip(input.bytes);
    const StreamCommand* copy = CopyAt(compressed.decoded, input.second);
    if (!c.copied) {
      EXPECT_EQ(copy, nullptr);
      for (const auto& command : compressed.decoded.commands) {
        EXPECT_NE(command.distance, c.distance);
      }
      continue;
    }
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->form, c.form);
    EXPECT_EQ(copy->distance, c.distance);
    EXPECT_EQ(copy->length, std::min(c.length, 1028u));
    if (c.form == F::kCopy4) {
      // Bit 4 of the first byte carries bit 16 of the distance minus one.
      EXPECT_EQ((copy->first_byte & 0x10) != 0, c.distance > 65536);
    }
  }
}

// --- Runs against table matches ------------------------------------------

TEST(CompressBuffer, PrefersARunOverAMatchUnlessTheMatchIsNearAndOneShorter) {
  // "x", a run of `earlier` bytes 61, "y", bytes offering nothing to copy,
  // then a run of `run` bytes 61 `distance` bytes after the first and "z". The
  // table offers a match of min(earlier, run) bytes for the second run.
  struct Case {
    uint32_t earlier, run, distance;
    bool match_wins;
  };
  const Case cases[] = {
      {5, 6, 20, true},     {8, 9, 20, true},     {5, 6, 1024, true},  {5, 6, 1025, false},
      {9, 10, 20, false},   {6, 6, 20, false},    {7, 6, 20, false},   {5, 7, 20, false},
      {40, 30, 60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("earlier " + std::to_string(c.earlier) + ", run " + std::to_string(c.run) +
                 ", distance " + std::to_string(c.distance));
    const Bytes between = DistinctTriples(c.distance - c.earlier - 1, 5, 0x80, 0xFF);
    const Bytes input = Text("x") + Bytes(c.earlier, 0x61) + Text("y") + between +
                        Bytes(c.run, 0x61) + Text("z");
    const size_t second = 1 + c.distance;
    const Compressed compressed = RoundTrip(input);
    const StreamCommand* match = CopyAt(compressed.decoded, second);
    const StreamCommand* run = CopyAt(compressed.decoded, second + 1);
    if (c.match_wins) {
      ASSERT_NE(match, nullptr);
      EXPECT_EQ(match->distance, c.distance);
      EXPECT_EQ(match->length, c.run - 1);
    } else {
      EXPECT_EQ(match, nullptr);
      ASSERT_NE(run, nullptr);
      EXPECT_EQ(run->distance, 1u);
      EXPECT_EQ(run->length, c.run - 1);
    }
  }
}

// --- Literal blocks -------------------------------------------------------

TEST(CompressBuffer, SplitsLiteralsIntoBlocksOf112AndCarriesTheRest) {
  for (size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117,
                   220, 223, 224, 225, 228, 332, 335, 336, 337, 340, 1000, 4999}) {
    SCOPED_TRACE("length " + std::to_string(n));
    const Compressed c = RoundTrip(DistinctTriples(n, static_cast<uint32_t>(n)));
    size_t blocks = 0;
    size_t g = n;
    for (; g > 112; g -= 112) ++blocks;
    if (g > 3) {
      ++blocks;
      g %= 4;
    }
    EXPECT_EQ(c.stream.size(), 6 + n + blocks);
    ASSERT_FALSE(c.decoded.commands.empty());
    EXPECT_EQ(c.decoded.commands.back().literals, g) << "the end command carries the rest";
  }
}

// --- Runs -----------------------------------------------------------------

TEST(CompressBuffer, WritesRunsOfAnyLength) {
  for (size_t n : {5, 6, 9, 10, 11, 1028, 1029, 1030, 1031, 1033, 1034, 2058, 2059, 2062,
                   2063, 100000}) {
    SCOPED_TRACE("run of " + std::to_string(n));
    const Compressed alone = RoundTrip(Bytes(n, 0x41));
    // One literal and one copy of distance 1 per 1,029 bytes, at most.
    EXPECT_LE(alone.stream.size(), 6 + 5 * ((n + 1028) / 1029) + 4);
    RoundTrip(DistinctTriples(37, 3) + Bytes(n, 0x41) + DistinctTriples(11, 4));
    RoundTrip(Text("xy") + Bytes(n, 0x00));
  }
}

// --- Ends of the input ----------------------------------------------------

TEST(CompressBuffer, MatchesAndRunsStopAtTheEndOfTheInput) {
  // Repeats and runs that reach the last byte, with every length of tail:
  // nothing past the input may be read (the sanitizer build checks that).
  for (size_t prefix = 1; prefix <= 24; ++prefix) {
    const Bytes head = DistinctTriples(prefix, 11);
    for (size_t tail = 1; tail <= 40; ++tail) {
      Bytes repeat = head;
      for (size_t i = 0; i < tail; ++i) repeat.push_back(repeat[i % prefix]);
      RoundTrip(repeat);
      RoundTrip(head + Bytes(tail, head.back()));
    }
  }
}

// --- Larger data ----------------------------------------------------------

TEST(CompressBuffer, RoundTripsSeededData) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RoundTrip(RandomBytes(70000, seed));
    RoundTrip(RandomBytes(70000, seed, 4));
    RoundTrip(RandomBytes(300000, seed, 2));
    const Compressed mixed = RoundTrip(Compressible(600000, seed));
    EXPECT_LT(mixed.stream.size(), 600000u / 2);
  }
}

// --- The bytes of larger streams ------------------------------------------
//
// The rules fix every byte of a stream, and work on the encoder's speed must
// not move one. The exact-stream cases above pin the rules one by one; these
// pin whole streams of larger inputs of every kind, up to the longest input,
// by their length and a digest of their bytes. The inputs come from the raw
// output of std::mt19937, which the standard fixes, so they are the same
// with every standard library.

uint64_t Digest(const Bytes& bytes) {  // 64-bit FNV-1a
  uint64_t hash = 0xCBF29CE484222325ull;
  for (const uint8_t b : bytes) {
    hash ^= b;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

// Stretches repeated from just inside, at and just beyond each distance limit
// of the copy forms and of the window, with a changed byte now and then.
Bytes RepeatsAtTheLimits(size_t count, uint32_t seed) {
  static const size_t kDistances[] = {1023, 1024, 1025, 16383, 16384, 16385,
                                      131070, 131071, 131072, 131073};
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t back = kDistances[(i / 5000) % std::size(kDistances)];
    const bool repeat = i >= back && random() % 64 != 0;
    bytes[i] = repeat ? bytes[i - back] : static_cast<uint8_t>(random());
  }
  return bytes;
}

// Four-byte pixels: mostly the pixel before, often a shade off, now and then
// a new colour.
Bytes Pixels(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t pick = random() % 64;
    if (i < 4 || pick == 0) {
      bytes[i] = static_cast<uint8_t>(random());
    } else {
      bytes[i] = static_cast<uint8_t>(bytes[i - 4] + (pick < 16 ? pick % 3 - 1 : 0));
    }
  }
  return bytes;
}

// Runs of 1 to 40 bytes, and now and then of up to 3,000.
Bytes Runs(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes;
  while (bytes.size() < count) {
    const auto value = static_cast<uint8_t>(random());
    const size_t length = random() % 8 == 0 ? 1 + random() % 3000 : 1 + random() % 40;
    bytes.insert(bytes.end(), length, value);
  }
  bytes.resize(count);
  return bytes;
}

TEST(CompressBuffer, KeepsTheBytesOfLargerStreams) {
  struct Case {
    const char* name;
    Bytes input;
    size_t stream_size;
    uint64_t digest;
  };
  const size_t longest = static_cast<size_t>(kMaxCompressLength);
  const Case cases[] = {
      {"noise", Noise(300000, 1), 302672, 0xE6D6EBD852AE81FAull},
      {"four symbols", Noise(300000, 2, 4), 208053, 0x59B434E48E8FC34Cull},
      {"mixed", Compressible(600000, 3), 24561, 0xAF7EBA1694185BCAull},
      {"repeats at the limits", RepeatsAtTheLimits(400000, 4), 117419, 0x61DBA14D56CB4AACull},
      {"pixels", Pixels(500000, 5), 308547, 0xBD27196E84C66504ull},
      {"runs", Runs(300000, 6), 6544, 0xC63C9721F7CB9727ull},
      {"the longest input, mixed", Compressible(longest, 7), 736634, 0x8DB8A1110AF42F45ull},
      {"the longest input, pixels", Pixels(longest, 8), 10341758, 0x05FDDA30CEB3356Eull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Compressed compressed = RoundTrip(c.input);
    EXPECT_EQ(compressed.stream.size(), c.stream_size);
    EXPECT_EQ(Digest(compressed.stream), c.digest);
  }
}

// --- Lengths the header cannot carry --------------------------------------

TEST(CompressBuffer, RefusesLengthsTheHeaderCannotCarry) {
  const Bytes input(size_t{1} << 24, 0x33);
  Bytes area(64, 0xA5);
  EXPECT_EQ(CompressBuffer(input.data(), area.data(), 1 << 24), -1);
  EXPECT_EQ(CompressBuffer(input.data(), area.data(), -1), -1);
  EXPECT_EQ(CompressBuffer(input.data(), area.data(), INT32_MIN), -1);
  EXPECT_EQ(area, Bytes(64, 0xA5));

  const Bytes longest(input.begin(), input.end() - 1);
  const Compressed c = RoundTrip(longest);
  EXPECT_EQ(Bytes(c.stream.begin(), c.stream.begin() + 5), Hex("10 FB FF FF FF"));
}

}  // namespace
}  // namespace quorvel
