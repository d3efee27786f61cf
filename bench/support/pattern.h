// Large files for the benchmarks that no file system can skip or compress
// away: a fixed pseudo-random block written piece by piece.
#pragma once

#include <cstdint>
#include <fstream>

namespace quorvel::bench {

// Writes `length` bytes of the pattern to `out`; each `seed` starts at
// another place in it, so entries written one after the other differ.
void WritePattern(std::ofstream& out, uint64_t length, uint32_t seed);

}  // namespace quorvel::bench
