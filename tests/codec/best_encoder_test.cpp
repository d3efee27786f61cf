#include "codec/best_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/decoder.h"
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

Bytes Best(const Bytes& input) {
  // Exactly the promised room, so the sanitizer sees a write past it.
  Bytes stream(MaxCompressedLength(input.size()));
  const int32_t length = CompressBufferBest(input.data(), stream.data(), static_cast<int32_t>(input.size()));
  EXPECT_GE(length, 6);
  stream.resize(static_cast<size_t>(std::max(length, 0)));
  return stream;
}

Bytes Rules(const Bytes& input) {
  Bytes stream(MaxCompressedLength(input.size()));
  stream.resize(static_cast<size_t>(
      CompressBuffer(input.data(), stream.data(), static_cast<int32_t>(input.size()))));
  return stream;
}

// The copies of a stream, as the strict decoder read them, after checking
// that it gives `input` back and ends exactly at its end command.
std::vector<StreamCommand> CheckedCopies(const Bytes& stream, const Bytes& input) {
  std::vector<StreamCommand> copies;
  Bytes out;
  size_t used = 0;
  const DecodeStatus status = DecodeStream(stream, out, &used, [&](const StreamCommand& c) {
    if (c.form != CommandForm::kLiteralBlock && c.form != CommandForm::kEnd) copies.push_back(c);
  });
  EXPECT_EQ(status, DecodeStatus::kOk) << DescribeDecodeStatus(status);
  EXPECT_EQ(used, stream.size());
  EXPECT_TRUE(out == input) << "decoded bytes differ";
  return copies;
}

// Pseudo-random bytes below F0: they hardly ever repeat, and never hold a
// marker made of bytes above it.
Bytes Filler(size_t count, uint32_t seed) { return Noise(count, seed, 0xF0); }

// The inputs that fit in the header give a stream that reads back to them;
// longer ones are refused.
TEST(CompressBufferBest, WritesTheOnlySensibleStreamOfTinyInputs) {
  const struct {
    std::string input;
    std::string stream;
  } cases[] = {
      {"", "10 FB 00 00 00 FC"},
      {"a", "10 FB 00 00 01 FD 61"},
      {"ab", "10 FB 00 00 02 FE 61 62"},
      {"aaa", "10 FB 00 00 03 FF 61 61 61"},
      {"abcd", "10 FB 00 00 04 E0 61 62 63 64 FC"},
      // One literal and a copy of four from one back: 3 bytes of commands.
      {"aaaaa", "10 FB 00 00 05 05 00 61 FC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Best(Text(c.input)), Hex(c.stream));
  }
  uint8_t byte = 0;
  EXPECT_EQ(CompressBufferBest(&byte, &byte, -1), -1);
  EXPECT_EQ(CompressBufferBest(&byte, &byte, kMaxCompressLength + 1), -1);
}

// A repeat at each distance limit is copied with the form that reaches it,
// and one byte farther it cannot be copied at all.
TEST(CompressBufferBest, CopiesUpToEachDistanceLimitAndNoFarther) {
  const struct {
    int32_t distance;
    size_t length;       // of the repeated marker
    bool copied;
    CommandForm form;
  } cases[] = {
      {1024, 3, true, CommandForm::kCopy2},   {1025, 3, false, {}},
      {16384, 4, true, CommandForm::kCopy3},  {16385, 4, false, {}},
      {131072, 5, true, CommandForm::kCopy4}, {131073, 5, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    const Bytes marker = Hex("F1 F2 F3 F4 F5");
    const Bytes mark(marker.begin(), marker.begin() + static_cast<long>(c.length));
    const Bytes input = mark + Filler(static_cast<size_t>(c.distance) - c.length, 7) + mark;
    const std::vector<StreamCommand> copies = CheckedCopies(Best(input), input);
    bool found = false;
    for (const StreamCommand& copy : copies) {
      if (copy.copy_at + copy.length == input.size() && copy.distance == static_cast<uint32_t>(c.distance)) {
        found = true;
        EXPECT_EQ(copy.form, c.form);
        EXPECT_EQ(copy.length, c.length);
      }
      EXPECT_LE(copy.distance, 131072u);
    }
    EXPECT_EQ(found, c.copied);
  }
}

// A stretch repeated right behind itself is one copy, in the smallest form
// that holds its length; beyond the longest copy it takes two.
TEST(CompressBufferBest, CopiesEachLengthInItsSmallestForm) {
  const struct {
    size_t length;
    std::vector<CommandForm> forms;
  } cases[] = {
      {3, {CommandForm::kCopy2}},
      {4, {CommandForm::kCopy2}},
      {5, {CommandForm::kCopy2}},
      {10, {CommandForm::kCopy2}},
      {11, {CommandForm::kCopy3}},
      {67, {CommandForm::kCopy3}},
      {68, {CommandForm::kCopy4}},
      {1028, {CommandForm::kCopy4}},
      // 1,029: the longest copy and one more byte, carried by the end command.
      {1029, {CommandForm::kCopy4}},
      {1090, {CommandForm::kCopy4, CommandForm::kCopy3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const Bytes half = Filler(c.length, 3);
    const Bytes input = half + half;
    const std::vector<StreamCommand> copies = CheckedCopies(Best(input), input);
    std::vector<CommandForm> forms;
    for (const StreamCommand& copy : copies) forms.push_back(copy.form);
    EXPECT_EQ(forms, c.forms);
  }
}

// Runs of one byte are a literal and copies from one back, as short as the
// limits allow; the stream of literals alone is the most any input takes.
TEST(CompressBufferBest, RunsAndUnrepeatedBytes) {
  const struct {
    std::string title;
    Bytes input;
    size_t stream_length;
  } cases[] = {
      // 5 header, 1 + 1 literal, 4 copy, 1 end.
      {"run of 1,029", Bytes(1029, 'z'), 11},
      // A literal and copies of 1,028 x 4 + 887 (4 bytes each).
      {"run of 5,000", Bytes(5000, 0), 5 + 1 + 20 + 1},
      // A block of "whee", a copy of 599 from one back carrying "le".
      {"run after text", Text("wheel") + Bytes(600, 'e'), 5 + 5 + 4 + 2 + 1},
      // Literal blocks of 112, the last 0 to 3 carried by the end command.
      {"noise, 112 bytes", Filler(112, 1), 5 + 113 + 1},
      {"noise, 115 bytes", Filler(115, 1), 5 + 113 + 1 + 3},
      {"noise, 116 bytes", Filler(116, 1), 5 + 113 + 5 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const Bytes stream = Best(c.input);
    CheckedCopies(stream, c.input);
    EXPECT_EQ(stream.size(), c.stream_length);
  }
}

// Seeded inputs of every kind, longer than one parsed stretch and reaching
// the far copies: the stream reads back and is never longer than the rules'
// stream or the literals alone.
TEST(CompressBufferBest, RoundTripsSeededDataAndBeatsTheRules) {
  const struct {
    std::string title;
    Bytes input;
  } cases[] = {
      // Past the first stretch of 1 Mi positions, with copies across its end.
      {"mixed", Compressible(1200000, 5)},
      {"noise", Noise(1100000, 11)},
      {"few symbols", Noise(300000, 9, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const Bytes stream = Best(c.input);
    CheckedCopies(stream, c.input);
    const size_t literals = c.input.size() + (c.input.size() / 4 * 4 + 111) / 112 + 6;
    EXPECT_LE(stream.size(), literals);
    EXPECT_LE(stream.size(), Rules(c.input).size());
    EXPECT_EQ(Best(c.input), stream) << "a second call gives other bytes";
  }
}

}  // namespace
}  // namespace quorvel
