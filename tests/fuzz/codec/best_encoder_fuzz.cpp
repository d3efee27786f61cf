// Fuzzes the smallest-stream encoder: every stream stays within the promised
// room and leaves the rest of it alone, is never longer than the literals
// alone, and reads back through the strict decoder to exactly the input.
//
// An input whose first byte is F0 or above is spread out as in the rules'
// encoder's target: the rest of it, a filler, and the rest again, the
// repeat lying near one of the distances where the copy forms change
// (1,024, 16,384 and 131,072).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/best_encoder.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "tests/fuzz/codec/spread_out.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

constexpr uint8_t kUntouched = 0xA5;

// The distances where the copy forms change.
constexpr std::array<size_t, 4> kLimits = {1024, 16384, 131072, 131072};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1000000) return 0;
  const std::vector<uint8_t> input = quorvel::fuzz::EncoderInput(data, size, kLimits);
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
