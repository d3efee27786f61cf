#include "codec/zlib_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {
namespace {

// A stream that fills its output room many times over is decoded exactly,
// and the room taken for it is the length and no more: the check for a
// byte past the end makes no second copy of the output.
TEST(ZlibStream, TakesNoRoomPastTheLength) {
  for (const size_t length : {size_t{0}, size_t{1} << 20, (size_t{3} << 20) + 5, size_t{8} << 20}) {
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i / 4096);
    const std::vector<uint8_t> stored = DeflateToZlib(data);
    const std::optional<std::vector<uint8_t>> out = InflateExactly(stored, length);
    ASSERT_TRUE(out) << length;
    EXPECT_EQ(*out, data) << length;
    EXPECT_LE(out->capacity(), std::max<size_t>(length, 1)) << length;
    // One byte more or less than the stream makes is refused.
    if (length > 0) {
      EXPECT_FALSE(InflateExactly(stored, length - 1)) << length;
    }
    EXPECT_FALSE(InflateExactly(stored, length + 1)) << length;
  }
}

}  // namespace
}  // namespace quorvel
