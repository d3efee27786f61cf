// Fuzzes the encoder with arbitrary input: every stream must stay within the
// promised bound, leave the rest of the output area alone, read back through
// the decoder to exactly the input, and come out the same when
// the same input is compressed again (each call starts afresh).
//
// Short fuzz inputs alone never reach the far copies (up to 131,070 bytes
// back), so an input whose first byte is F0 or above is spread out: the rest
// of it, a filler (zeros or pseudo-random bytes), and the rest again, so
// that the repeat lies within four bytes of one of the distances where the
// copies change: 1,024, 16,384, 65,536 and 131,070.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "tests/fuzz/codec/spread_out.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

constexpr uint8_t kUntouched = 0xA5;

std::vector<uint8_t> Compress(const uint8_t* data, size_t size) {
  // Exactly the promised size, so the sanitizer sees any write past it.
  std::vector<uint8_t> area(quorvel::MaxCompressedLength(size), kUntouched);
  const int32_t length = quorvel::CompressBuffer(data, area.data(), static_cast<int32_t>(size));
  Require(length >= 6 && static_cast<size_t>(length) <= area.size());
  for (size_t i = static_cast<size_t>(length); i < area.size(); ++i) Require(area[i] == kUntouched);
  area.resize(static_cast<size_t>(length));
  return area;
}

// The distances where the copy forms change.
constexpr std::array<size_t, 4> kLimits = {1024, 16384, 65536, 131070};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1000000) return 0;
  // A copy of exactly the input's bytes, so a read past it is caught too.
  const std::vector<uint8_t> input = quorvel::fuzz::EncoderInput(data, size, kLimits);
  const std::vector<uint8_t> stream = Compress(input.data(), input.size());

  // decode(encode(x)) == x, and the stream ends exactly at its end command.
  std::vector<uint8_t> decoded;
  size_t used = 0;
  Require(quorvel::DecodeStream(stream, decoded, &used) == quorvel::DecodeStatus::kOk);
  Require(used == stream.size());
  Require(decoded == input);

  Require(Compress(input.data(), input.size()) == stream);
  return 0;
}
