/*
 * Fills a stream from one pseudo-random block, built on the first call and shared by later ones,
 * taking each piece from a shifted start.
 */
#include "bench/support/pattern.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace quorvel::bench {

void WritePattern(std::ofstream& out, uint64_t length, uint32_t seed) {
  static const std::vector<char> block = [] {
    std::vector<char> bytes(2 << 20);
    uint32_t state = 1;
    for (char& c : bytes) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 24);
    }
    return bytes;
  }();
  constexpr size_t kPiece = 1 << 20;
  // Starts stay below 1 MiB and pieces are at most that long, so reads stay inside the 2 MiB
  // block. Seed 1 starts at 7919, then 12018.
  size_t start = (seed * 7919u) % kPiece;
  while (length > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(length, kPiece));
    out.write(block.data() + start, static_cast<std::streamsize>(piece));
    length -= piece;
    start = (start + 4099) % kPiece;
  }
}

}  // namespace quorvel::bench
