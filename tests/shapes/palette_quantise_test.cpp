// Palettes made from pictures and pixels mapped onto palettes.
#include "shapes/palette_quantise.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "shapes/pixel_encode.h"

namespace quorvel::shapes {
namespace {

using Bytes = std::vector<uint8_t>;

Picture Noise(uint32_t width, uint32_t height, uint32_t seed, uint32_t levels) {
  std::mt19937 random(seed);
  Picture image = BlankPicture(width, height);
  for (size_t i = 0; i < image.rgba.size(); i += 4) {
    for (int c = 0; c < 3; ++c) image.rgba[i + c] = static_cast<uint8_t>(random() % levels * (255 / (levels - 1)));
    image.rgba[i + 3] = 255;
  }
  return image;
}

TEST(PaletteQuantise, FewColoursAreKeptExactly) {
  const Picture image = Noise(16, 16, 1, 2);  // at most 8 colours
  const Bytes palette = MakePalette(image, 16, 0x24);
  EXPECT_LE(palette.size(), 8u * 4);
  const IndexedPixels mapped = MapToPalette(image, palette);
  EXPECT_EQ(mapped.inexact, 0);
  for (size_t i = 0; i < mapped.indices.size(); ++i) {
    ASSERT_EQ(Bytes(&palette[mapped.indices[i] * 4], &palette[mapped.indices[i] * 4 + 4]),
              Bytes(&image.rgba[i * 4], &image.rgba[i * 4 + 4]));
  }
}

TEST(PaletteQuantise, ManyColoursFitTheCountDeterministically) {
  const Picture image = Noise(64, 64, 2, 256);
  for (const int count : {1, 2, 16, 256}) {
    const Bytes palette = MakePalette(image, count, 0x22);
    EXPECT_EQ(palette.size(), static_cast<size_t>(count) * 4);
    EXPECT_EQ(MakePalette(image, count, 0x22), palette);
    // Every colour is one a 6-bit palette holds.
    for (size_t k = 0; k < palette.size(); k += 4) {
      uint8_t colour[4] = {palette[k], palette[k + 1], palette[k + 2], palette[k + 3]};
      ReduceColourToPalette(0x22, colour);
      EXPECT_EQ(Bytes(colour, colour + 4), Bytes(&palette[k], &palette[k + 4]));
    }
    std::set<Bytes> distinct;
    for (size_t k = 0; k < palette.size(); k += 4) distinct.insert(Bytes(&palette[k], &palette[k + 4]));
    EXPECT_GT(distinct.size(), static_cast<size_t>(count) * 3 / 4);
  }
  // The median cut lands near the colours: uniform noise in 256 colours is
  // within 40 levels per channel on average.
  const Bytes palette = MakePalette(image, 256, 0x24);
  const IndexedPixels mapped = MapToPalette(image, palette);
  double error = 0;
  for (size_t i = 0; i < mapped.indices.size(); ++i) {
    for (int c = 0; c < 3; ++c) error += std::abs(palette[mapped.indices[i] * 4 + c] - image.rgba[i * 4 + c]);
  }
  EXPECT_LT(error / (mapped.indices.size() * 3.0), 40.0);
}

TEST(PaletteQuantise, MappingTakesExactThenNearestAndCountsTheInexact) {
  const Bytes palette = {0, 0, 0, 255,  250, 0, 0, 255,  0, 0, 0, 255,  0, 250, 0, 255};
  Picture image = BlankPicture(5, 1);
  image.rgba = {0,   0, 0, 255,   // exact: the first of the two blacks
                  250, 0, 0, 255,   // exact
                  240, 9, 0, 255,   // nearest: red
                  0, 200, 0, 255,   // nearest: green
                  0,   0, 0, 255};  // black, which the former index 2 also has
  const Bytes former = {7, 0, 1, 3, 2};
  const IndexedPixels mapped = MapToPalette(image, palette, former);
  EXPECT_EQ(mapped.indices, (Bytes{0, 1, 1, 3, 2}));
  EXPECT_EQ(mapped.inexact, 2);
}

}  // namespace
}  // namespace quorvel::shapes
