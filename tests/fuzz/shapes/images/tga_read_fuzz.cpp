// Fuzzes the TGA reader with arbitrary bytes: no input may crash it or make
// it read or write out of bounds (the sanitizers watch), and a picture it
// takes is within the limit and holds exactly its pixels, from no more
// bytes than it can be made of.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "shapes/images/tga.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const auto image = quorvel::shapes::ReadTga(bytes);
  if (!image) return 0;
  if (image->width < 1 || image->width > quorvel::shapes::kMaxTgaSide || image->height < 1 ||
      image->height > quorvel::shapes::kMaxTgaSide ||
      image->rgba.size() != static_cast<size_t>(image->width) * image->height * 4 ||
      uint64_t{image->width} * image->height > uint64_t{size} * 128) {
    std::abort();
  }
  return 0;
}
