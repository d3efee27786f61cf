// Mipmap levels made anew from a picture: each level half as wide and high
// as the one above (at least one pixel), each pixel the rounded mean of the
// 2 x 2 pixels above it. A side of one pixel repeats its pixel; the last
// row or column of an odd side has no pixel below it.
#pragma once

#include <cstdint>

#include "shapes/pixels.h"

namespace quorvel::shapes {

// The size of level `level` (0 the full picture) of a picture of that size.
uint32_t LevelExtent(uint32_t extent, int level);

// How many levels below the full picture its size allows: halvings until
// both sides are one pixel. A record's 4-bit field holds at most 15.
int MipmapLevelsAllowed(uint32_t width, uint32_t height);

// The level below `image`, by the box filter.
Picture HalveByBox(const Picture& image);

}  // namespace quorvel::shapes
