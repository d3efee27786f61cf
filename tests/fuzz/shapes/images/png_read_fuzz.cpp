// Fuzzes the PNG reader with arbitrary bytes: no input may crash it or make
// it read or write out of bounds (the sanitizers watch), and a picture it
// accepts is within the size limit and holds exactly its pixels. Arbitrary
// bytes seldom begin with the PNG signature, so each input is also read
// behind one, which takes the fuzzer straight to the chunks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "shapes/images/png_read.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void Check(const std::vector<uint8_t>& bytes) {
  const auto image = quorvel::shapes::ReadPng(bytes);
  if (!image) return;
  Require(image->width >= 1 && image->width <= quorvel::shapes::kMaxPngSide);
  Require(image->height >= 1 && image->height <= quorvel::shapes::kMaxPngSide);
  Require(image->rgba.size() == static_cast<size_t>(image->width) * image->height * 4);
  if (image->indexed) {
    Require(image->indexed->indices.size() == static_cast<size_t>(image->width) * image->height);
    Require(!image->indexed->colours.empty() && image->indexed->colours.size() <= 256);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  Check(bytes);
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  bytes.insert(bytes.begin(), kSignature, kSignature + 8);
  Check(bytes);
  return 0;
}
