#include "codec/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <functional>
#include <vector>

#include "codec/encoder.h"
#include "tests/helpers/byte_data.h"

namespace quorvel {
namespace {

using test::Bytes;
using test::Compressible;
using test::Hex;
using test::Noise;
using test::Text;
using test::operator+;

// The reading rule itself: `length` bytes, each from `distance` back, one at
// a time.
Bytes Repeat(Bytes data, size_t distance, size_t length) {
  for (size_t i = 0; i < length; ++i) data.push_back(data[data.size() - distance]);
  return data;
}

// --- Building streams by hand ---------------------------------------------

Bytes Header(size_t length) {
  return {0x10, 0xFB, static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
          static_cast<uint8_t>(length)};
}

// Literal blocks for `data`, whose length is a multiple of 4.
Bytes Blocks(const Bytes& data) {
  Bytes out;
  for (size_t at = 0; at < data.size(); at += 112) {
    const size_t n = std::min<size_t>(112, data.size() - at);
    out.push_back(static_cast<uint8_t>(0xE0 + n / 4 - 1));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  return out;
}

// The shortest copy command for `distance` and `length`, carrying `n`
// literals (which follow it).
Bytes Copy(uint32_t distance, uint32_t length, uint32_t n = 0) {
  const uint32_t d = distance - 1;
  if (distance <= 1024 && length >= 3 && length <= 10) {
    return {static_cast<uint8_t>((d >> 8) << 5 | (length - 3) << 2 | n), static_cast<uint8_t>(d)};
  }
  if (distance <= 16384 && length >= 4 && length <= 67) {
    return {static_cast<uint8_t>(0x80 | (length - 4)), static_cast<uint8_t>(n << 6 | d >> 8),
            static_cast<uint8_t>(d)};
  }
  const uint32_t l = length - 5;
  return {static_cast<uint8_t>(0xC0 | (d >> 16) << 4 | (l >> 8) << 2 | n),
          static_cast<uint8_t>(d >> 8), static_cast<uint8_t>(d), static_cast<uint8_t>(l)};
}

// --- Decoding -------------------------------------------------------------

struct Decoded {
  DecodeStatus status;
  Bytes data;
  size_t used = 0;
  std::vector<StreamCommand> commands;
};

// The window DecodeStreamInPieces promises: no piece is longer.
constexpr size_t kLongestPiece = size_t{2} << 20;

// Decodes a copy holding exactly the stream's bytes (so the sanitizer build
// sees any read past them) plainly, with an observer and in pieces, and
// checks that the three agree: status, bytes and the stream's used length.
Decoded Decode(const Bytes& stream) {
  const Bytes exact = stream;
  Decoded observed;
  observed.status = DecodeStream(exact, observed.data, &observed.used,
                                 [&](const StreamCommand& c) { observed.commands.push_back(c); });
  Decoded plain;
  plain.status = DecodeStream(exact, plain.data, &plain.used);
  EXPECT_EQ(plain.status, observed.status);
  EXPECT_EQ(plain.used, observed.used);
  Decoded pieces;
  size_t longest = 0;
  pieces.status = DecodeStreamInPieces(
      exact,
      [&](std::span<const uint8_t> piece) {
        pieces.data.insert(pieces.data.end(), piece.begin(), piece.end());
        longest = std::max(longest, piece.size());
      },
      &pieces.used);
  EXPECT_EQ(pieces.status, plain.status);
  EXPECT_EQ(pieces.used, plain.used);
  EXPECT_LE(longest, kLongestPiece);
  if (plain.status == DecodeStatus::kOk) {
    EXPECT_TRUE(plain.data == observed.data);
    EXPECT_TRUE(pieces.data == plain.data);
  }
  return observed;
}

// --- Sound streams --------------------------------------------------------

struct GoodCase {
  const char* name;
  Bytes stream;
  Bytes data;
  size_t used;  // 0: the whole stream
};

// 2^24 zeros, a length only the 32-bit header carries: one literal and
// copies of distance 1, the densest stream there is.
Bytes SixteenMebibytesOfZeros() {
  Bytes stream = Hex("90 FB 01 00 00 00 CD 00 00 FF 00");  // 1 + 1,028
  for (int i = 0; i < 16319; ++i) stream = stream + Hex("CC 00 00 FF");  // 1,028 each
  return stream + Hex("C0 00 00 FA FC");  // the last 255
}

std::vector<GoodCase> GoodCases() {
  const Bytes p1024 = Noise(1024, 1);
  const Bytes p16384 = Noise(16384, 2);
  const Bytes p131072 = Noise(131072, 3);
  const Bytes tail = Noise(20, 4);  // behind a copy, so the copy has room to spare
  return {
      {"nothing", Hex("10 FB 00 00 00 FC"), {}, 0},
      {"end command carrying 3", Hex("10 FB 00 00 03 FF 61 62 63"), Text("abc"), 0},
      {"block of 4", Hex("10 FB 00 00 05 E0 61 62 63 64 FD 65"), Text("abcde"), 0},
      {"block of 112", Header(112) + Hex("FB") + Noise(112, 5) + Hex("FC"), Noise(112, 5), 0},
      {"blocks of 112 and 4 and an end of 2", Header(118) + Blocks(Noise(116, 6)) + Hex("FE 01 02"),
       Noise(116, 6) + Bytes{1, 2}, 0},
      {"2-byte copy: distance 1, length 3, 3 literals", Hex("10 FB 00 00 06 03 00 61 62 63 FC"),
       Text("abcccc"), 0},
      {"2-byte copy: distance 1,024, length 10", Header(1034) + Blocks(p1024) + Hex("7C FF FC"),
       Repeat(p1024, 1024, 10), 0},
      {"2-byte copy: distance 1,024, length 10, room behind",
       Header(1054) + Blocks(p1024) + Hex("7C FF") + Blocks(tail) + Hex("FC"),
       Repeat(p1024, 1024, 10) + tail, 0},
      {"3-byte copy: distance 1, length 4, 2 literals", Hex("10 FB 00 00 06 80 80 00 62 63 FC"),
       Text("bccccc"), 0},
      {"3-byte copy: distance 16,384, length 67", Header(16451) + Blocks(p16384) + Hex("BF 3F FF FC"),
       Repeat(p16384, 16384, 67), 0},
      {"3-byte copy: distance 16,384, length 67, room behind",
       Header(16471) + Blocks(p16384) + Hex("BF 3F FF") + Blocks(tail) + Hex("FC"),
       Repeat(p16384, 16384, 67) + tail, 0},
      {"4-byte copy: distance 1, length 1,028, 1 literal", Hex("10 FB 00 04 05 CD 00 00 FF 00 FC"),
       Bytes(1029, 0), 0},
      {"4-byte copy: distance 1, length 5, 1 literal", Hex("10 FB 00 00 06 C1 00 00 00 7A FC"),
       Bytes(6, 'z'), 0},
      {"4-byte copy: distance 65,537, length 5", Header(65542) + Blocks(Noise(65536, 7)) +
       Hex("D1 00 00 00 01 FC"), Repeat(Noise(65536, 7) + Bytes{1}, 65537, 5), 0},
      {"4-byte copy: distance 131,072, length 1,028",
       Header(132100) + Blocks(p131072) + Hex("DC FF FF FF FC"), Repeat(p131072, 131072, 1028), 0},
      {"4-byte copy: distance 131,072, length 1,028, room behind",
       Header(132120) + Blocks(p131072) + Hex("DC FF FF FF") + Blocks(tail) + Hex("FC"),
       Repeat(p131072, 131072, 1028) + tail, 0},
      {"header 90 FB", Hex("90 FB 00 00 00 03 FF 61 62 63"), Text("abc"), 0},
      {"header 11 FB", Hex("11 FB 12 34 56 00 00 03 FF 61 62 63"), Text("abc"), 0},
      {"header 91 FB", Hex("91 FB 12 34 56 78 00 00 00 03 FF 61 62 63"), Text("abc"), 0},
      {"90 FB with a length beyond 24 bits", SixteenMebibytesOfZeros(), Bytes(size_t{1} << 24, 0), 0},
      {"bytes after the end command", Hex("10 FB 00 00 01 FD 61 AA BB CC FC"), Text("a"), 7},
      {"an old stream behind the end command",
       Hex("10 FB 00 00 02 FE 61 62 10 FB 00 00 03 FF 61 62 63"), Text("ab"), 8},
  };
}

TEST(DecodeStream, DecodesEachCommandAtItsLimitsAndEachHeaderForm) {
  for (const GoodCase& c : GoodCases()) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(c.stream);
    ASSERT_EQ(d.status, DecodeStatus::kOk) << DescribeDecodeStatus(d.status);
    EXPECT_EQ(d.data.size(), c.data.size());
    EXPECT_TRUE(d.data == c.data);
    EXPECT_EQ(d.used, c.used ? c.used : c.stream.size());
    ASSERT_FALSE(d.commands.empty());
    EXPECT_EQ(d.commands.back().form, CommandForm::kEnd);
  }
}

TEST(DecodeStream, ReadsTheHeaderForms) {
  struct Case {
    const char* hex;
    size_t size;
    uint64_t length;
  };
  const Case cases[] = {
      {"10 FB 12 34 56", 5, 0x123456},
      {"90 FB 12 34 56 78", 6, 0x12345678},
      {"11 FB FF FF FF 12 34 56", 8, 0x123456},
      {"91 FB FF FF FF FF 12 34 56 78", 10, 0x12345678},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const Bytes bytes = Hex(c.hex);
    EXPECT_TRUE(IsStreamSignature(bytes[0], bytes[1]));
    const auto header = ReadStreamHeader(bytes);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->size, c.size);
    EXPECT_EQ(header->unpacked_length, c.length);
    EXPECT_FALSE(ReadStreamHeader(Bytes(bytes.begin(), bytes.end() - 1)).has_value());
  }
  for (const char* other : {"10 FA", "50 FB", "12 FB", "FB 10", "00 00"}) {
    const Bytes bytes = Hex(other);
    EXPECT_FALSE(IsStreamSignature(bytes[0], bytes[1])) << other;
    EXPECT_FALSE(ReadStreamHeader(bytes + Hex("00 00 00 00 00 00 00 00")).has_value()) << other;
  }
}

// Every copy distance up to 40 with lengths around the widths of the wide
// pieces, against the reading rule: with no room behind it, a little (both
// decoded exactly), plenty (decoded in wide pieces) and enough for the main
// loop to take even the shortest copy (more than 1,056 + 257 bytes).
TEST(DecodeStream, CopiesOverlapLikeTheReadingRule) {
  const Bytes prefix = Noise(40, 8);
  for (uint32_t distance = 1; distance <= 40; ++distance) {
    for (uint32_t length : {3u, 4u, 5u, 7u, 8u, 9u, 10u, 11u, 15u, 16u, 17u, 31u, 32u, 33u, 67u,
                            68u, 100u, 1028u}) {
      for (size_t room : {0, 4, 40, 1200, 1400}) {
        SCOPED_TRACE("distance " + std::to_string(distance) + ", length " +
                     std::to_string(length) + ", room " + std::to_string(room));
        const Bytes tail = Noise(room, 9);
        const Bytes expected = Repeat(prefix, distance, length) + tail;
        const Bytes stream =
            Header(expected.size()) + Blocks(prefix) + Copy(distance, length) + Blocks(tail) + Hex("FC");
        const Decoded d = Decode(stream);
        ASSERT_EQ(d.status, DecodeStatus::kOk) << DescribeDecodeStatus(d.status);
        ASSERT_TRUE(d.data == expected);
      }
    }
  }
}

// --- What the observer sees -----------------------------------------------

// One command of each form: a block of "abcd"; a 2-byte copy carrying "e",
// distance 4, length 4; a 3-byte copy carrying "fg", distance 7, length 8;
// a 4-byte copy, distance 4, length 263; the end command carrying "h".
Bytes HandStream() {
  return Hex("10 FB 00 01 1B E0 61 62 63 64 05 03 65 84 80 06 66 67 C4 00 03 02 FD 68");
}

TEST(DecodeStream, ReportsEachCommandAsItStands) {
  const Decoded d = Decode(HandStream());
  ASSERT_EQ(d.status, DecodeStatus::kOk) << DescribeDecodeStatus(d.status);
  EXPECT_TRUE(d.data == Repeat(Repeat(Repeat(Text("abcde"), 4, 4) + Text("fg"), 7, 8), 4, 263) +
                            Text("h"));
  using F = CommandForm;
  const StreamCommand expected[] = {
      {F::kLiteralBlock, 5, 0xE0, 4, 0, 0, 4}, {F::kCopy2, 10, 0x05, 1, 4, 4, 5},
      {F::kCopy3, 13, 0x84, 2, 7, 8, 11},      {F::kCopy4, 18, 0xC4, 0, 4, 263, 19},
      {F::kEnd, 22, 0xFD, 1, 0, 0, 283},
  };
  ASSERT_EQ(d.commands.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("command " + std::to_string(i));
    const StreamCommand& got = d.commands[i];
    const StreamCommand& want = expected[i];
    EXPECT_EQ(got.form, want.form);
    EXPECT_EQ(got.offset, want.offset);
    EXPECT_EQ(got.first_byte, want.first_byte);
    EXPECT_EQ(got.literals, want.literals);
    EXPECT_EQ(got.distance, want.distance);
    EXPECT_EQ(got.length, want.length);
    EXPECT_EQ(got.copy_at, want.copy_at);
  }
}

// --- Damaged streams ------------------------------------------------------

struct BadCase {
  const char* name;
  Bytes stream;
  DecodeStatus status;
};

std::vector<BadCase> BadCases() {
  using S = DecodeStatus;
  const Bytes p1024 = Noise(1024, 1);
  return {
      {"empty", {}, S::kNotAStream},
      {"one byte", Hex("10"), S::kNotAStream},
      {"other signature", Hex("10 FA 00 00 00 FC"), S::kNotAStream},
      {"other first byte", Hex("12 FB 00 00 00 FC"), S::kNotAStream},
      {"10 FB header cut short", Hex("10 FB 00 00"), S::kNotAStream},
      {"90 FB header cut short", Hex("90 FB 00 00 00"), S::kNotAStream},
      {"11 FB header cut short", Hex("11 FB 00 00 00 00 00"), S::kNotAStream},
      {"91 FB header cut short", Hex("91 FB 00 00 00 00 00 00 00"), S::kNotAStream},
      {"258 bytes from one", Hex("10 FB 00 01 02 FC"), S::kImplausibleLength},
      {"nothing behind the header, yet a length", Hex("10 FB 00 00 01"), S::kImplausibleLength},
      {"a forged 4 GiB", Hex("90 FB FF FF FF FF FC 00 00 00"), S::kImplausibleLength},
      {"a forged length in 11 FB", Hex("11 FB 00 00 00 FF FF FF FC"), S::kImplausibleLength},
      {"257 bytes from one is not refused early", Hex("10 FB 00 01 01 FC"), S::kTooShort},
      {"2-byte copy cut short", Hex("10 FB 00 00 05 00"), S::kTruncated},
      {"3-byte copy cut short", Hex("10 FB 00 00 05 80 00"), S::kTruncated},
      {"4-byte copy cut short", Hex("10 FB 00 00 05 C0 00 00"), S::kTruncated},
      {"copy's literals cut short", Hex("10 FB 00 00 07 03 00 62 63"), S::kTruncated},
      {"block cut short", Hex("10 FB 00 00 04 E0 61 62 63"), S::kTruncated},
      {"112-literal block cut short", Header(112) + Hex("FB") + Noise(111, 1), S::kTruncated},
      {"end command's literals cut short", Hex("10 FB 00 00 03 FF 61 62"), S::kTruncated},
      {"copy at the first byte", Hex("10 FB 00 00 03 00 00 FC"), S::kCopyBeforeStart},
      {"copy one byte too far back", Hex("10 FB 00 00 04 01 01 61 FC"), S::kCopyBeforeStart},
      {"copy too far back, room to spare", Hex("10 FB 00 00 40 01 01 61 FC 00 00 00 00 00"),
       S::kCopyBeforeStart},
      {"copy too far back, plenty of room", Header(2000) + Hex("01 01 61") + Bytes(200, 0),
       S::kCopyBeforeStart},
      {"distance 1,024 after 1,023 bytes", Header(1033) + Blocks(Noise(1020, 1)) + Hex("7F FF 01 02 03 FC"),
       S::kCopyBeforeStart},
      {"distance 131,072 after 131,071 bytes",
       Header(133000) + Blocks(Noise(131068, 1)) + Hex("DF FF FF FF 01 02 03 FC"),
       S::kCopyBeforeStart},
      {"end command's literals beyond the length", Hex("10 FB 00 00 02 FF 61 62 63"), S::kTooLong},
      {"block beyond the length", Hex("10 FB 00 00 03 E0 61 62 63 64 FC"), S::kTooLong},
      {"copy's literals beyond the length", Hex("10 FB 00 00 02 03 00 61 62 63 FC"), S::kTooLong},
      {"copy beyond the length", Hex("10 FB 00 00 03 01 00 61 FC"), S::kTooLong},
      {"copy beyond the length, 1,028", Hex("10 FB 00 04 04 CD 00 00 FF 00 FC 00 00 00 00"),
       S::kTooLong},
      {"no end command", Hex("10 FB 00 00 00"), S::kNoEndCommand},
      {"no end command after a block", Hex("10 FB 00 00 04 E0 61 62 63 64"), S::kNoEndCommand},
      {"no end command after a copy", Hex("10 FB 00 00 06 C1 00 00 00 7A"), S::kNoEndCommand},
      {"end short of the length", Hex("10 FB 00 00 04 FF 61 62 63"), S::kTooShort},
      {"end short of a 90 FB length", Hex("90 FB 00 00 00 04 FF 61 62 63"), S::kTooShort},
      {"end right away", Hex("10 FB 00 00 01 FC 00"), S::kTooShort},
      {"1,024 bytes of 1,034", Header(1034) + Blocks(p1024) + Hex("FC"), S::kTooShort},
  };
}

TEST(DecodeStream, RefusesEachKindOfDamage) {
  for (const BadCase& c : BadCases()) {
    SCOPED_TRACE(c.name);
    size_t used = 99;
    Bytes out;
    EXPECT_EQ(DecodeStream(Bytes(c.stream), out, &used), c.status)
        << DescribeDecodeStatus(DecodeStream(c.stream, out));
    EXPECT_EQ(used, 0u);
    Decode(c.stream);  // the observed decoding agrees
  }
}

TEST(DecodeStream, DescribesEveryStatus) {
  using S = DecodeStatus;
  for (S s : {S::kOk, S::kNotAStream, S::kImplausibleLength, S::kTruncated, S::kCopyBeforeStart,
              S::kTooLong, S::kNoEndCommand, S::kTooShort}) {
    EXPECT_FALSE(std::string(DescribeDecodeStatus(s)).empty());
  }
  EXPECT_STREQ(DescribeDecodeStatus(S::kTruncated), "cut short");
  EXPECT_STREQ(DescribeDecodeStatus(S::kCopyBeforeStart), "copies from before the first byte");
}

// --- With the encoder -----------------------------------------------------

Bytes Encode(const Bytes& input) {
  Bytes stream(MaxCompressedLength(input.size()));
  const int32_t size = CompressBuffer(input.data(), stream.data(), static_cast<int32_t>(input.size()));
  EXPECT_GE(size, 6);
  stream.resize(static_cast<size_t>(std::max(size, 0)));
  return stream;
}

TEST(DecodeStream, RoundTripsWithTheEncoder) {
  std::vector<Bytes> inputs = {{}, Text("a"), Text("hello hello hello world"), Bytes(100000, 7),
                               Noise(70000, 3)};
  for (uint32_t seed = 1; seed <= 3; ++seed) inputs.push_back(Compressible(400000, seed));
  for (const Bytes& input : inputs) {
    SCOPED_TRACE("length " + std::to_string(input.size()));
    const Bytes stream = Encode(input);
    for (const Bytes& behind : {Bytes{}, Hex("00"), Hex("10 FB 00 00 00 FC")}) {
      const Decoded d = Decode(stream + behind);
      ASSERT_EQ(d.status, DecodeStatus::kOk) << DescribeDecodeStatus(d.status);
      EXPECT_EQ(d.used, stream.size());
      EXPECT_TRUE(d.data == input);
    }
  }
}

TEST(DecodeStream, RefusesAGoodStreamCutToAnyShorterLength) {
  // An encoded stream with every command form, and the hand-made one above
  // with every form, cut at every length: each is refused, never read past.
  const Bytes hand = HandStream();
  for (const Bytes& stream : {Encode(Compressible(20000, 4)), hand}) {
    ASSERT_EQ(Decode(stream).status, DecodeStatus::kOk);
    for (size_t size = 0; size < stream.size(); ++size) {
      SCOPED_TRACE("cut to " + std::to_string(size) + " of " + std::to_string(stream.size()));
      const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size));
      const DecodeStatus status = Decode(cut).status;
      EXPECT_TRUE(status == DecodeStatus::kNotAStream || status == DecodeStatus::kImplausibleLength ||
                  status == DecodeStatus::kTruncated || status == DecodeStatus::kNoEndCommand)
          << DescribeDecodeStatus(status);
    }
  }
}

