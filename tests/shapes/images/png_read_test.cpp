// PNG reading: pictures come back as RGBA, and every file that is not a
// readable PNG within the size limit gives nothing.
#include "shapes/images/png_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

namespace quorvel::shapes {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes WritePng(int width, int height, int channels, const Bytes& pixels) {
  Bytes png;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* out = static_cast<Bytes*>(context);
        out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
      },
      &png, width, height, channels, pixels.data(), width * channels);
  return png;
}

uint32_t Crc(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// The same file with the header's width and height replaced (and its check
// value made right, so only the size is wrong).
Bytes WithSize(Bytes png, uint32_t width, uint32_t height) {
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
  }
  const uint32_t crc = Crc(&png[12], 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return png;
}

TEST(PngRead, PicturesComeBackAsRgba) {
  const Bytes rgba = {1, 2, 3, 4, 250, 251, 252, 0, 9, 8, 7, 255, 0, 0, 0, 128, 5, 6, 7, 8, 10, 20, 30, 40};
  const auto image = ReadPng(WritePng(3, 2, 4, rgba));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 3);
  EXPECT_EQ(image->height, 2);
  EXPECT_EQ(image->rgba, rgba);

  // RGB and grey files get alpha 255.
  const auto rgb = ReadPng(WritePng(2, 1, 3, {1, 2, 3, 4, 5, 6}));
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->rgba, (Bytes{1, 2, 3, 255, 4, 5, 6, 255}));
  const auto grey = ReadPng(WritePng(1, 1, 1, {77}));
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->rgba, (Bytes{77, 77, 77, 255}));
}

TEST(PngRead, UnreadableFilesGiveNothing) {
  const Bytes good = WritePng(16, 16, 4, Bytes(16 * 16 * 4, 0x5A));
  ASSERT_TRUE(ReadPng(good));
  // Cut anywhere before the image data end.
  for (size_t length = 0; length + 12 < good.size(); ++length) {
    EXPECT_FALSE(ReadPng(Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(length)))) << length;
  }
  Bytes not_png = good;
  not_png[1] = 'Q';
  EXPECT_FALSE(ReadPng(not_png));
  Bytes damaged = good;
  for (size_t i = 41; i < damaged.size() - 12; ++i) damaged[i] ^= 0xA5;
  EXPECT_FALSE(ReadPng(damaged));
  EXPECT_FALSE(ReadPng(WithSize(good, 0, 16)));
}

TEST(PngRead, SidesAboveTheLimitAndPicturesTheDataCannotFill) {
  // A real file one pixel too wide, and one at the limit.
  EXPECT_FALSE(ReadPng(WritePng(kMaxPngSide + 1, 1, 1, Bytes(kMaxPngSide + 1, 3))));
  const auto widest = ReadPng(WritePng(kMaxPngSide, 1, 1, Bytes(kMaxPngSide, 3)));
  ASSERT_TRUE(widest);
  EXPECT_EQ(widest->width, kMaxPngSide);
  // A small file whose header claims the largest picture allowed, and one
  // claiming sides of 2^31: refused before any pixel memory is taken.
  const Bytes small = WritePng(4, 4, 4, Bytes(64, 1));
  EXPECT_FALSE(ReadPng(WithSize(small, kMaxPngSide, kMaxPngSide)));
  // What the header declares is what memory is planned for.
  EXPECT_EQ(DeclaredPictureBytes(WithSize(small, kMaxPngSide, kMaxPngSide)), uint64_t{kMaxPngSide} * kMaxPngSide * 4);
  EXPECT_EQ(DeclaredPictureBytes(Bytes(small.begin(), small.begin() + 23)), 0u);
  EXPECT_EQ(DeclaredPictureBytes(WithSize(small, kMaxPngSide + 1, 1)), 0u);
  EXPECT_FALSE(ReadPng(WithSize(small, 0x80000000u, 0x80000000u)));
}

}  // namespace
}  // namespace quorvel::shapes
