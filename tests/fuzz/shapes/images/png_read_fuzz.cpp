// Fuzzes the PNG reader with arbitrary bytes: no input may crash it or make
// it read or write out of bounds (the sanitizers watch), and a picture it
// accepts is within the size limit and holds exactly its pixels. Arbitrary
// bytes seldom begin with the PNG signature, so each input is also read
// behind one, which takes the fuzzer straight to the chunks, and once more
// with every chunk's CRC made right, which takes it past the CRC check to
// the header, the palette indices and the decoder. A file refused always
// says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "shapes/images/png_read.h"
#include "shapes/images/png_chunks.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// The chunks after the signature, each whole one given its right CRC.
std::vector<uint8_t> WithCrcsMadeRight(std::vector<uint8_t> bytes) {
  for (size_t at = 8; bytes.size() - at >= 12;) {
    const uint64_t length = uint64_t{bytes[at]} << 24 | uint64_t{bytes[at + 1]} << 16 | uint64_t{bytes[at + 2]} << 8 | bytes[at + 3];
    if (length > bytes.size() - at - 12) break;
    const uint32_t crc = quorvel::shapes::ChunkCrc({&bytes[at + 4], static_cast<size_t>(length) + 4});
    for (int i = 0; i < 4; ++i) bytes[at + 8 + static_cast<size_t>(length) + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    at += 12 + static_cast<size_t>(length);
  }
  return bytes;
}

void Check(const std::vector<uint8_t>& bytes) {
  quorvel::shapes::PngProblem problem;
  const auto image = quorvel::shapes::ReadPng(bytes, &problem);
  Require(image.has_value() == (problem.kind == quorvel::shapes::PngProblem::Kind::kNone));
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
  if (bytes.size() >= 8 + 12) Check(WithCrcsMadeRight(std::move(bytes)));
  return 0;
}
