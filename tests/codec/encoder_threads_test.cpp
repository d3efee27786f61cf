// The encoder called from several threads at once, as the modes' workers
// call it: every call gives the bytes a lone call gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "codec/encoder.h"

namespace quorvel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes StreamOf(const Bytes& data) {
  Bytes stream(MaxCompressedLength(data.size()));
  stream.resize(static_cast<size_t>(
      CompressBuffer(data.data(), stream.data(), static_cast<int32_t>(data.size()))));
  return stream;
}

// Repetitive bytes with some noise, different for each seed.
Bytes Input(size_t length, uint32_t seed) {
  Bytes bytes(length);
  uint32_t state = seed * 2654435761u + 7;
  for (size_t i = 0; i < length; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = (state >> 28) == 0 ? static_cast<uint8_t>(state >> 16)
                                  : static_cast<uint8_t>("wheel tyre road "[i % 16]);
  }
  return bytes;
}

TEST(EncoderOnThreads, EveryCallGivesTheBytesOfALoneCall) {
  constexpr int kThreads = 8;
  constexpr int kCallsEach = 12;
  std::vector<Bytes> inputs;
  std::vector<Bytes> expected;
  for (int i = 0; i < kThreads * kCallsEach; ++i) {
    inputs.push_back(Input(1000 + static_cast<size_t>(i) * 3001 % 70000, static_cast<uint32_t>(i)));
    expected.push_back(StreamOf(inputs.back()));
  }
  std::vector<Bytes> got(inputs.size());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int c = 0; c < kCallsEach; ++c) {
        const size_t i = static_cast<size_t>(c * kThreads + t);
        got[i] = StreamOf(inputs[i]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << "input " << i;
}

}  // namespace
}  // namespace quorvel
