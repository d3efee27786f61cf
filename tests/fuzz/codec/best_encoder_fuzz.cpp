// Fuzzes the smallest-stream encoder: every stream stays within the promised
// room and leaves the rest of it alone, is never longer than the literals
// alone, and reads back through the strict decoder to exactly the input.
//
// An input whose first byte is F0 or above is spread out as in the rules'
// encoder's target: the rest of it, a filler, and the rest again, the
// repeat lying near one of the distances where the copy forms change
// (1,024, 16,384 and 131,072).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/best_encoder.h"
#include "codec/decoder.h"
#include "codec/encoder.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

constexpr uint8_t kUntouched = 0xA5;

std::vector<uint8_t> SpreadOut(const uint8_t* data, size_t size) {
  static constexpr size_t kLimits[] = {1024, 16384, 131072, 131072};
  const std::vector<uint8_t> body(data + 3, data + size);
  const size_t distance = kLimits[data[1] & 3] + data[2] % 9 - 4;
  const size_t gap = distance > body.size() ? distance - body.size() : 0;
  std::vector<uint8_t> input = body;
  uint32_t state = static_cast<uint32_t>(gap) | 1;
  for (size_t i = 0; i < gap; ++i) {
    state = state * 1664525u + 1013904223u;
    input.push_back((data[0] & 1) ? static_cast<uint8_t>(state >> 24) : 0);
  }
  input.insert(input.end(), body.begin(), body.end());
  return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1000000) return 0;
  const std::vector<uint8_t> input =
      size >= 3 && data[0] >= 0xF0 ? SpreadOut(data, size) : std::vector<uint8_t>(data, data + size);
  std::vector<uint8_t> stream(quorvel::MaxCompressedLength(input.size()), kUntouched);
  const int32_t length =
      quorvel::CompressBufferBest(input.data(), stream.data(), static_cast<int32_t>(input.size()));
  const size_t literals_only = input.size() + (input.size() / 4 * 4 + 111) / 112 + 6;
  Require(length >= 6 && static_cast<size_t>(length) <= literals_only);
  for (size_t i = static_cast<size_t>(length); i < stream.size(); ++i) Require(stream[i] == kUntouched);
  stream.resize(static_cast<size_t>(length));

  std::vector<uint8_t> decoded;
  size_t used = 0;
  Require(quorvel::DecodeStream(stream, decoded, &used) == quorvel::DecodeStatus::kOk);
  Require(used == stream.size());
  Require(decoded == input);
  return 0;
}
