/*
 * Computes the sizes of a picture's mipmap levels and makes the next level down by averaging. The
 * level count and HalveByBox both take their sizes from LevelExtent, so they round alike. A chain
 * of levels comes from feeding each HalveByBox result back in.
 */
#include "shapes/mipmaps.h"

#include <algorithm>

#include "shapes/pixel_encode.h"

namespace quorvel::shapes {

// The shift drops an odd pixel: 5 gives 5, 2, 1, then stays at 1 where the shift alone would reach
// 0.
uint32_t LevelExtent(uint32_t extent, int level) { return std::max<uint32_t>(1, extent >> level); }

int MipmapLevelsAllowed(uint32_t width, uint32_t height) {
  // The longer side decides: 8 x 2 passes 4 x 1 and 2 x 1 to reach 1 x 1, so 3 levels.
  int levels = 0;
  while (levels < 15 && (LevelExtent(width, levels) > 1 || LevelExtent(height, levels) > 1)) ++levels;
  return levels;
}

Picture HalveByBox(const Picture& image) {
  // LevelExtent would turn a side of 0 into 1, and height - 1 below would wrap.
  if (image.width == 0 || image.height == 0) return image;
  Picture half = BlankPicture(LevelExtent(image.width, 1), LevelExtent(image.height, 1), image.has_alpha);
  for (uint32_t y = 0; y < half.height; ++y) {
    const uint32_t y1 = std::min(y * 2 + 1, image.height - 1);
    for (uint32_t x = 0; x < half.width; ++x) {
      const uint32_t x1 = std::min(x * 2 + 1, image.width - 1);
      // A side of one pixel contributes the same pixel twice, so every
      // output pixel is the mean of four samples.
      const uint8_t* samples[4] = {PixelAt(image, x * 2, y * 2), PixelAt(image, x1, y * 2), PixelAt(image, x * 2, y1),
                                   PixelAt(image, x1, y1)};
      uint8_t* out = PixelAt(half, x, y);
      for (int c = 0; c < 4; ++c) {
        const int sum = samples[0][c] + samples[1][c] + samples[2][c] + samples[3][c];
        // Adding 2 rounds halves up: a sum of 10 gives 3, a sum of 9 gives 2.
        out[c] = static_cast<uint8_t>((sum + 2) / 4);
      }
    }
  }
  return half;
}

}  // namespace quorvel::shapes
