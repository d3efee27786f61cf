// Fuzzes the encoder with arbitrary input: every stream must stay within the
// promised bound, leave the rest of the output area alone, read back through
// the strict stream reader to exactly the input, and come out the same when
// the same input is compressed again (each call starts afresh).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compress/encoder.h"
#include "tests/support/stream_decoder.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(quorvel::kMaxCompressLength)) return 0;
  // A copy of exactly `size` bytes, so a read past the input is caught too.
  const std::vector<uint8_t> input(data, data + size);
  const std::vector<uint8_t> stream = Compress(input.data(), input.size());

  const quorvel::test::DecodedStream decoded = quorvel::test::DecodeStream(stream);
  Require(decoded.ok());
  Require(decoded.data == input);

  Require(Compress(input.data(), input.size()) == stream);
  return 0;
}