// The check in place accepts a stream exactly where the decoder gives the
// bytes checked: the stream's own bytes, and none other (one byte changed
// in a literal, in a copy or at the end, one byte more or fewer), nor any
// cut of the stream, nor a stream the decoder refuses.
TEST(StreamDecodesTo, AcceptsExactlyWhatTheDecoderGives) {
  std::vector<Bytes> streams = {HandStream()};
  for (const Bytes& input : {Bytes{}, Text("hello hello hello world"), Bytes(5000, 7), Compressible(20000, 4)}) {
    streams.push_back(Encode(input));
  }
  for (const Bytes& stream : streams) {
    const Decoded d = Decode(stream);
    ASSERT_EQ(d.status, DecodeStatus::kOk);
    SCOPED_TRACE("length " + std::to_string(d.data.size()));
    EXPECT_TRUE(StreamDecodesTo(stream, d.data));
    EXPECT_TRUE(StreamDecodesTo(stream + Hex("00 FC"), d.data));
    for (size_t at : {size_t{0}, d.data.size() / 3, d.data.size() / 2, d.data.size() - 1}) {
      if (d.data.empty()) break;
      Bytes other = d.data;
      other[at] ^= 0x01;
      EXPECT_FALSE(StreamDecodesTo(stream, other)) << at;
    }
    EXPECT_FALSE(StreamDecodesTo(stream, d.data + Hex("00")));
    if (!d.data.empty()) {
      EXPECT_FALSE(StreamDecodesTo(stream, Bytes(d.data.begin(), d.data.end() - 1)));
    }
    for (size_t size = 0; size < stream.size(); ++size) {
      EXPECT_FALSE(StreamDecodesTo(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size)), d.data))
          << "cut to " << size;
    }
  }
  // Output past the window, compared piece by piece.
  Bytes long_input = Compressible((2 << 20) + 4099, 9);
  const Bytes long_stream = Encode(long_input);
  EXPECT_TRUE(StreamDecodesTo(long_stream, long_input));
  for (const size_t at : {size_t{0}, size_t{2} << 20, long_input.size() - 1}) {
    long_input[at] ^= 0x01;
    EXPECT_FALSE(StreamDecodesTo(long_stream, long_input)) << at;
    long_input[at] ^= 0x01;
  }
  EXPECT_FALSE(StreamDecodesTo(long_stream, long_input + Hex("00")));
  EXPECT_FALSE(StreamDecodesTo(Bytes(long_stream.begin(), long_stream.end() - 1), long_input));
  // A copy from before the first byte, the end command too early.
  EXPECT_FALSE(StreamDecodesTo(Header(4) + Copy(1, 4) + Hex("FC"), Bytes(4, 0)));
  EXPECT_FALSE(StreamDecodesTo(Header(8) + Blocks(Bytes(4, 1)) + Hex("FC"), Bytes(8, 1)));
}

