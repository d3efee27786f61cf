// The encoder's table outlives each call: its slots are cleared only when
// the tags that keep one call's positions apart from the next run out.
// These tests make a call run on the last tags, so that without that clear
// the next call would find the slots it left and copy from bytes before the
// start of its own input.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"

namespace quorvel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Compress(const uint8_t* input, size_t length) {
  Bytes area(MaxCompressedLength(length));
  const int32_t size = CompressBuffer(input, area.data(), static_cast<int32_t>(length));
  EXPECT_GE(size, 6);
  area.resize(static_cast<size_t>(std::max(size, 0)));
  return area;
}

// A call on `earlier` runs on the last tags but `spare`; a call on `later`
// follows, finds too few tags left and must start from a cleared table. The
// two inputs lie in one buffer, `spare` bytes apart, which is just where a
// slot left by the first call would send the second one to look: without
// the clear, `later` would be copied in part from `earlier`, reading real
// bytes, and its stream would differ from the one it gets alone.
struct TagCase {
  const char* name;
  Bytes earlier;
  Bytes later;  // holds bytes of `earlier` that nothing before them in `later` does
  uint32_t spare;
};

TEST(EncoderTable, ACallAfterTheLastTagsFindsNoSlotOfEarlierCalls) {
  const Bytes shared = RandomBytes(3000, 1);
  const TagCase cases[] = {
      {"later repeats earlier from its start", shared, shared, 0},
      {"later repeats earlier after bytes of its own", shared,
       Join({RandomBytes(500, 2), shared, RandomBytes(40, 3)}), 0},
      // Long enough for the scan's own way of working far from the end.
      {"long later, earlier in its middle", shared,
       Join({RandomBytes(20000, 4), shared, RandomBytes(20000, 5)}), 0},
      {"one tag to spare", shared, shared, 1},
      {"some tags to spare", shared, Join({RandomBytes(3, 6), shared}), 5000},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes earlier_alone = Compress(c.earlier.data(), c.earlier.size());
    const Bytes later_alone = Compress(c.later.data(), c.later.size());
    Bytes decoded;
    size_t used = 0;
    const DecodeStatus status = DecodeStream(later_alone, decoded, &used);
    ASSERT_EQ(status, DecodeStatus::kOk) << DescribeDecodeStatus(status);
    ASSERT_EQ(used, later_alone.size());
    ASSERT_EQ(decoded, c.later);

    const Bytes buffer = Join({c.earlier, RandomBytes(c.spare, 7), c.later});
    LeaveTagsForTest(static_cast<int32_t>(c.earlier.size() + c.spare));
    EXPECT_EQ(Compress(buffer.data(), c.earlier.size()), earlier_alone);
    EXPECT_EQ(Compress(buffer.data() + c.earlier.size() + c.spare, c.later.size()), later_alone);
  }
}

}  // namespace
}  // namespace quorvel
