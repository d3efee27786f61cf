// Block encoding: decoded by the program's own block decoder, every picture
// stays close to its source (root mean square error per channel within a
// bound), and what the layouts keep exactly comes back exactly.
#include "shapes/dxt_encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "shapes/pixel_encode.h"
#include "shapes/pixels.h"
#include "shapes/shape_file.h"

namespace quorvel::shapes {
namespace {

uint32_t Little16(const uint8_t* p) { return p[0] | (p[1] << 8); }

Picture Decode(uint8_t code, const std::vector<uint8_t>& data, uint32_t width, uint32_t height) {
  return DecodePixels(code, width, height, data);
}

// Root mean square error of one channel over the picture.
double ChannelError(const Picture& a, const Picture& b, int channel) {
  double sum = 0;
  for (size_t i = channel; i < a.rgba.size(); i += 4) {
    const double d = static_cast<double>(a.rgba[i]) - b.rgba[i];
    sum += d * d;
  }
  return std::sqrt(sum / static_cast<double>(a.rgba.size() / 4));
}

// Smooth colour ramps with a little noise, as textures are, in an odd size
// so the edge blocks are partly outside the picture.
Picture Texture(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 random(seed);
  Picture image = BlankPicture(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = PixelAt(image, x, y);
      const int t = (x * 2 + y) * 255 / (width * 2 + height);
      p[0] = static_cast<uint8_t>(40 + t * 3 / 4 + random() % 8);
      p[1] = static_cast<uint8_t>(200 - t / 2 + random() % 8);
      p[2] = static_cast<uint8_t>(t + random() % 8 > 255 ? 255 : t + random() % 8);
      p[3] = static_cast<uint8_t>(255 - x * 2);
    }
  }
  return image;
}

// The bound the error is held to, per colour channel (root mean square, of
// 255): a little above what the fit reaches on these noisy gradients; blocks
// out of order or endpoints swapped give errors many times larger.
constexpr double kMaxChannelError = 4.0;
// Three colours on the line fit the opaque pixels of a cut-out block less
// closely than four.
constexpr double kMaxThreeColourError = 5.0;

TEST(DxtEncode, DecodedPicturesStayCloseToTheSource) {
  const Picture source = Texture(37, 21, 18);
  for (const uint8_t code : {uint8_t{0x60}, uint8_t{0x61}, uint8_t{0x62}}) {
    const auto blocks = EncodeBlocks(code, source);
    ASSERT_TRUE(blocks);
    ASSERT_EQ(blocks->size(), ImageBytes(code, 37, 21));
    EXPECT_EQ(blocks->size(), size_t{10 * 6} * BlockBytes(code));
    const Picture decoded = Decode(code, *blocks, 37, 21);
    for (int channel = 0; channel < 3; ++channel) {
      const double error = ChannelError(source, decoded, channel);
      EXPECT_LE(error, kMaxChannelError) << std::hex << int{code} << " channel " << channel;
    }
    if (code == 0x62) {
      EXPECT_LE(ChannelError(source, decoded, 3), 2.0);
    }
  }
  EXPECT_FALSE(EncodeBlocks(0x7D, source));
}

TEST(DxtEncode, Dxt3AlphaIsTheNearestFourBitLevel) {
  Picture image = BlankPicture(4, 4);
  for (int i = 0; i < 16; ++i) {
    const uint8_t alpha = static_cast<uint8_t>(i * 17 + (i % 3 == 0 ? 0 : (i % 2 ? 8 : -8)));
    image.rgba[i * 4 + 0] = 200;
    image.rgba[i * 4 + 3] = alpha;
  }
  const Picture decoded = Decode(0x61, *EncodeBlocks(0x61, image), 4, 4);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(decoded.rgba[i * 4 + 3], Widen4(NearestLevel4(image.rgba[i * 4 + 3]))) << i;
  }
}

TEST(DxtEncode, Dxt1PixelsBelowHalfAlphaBecomeTransparent) {
  // The left half has every other pixel cut out, the right half all of
  // them; alpha 127 is cut as 0 is, 128 is kept.
  for (const uint8_t cut : {uint8_t{0}, uint8_t{127}}) {
    Picture image = Texture(32, 16, 7);
    for (uint32_t y = 0; y < 16; ++y) {
      for (uint32_t x = 0; x < 32; ++x) PixelAt(image, x, y)[3] = x >= 16 || (x + y) % 2 ? cut : 128;
    }
    const Picture decoded = Decode(0x60, *EncodeBlocks(0x60, image), 32, 16);
    double opaque_error = 0;
    int opaque_samples = 0;
    for (uint32_t y = 0; y < 16; ++y) {
      for (uint32_t x = 0; x < 32; ++x) {
        const uint8_t* p = PixelAt(decoded, x, y);
        if (PixelAt(image, x, y)[3] < 128) {
          EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0) << x << "," << y;
          continue;
        }
        EXPECT_EQ(p[3], 255) << x << "," << y;
        for (int c = 0; c < 3; ++c) {
          const double d = static_cast<double>(p[c]) - PixelAt(image, x, y)[c];
          opaque_error += d * d;
          ++opaque_samples;
        }
      }
    }
    EXPECT_LE(std::sqrt(opaque_error / opaque_samples), kMaxThreeColourError);
  }
  // Opaque blocks keep the four-colour form (c0 > c1).
  Picture opaque = Texture(4, 4, 3);
  for (int i = 0; i < 16; ++i) opaque.rgba[i * 4 + 3] = 128;
  const auto block = *EncodeBlocks(0x60, opaque);
  EXPECT_GT(Little16(block.data()), Little16(block.data() + 2));
  const Picture decoded = Decode(0x60, block, 4, 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(decoded.rgba[i * 4 + 3], 255);
}

}  // namespace
}  // namespace quorvel::shapes