// --- Output longer than the window -----------------------------------------

// Noise filling the window but for `short_of_window` bytes, then copies of
// 1,028 bytes from the farthest back, 131,072 bytes, that run on past the
// point where the window first turns: each must still find bytes the window
// handed over long ago.
Bytes FarCopiesAcrossTheWindow(size_t short_of_window, size_t copies) {
  static const Bytes noise = Noise(kLongestPiece, 11);
  const size_t noise_length = kLongestPiece - short_of_window;  // a multiple of 4
  Bytes commands = Blocks(Bytes(noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(noise_length)));
  const Bytes copy = Copy(131072, 1028);
  for (size_t i = 0; i < copies; ++i) commands.insert(commands.end(), copy.begin(), copy.end());
  return Header(noise_length + copies * 1028) + commands + Hex("FC");
}

// The window turns wherever a long copy meets its end: with the noise
// shorter by every multiple of 4 up to one copy more, the copy in progress
// when the window fills has every amount of room left, so every one must
// still be decoded whole before the turn or after it.
TEST(DecodeStreamInPieces, TurnsTheWindowAtEveryPointOfALongCopy) {
  for (size_t short_of = 4000; short_of < 4000 + 1028; short_of += 4) {
    SCOPED_TRACE("noise " + std::to_string(short_of) + " bytes short of the window");
    ASSERT_EQ(Decode(FarCopiesAcrossTheWindow(short_of, 8)).status, DecodeStatus::kOk);
  }
}

