// Indexed pictures: a palette made from a picture (our own median cut,
// deterministic), and pixels mapped to the colours of a given palette.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "shapes/pixels.h"

namespace quorvel::shapes {

// At most `max_colours` RGBA colours (four bytes each) for `image`, each one
// a colour a palette of `palette_code` can hold. A picture with no more
// colours than that, after bringing them to the palette's levels, gets
// exactly its own colours; a larger one is split by median cut. The same
// picture always gives the same palette.
std::vector<uint8_t> MakePalette(const Picture& image, int max_colours, uint8_t palette_code);

struct IndexedPixels {
  std::vector<uint8_t> indices;  // one a pixel
  int64_t inexact = 0;           // pixels whose colour is not in the palette
};

// Each pixel as the index of its colour in `palette` (RGBA, at most 256
// colours), the nearest colour where the palette lacks it (the lowest index
// on a tie). Where `former` holds an index for a pixel whose colour that
// index still has, that index is kept, so palettes with repeated colours
// keep the indices of unchanged pixels.
IndexedPixels MapToPalette(const Picture& image, std::span<const uint8_t> palette,
                           std::span<const uint8_t> former = {});

}  // namespace quorvel::shapes
