// RGBA into the per-pixel layouts: the nearest levels give every widened
// value back, and each layout puts its bits where the records keep them.
#include "shapes/pixel_encode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace quorvel::shapes {
namespace {

using Bytes = std::vector<uint8_t>;

Picture OnePixel(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  Picture image = BlankPicture(1, 1);
  image.rgba = {r, g, b, a};
  return image;
}

TEST(PixelEncode, NearestLevelIsClosestAndGivesWidenedValuesBack) {
  struct Depth {
    int bits;
    uint8_t (*nearest)(uint8_t);
    uint8_t (*widen)(uint32_t);
  };
  // Lambdas without captures convert to plain function pointers, so the three widening functions
  // fit one table.
  const Depth depths[] = {{5, NearestLevel5, [](uint32_t v) { return Widen5(v); }},
                          {6, NearestLevel6, [](uint32_t v) { return Widen6(v); }},
                          {4, NearestLevel4, [](uint32_t v) { return Widen4(v); }}};
  for (const Depth& depth : depths) {
    // Widening a level and taking the nearest must return the same level, or pixels would drift
    // each time they are decoded and encoded.
    for (uint32_t level = 0; level < (1u << depth.bits); ++level) {
      EXPECT_EQ(depth.nearest(depth.widen(level)), level) << depth.bits << " bits";
    }
    // Tries each byte value against every level: none may lie closer than the chosen one, though a
    // tie may go either way. With 4 bits, 127 goes to level 7 (119, 8 away), not level 8 (136, 9
    // away).
    for (int value = 0; value < 256; ++value) {
      const int got = std::abs(depth.widen(depth.nearest(static_cast<uint8_t>(value))) - value);
      for (uint32_t level = 0; level < (1u << depth.bits); ++level) {
        ASSERT_LE(got, std::abs(depth.widen(level) - value)) << depth.bits << " bits, value " << value;
      }
    }
  }
}

// The 16-bit layouts are stored low byte first: 0x78 packs to FC01 and is written 01 FC. The
// 32-bit and 24-bit ones run blue, green, red.
TEST(PixelEncode, EachLayoutPlacesItsBits) {
  struct Case {
    uint8_t code;
    uint8_t alpha;
    Bytes bytes;
  };
  // R FF, G 80, B 08: 5 bits 31, 16, 1; 6-bit green 32; 4 bits 15, 8, 0.
  const Case cases[] = {
      {0x7D, 0x7F, {0x08, 0x80, 0xFF, 0x7F}},
      {0x7F, 0x7F, {0x08, 0x80, 0xFF}},
      {0x78, 0x7F, {0x01, 0xFC}},  // 11111 100000 00001
      {0x7E, 0x7F, {0x01, 0x7E}},  // alpha below 128: transparent
      {0x7E, 0x80, {0x01, 0xFE}},  // from 128 up: opaque
      {0x6D, 0x7F, {0x80, 0x7F}},  // alpha 7 (119 is nearer 127 than 136), R F, G 8, B 0
  };
  for (const Case& c : cases) {
    // The result is an optional, so an empty one fails this comparison too.
    EXPECT_EQ(EncodePixels(c.code, OnePixel(0xFF, 0x80, 0x08, c.alpha)), c.bytes) << std::hex << int{c.code};
  }
  // Codes with no per-pixel layout give an empty result; 0x60 is a block code, which EncodeBlocks
  // handles.
  EXPECT_FALSE(EncodePixels(0x7B, OnePixel(0, 0, 0, 0)));
  EXPECT_FALSE(EncodePixels(0x60, OnePixel(0, 0, 0, 0)));
}

TEST(PixelEncode, ReducedPixelsAreWhatTheLayoutReadsBack) {
  const Picture pixel = OnePixel(0xFF, 0x80, 0x08, 0x7F);
  struct Case {
    uint8_t code;
    Bytes reduced;
  };
  // Green 0x80 shows the loss: 6 bits give 0x82, 5 bits 0x84 and 4 bits 0x88. Layouts without
  // alpha read back as opaque, while 0x7E keeps the colour of a transparent pixel.
  const Case cases[] = {{0x7D, {0xFF, 0x80, 0x08, 0x7F}}, {0x7F, {0xFF, 0x80, 0x08, 0xFF}},
                        {0x78, {0xFF, 0x82, 0x08, 0xFF}}, {0x7E, {0xFF, 0x84, 0x08, 0x00}},
                        {0x6D, {0xFF, 0x88, 0x00, 0x77}}};
  for (const Case& c : cases) {
    const Picture reduced = ReduceToLayout(c.code, pixel);
    EXPECT_EQ(reduced.rgba, c.reduced) << std::hex << int{c.code};
    // Reduced pixels are fixed points: encoding them again changes nothing.
    EXPECT_EQ(EncodePixels(c.code, reduced), EncodePixels(c.code, pixel));
    EXPECT_EQ(ReduceToLayout(c.code, reduced).rgba, reduced.rgba);
  }
}

TEST(PixelEncode, PaletteColourLayouts) {
  const Bytes colour = {0xFF, 0x80, 0x08, 0x7F};
  struct Case {
    uint8_t code;
    Bytes bytes;
  };
  // 0x24 and 0x22 store red first, unlike the pixel layouts; 0x22 keeps 6 bits in each byte, so FF
  // becomes 3F. 0x2A, 0x2D and 0x29 give the same bytes as pixel codes 0x7D, 0x7E and 0x78.
  const Case cases[] = {{0x24, {0xFF, 0x80, 0x08}},       {0x22, {0x3F, 0x20, 0x02}},
                        {0x2A, {0x08, 0x80, 0xFF, 0x7F}}, {0x2D, {0x01, 0x7E}},
                        {0x29, {0x01, 0xFC}}};
  for (const Case& c : cases) {
    EXPECT_EQ(EncodePaletteColours(c.code, colour), c.bytes) << std::hex << int{c.code};
    // One colour is encoded, so the length of the result is the size of a palette entry.
    EXPECT_EQ(PaletteColourBytes(c.code), static_cast<int>(c.bytes.size()));
  }
  EXPECT_FALSE(EncodePaletteColours(0x7B, colour));
}

}  // namespace
}  // namespace quorvel::shapes