TEST(DecodeStreamInPieces, GivesTheWholeDecodersBytesPastTheWindow) {
  for (const Bytes& stream : {FarCopiesAcrossTheWindow(4000, 3000),  // about 5 MiB
                              Encode(Compressible(5u << 20, 5)), SixteenMebibytesOfZeros()}) {
    SCOPED_TRACE("stream of " + std::to_string(stream.size()) + " bytes");
    ASSERT_EQ(Decode(stream).status, DecodeStatus::kOk);
  }
}

// Each kind of damage found after the window has turned is refused as the
// whole decoder refuses it: cut short anywhere (sampled) and near the end,
// a length declared one longer or shorter, and a stream that declares
// almost 16 MiB but makes 5.
TEST(DecodeStreamInPieces, RefusesLikeTheWholeDecoderPastTheWindow) {
  const Bytes stream = FarCopiesAcrossTheWindow(4000, 3000);
  ASSERT_EQ(Decode(stream).status, DecodeStatus::kOk);
  std::vector<size_t> cuts;
  for (size_t size = 0; size < stream.size(); size += stream.size() / 97) cuts.push_back(size);
  for (size_t size = stream.size() - 40; size < stream.size(); ++size) cuts.push_back(size);
  for (size_t size : cuts) {
    SCOPED_TRACE("cut to " + std::to_string(size));
    const DecodeStatus status =
        Decode(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size))).status;
    EXPECT_NE(status, DecodeStatus::kOk);
  }
  const size_t length = (size_t{stream[2]} << 16) | (size_t{stream[3]} << 8) | stream[4];
  struct Forged {
    size_t declared;
    DecodeStatus status;
  };
  for (const Forged& forged : {Forged{length + 1, DecodeStatus::kTooShort},
                               Forged{length - 1, DecodeStatus::kTooLong},
                               Forged{(size_t{1} << 24) - 1, DecodeStatus::kTooShort}}) {
    SCOPED_TRACE("declares " + std::to_string(forged.declared));
    Bytes changed = stream;
    const Bytes header = Header(forged.declared);
    std::copy(header.begin(), header.end(), changed.begin());
    EXPECT_EQ(Decode(changed).status, forged.status);
  }
}

