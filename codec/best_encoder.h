// The smallest-stream encoder: the same stream layout and limits as the
// rules' encoder (encoder.h), but the commands are chosen by a shortest-path
// parse over their exact byte costs instead of one greedy pass.
#pragma once

#include <cstdint>

namespace quorvel {

// Compresses `length` bytes of `input` into `output`, which must hold
// MaxCompressedLength(length) bytes (encoder.h), and returns the stream's
// length: never more than a stream of literals alone. Returns -1, writing
// nothing, when `length` is negative or above kMaxCompressLength. Each call
// starts afresh and may run on any thread; its working memory stays below
// 16 MiB whatever the input's length.
int32_t CompressBufferBest(const uint8_t* input, uint8_t* output, int32_t length);

}  // namespace quorvel
