// Generated texture files shaped like the games' shape files: many small
// pictures (64 x 64 and 120 x 120, some larger) of noisy gradients,
// repeated tiles and flat areas, in the 32-bit, 16-bit and palettised
// codes. The same seed always gives the same bytes on every platform.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/support/corpus.h"

namespace quorvel::bench {

// About 1 MB each, eight files.
std::vector<CorpusFile> MakeTextures(uint64_t seed);

}  // namespace quorvel::bench