// Windows are kept from one stream to the next: a sink that
// decodes other streams in pieces while its own is halfway (three deep)
// gets windows of its own, and every stream still gives its bytes.
TEST(DecodeStreamInPieces, ASinkThatDecodesAnotherStreamKeepsBothWhole) {
  const Bytes outer_data = Compressible(5u << 20, 7);
  const Bytes inner_data = Compressible(3u << 20, 8);
  const Bytes outer = Encode(outer_data);
  const Bytes inner = Encode(inner_data);
  const auto decode_whole = [](const Bytes& stream, const std::function<void()>& between) {
    Bytes out;
    const DecodeStatus status = DecodeStreamInPieces(stream, [&](std::span<const uint8_t> piece) {
      out.insert(out.end(), piece.begin(), piece.end());
      between();
    });
    EXPECT_EQ(status, DecodeStatus::kOk);
    return out;
  };
  int nested = 0;
  const Bytes outer_out = decode_whole(outer, [&] {
    EXPECT_TRUE(decode_whole(inner, [&] {
                  if (nested++ == 0) {
                    EXPECT_TRUE(decode_whole(outer, [] {}) == outer_data);
                  }
                }) == inner_data);
  });
  EXPECT_TRUE(outer_out == outer_data);
  // And afterwards, windows taken back from all three.
  EXPECT_TRUE(decode_whole(inner, [] {}) == inner_data);
}

}  // namespace
}  // namespace quorvel
