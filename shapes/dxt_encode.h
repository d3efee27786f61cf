// RGBA pixels into the block layouts DXT1 (0x60), DXT3 (0x61) and DXT5
// (0x62): 4 x 4 blocks, left to right and top to bottom, covering the image
// rounded up to whole blocks (the pixels past an edge repeat the edge).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "shapes/pixels.h"

namespace quorvel::shapes {

// Bytes per 4 x 4 block of a block code, 0 for any other code.
int BlockBytes(uint8_t image_code);

// The blocks of `image` for code 0x60, 0x61 or 0x62; nothing for any other.
// Colours are fitted in the colour encoder's high-quality mode. A DXT1 block
// with a pixel whose alpha is below 128 uses the three-colour form, those
// pixels taking the transparent index; DXT3 alpha is the nearest 4-bit level.
std::optional<std::vector<uint8_t>> EncodeBlocks(uint8_t image_code, const Picture& image);

}  // namespace quorvel::shapes
