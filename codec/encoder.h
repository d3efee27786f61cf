// The compressed-stream encoder: a single greedy LZ77-family pass whose rules
// fix every output byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "support/byte_buffer.h"

namespace quorvel {

// The longest input a stream header can carry (24-bit length).
inline constexpr int32_t kMaxCompressLength = (1 << 24) - 1;

// The longest stream CompressBuffer can write for `length` input bytes:
// length + ceil(length / 112) + 6.
constexpr size_t MaxCompressedLength(size_t length) { return length + (length + 111) / 112 + 6; }

// Compresses `length` bytes of `input` into `output`, which must hold
// MaxCompressedLength(length) bytes, and returns the stream's length (which
// may exceed the input's). Returns -1, writing nothing, when `length` is
// negative or above kMaxCompressLength.
int32_t CompressBuffer(const uint8_t* input, uint8_t* output, int32_t length);

// How hard a stream is worked for: kRules gives the stream the rules fix,
// byte for byte; kBest the smallest one the parse finds (best_encoder.h).
enum class CompressionLevel : uint8_t { kRules, kBest };

// The stream of `data`, which holds at most kMaxCompressLength bytes. The
// one way the modes make a stream. Its buffer is made for the longest stream
// and never cleared, so only the pages the stream fills are ever touched.
ByteBuffer CompressToStream(std::span<const uint8_t> data, CompressionLevel level);

// For tests. Each thread's encoder keeps its table from call to call and
// tells the calls apart by 24-bit tags; it clears the table only when the
// tags of a call would run past the last one. LeaveTagsForTest(count) makes
// the calling thread's next call find only the last `count` (0 to 2^24)
// tags unused, as if earlier calls had taken the others: a call of up to
// `count` bytes then runs on the last tags, and the call after it, or a
// longer call, clears the table first. The slots keep what earlier calls
// left in them.
void LeaveTagsForTest(int32_t count);

}  // namespace quorvel
