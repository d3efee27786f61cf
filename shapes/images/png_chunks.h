// What the PNG writer and reader share: the CRC of a chunk and the Paeth
// predictor of the filters.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>

namespace quorvel::shapes {

// The CRC-32 that a PNG chunk carries (polynomial 0xEDB88320), over its
// type and data.
uint32_t ChunkCrc(std::span<const uint8_t> type_and_data);

// Of the byte to the left (a), above (b) and above-left (c), the one nearest
// a + b - c, a before b before c.
inline uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

}  // namespace quorvel::shapes
