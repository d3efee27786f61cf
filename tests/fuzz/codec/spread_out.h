// Short fuzz inputs alone never reach the far copies, so the encoder targets
// spread out an input whose first byte is F0 or above: the rest of it (from
// its fourth byte), a filler (zeros, or pseudo-random bytes when the first
// byte is odd), and the rest again, so that the repeat lies within four
// bytes of one of the distances `limits` (picked by the second byte; the
// third sets the offset).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::fuzz {

inline std::vector<uint8_t> SpreadOut(const uint8_t* data, size_t size,
                                      const std::array<size_t, 4>& limits) {
  const std::vector<uint8_t> body(data + 3, data + size);
  const size_t distance = limits[data[1] & 3] + data[2] % 9 - 4;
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

// The input a target compresses: spread out as above, or its bytes as they are.
inline std::vector<uint8_t> EncoderInput(const uint8_t* data, size_t size,
                                         const std::array<size_t, 4>& limits) {
  return size >= 3 && data[0] >= 0xF0 ? SpreadOut(data, size, limits)
                                      : std::vector<uint8_t>(data, data + size);
}

}  // namespace quorvel::fuzz
