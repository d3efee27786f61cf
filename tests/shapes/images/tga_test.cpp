// TGA reading for PREVIEW: uncompressed and run-length pictures in either
// row order come back as RGBA; a header that declares more than the bytes
// can hold, and every cut file, give nothing.
#include "shapes/images/tga.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvel::shapes {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Tga(uint8_t type, uint16_t width, uint16_t height, uint8_t bits, uint8_t descriptor, const Bytes& data) {
  Bytes tga(18 + data.size());
  tga[2] = type;
  tga[12] = static_cast<uint8_t>(width);
  tga[13] = static_cast<uint8_t>(width >> 8);
  tga[14] = static_cast<uint8_t>(height);
  tga[15] = static_cast<uint8_t>(height >> 8);
  tga[16] = bits;
  tga[17] = descriptor;
  std::copy(data.begin(), data.end(), tga.begin() + 18);
  return tga;
}

TEST(TgaRead, PicturesComeBackAsRgba) {
  struct Row {
    std::string title;
    Bytes file;
    bool alpha;
    Bytes rgba;
  };
  const Row rows[] = {
      // Stored B, G, R (, A); rows from the bottom unless bit 5 of the
      // descriptor says from the top.
      {"24 bits, bottom up", Tga(2, 2, 2, 24, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), false,
       {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}},
      {"32 bits, top down", Tga(2, 2, 1, 32, 0x28, {1, 2, 3, 4, 5, 6, 7, 8}), true, {3, 2, 1, 4, 7, 6, 5, 8}},
      {"run-length, 32 bits", Tga(10, 3, 1, 32, 0x28, {0x82, 1, 2, 3, 4}), true,
       {3, 2, 1, 4, 3, 2, 1, 4, 3, 2, 1, 4}},
  };
  for (const Row& row : rows) {
    const std::optional<Picture> read = ReadTga(row.file);
    ASSERT_TRUE(read) << row.title;
    EXPECT_EQ(read->has_alpha, row.alpha) << row.title;
    EXPECT_EQ(read->rgba, row.rgba) << row.title;
  }
}

TEST(TgaRead, FilesTheirBytesCannotFillGiveNothing) {
  const Bytes good = Tga(2, 2, 2, 24, 0, Bytes(12, 7));
  for (size_t size = 0; size < good.size(); ++size) {
    EXPECT_FALSE(ReadTga(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)))) << size;
  }
  EXPECT_FALSE(ReadTga(Tga(2, 16384, 16384, 32, 0, Bytes(64))));
  EXPECT_FALSE(ReadTga(Tga(10, 16384, 16384, 32, 0, Bytes(64))));  // 2^28 pixels from 64 bytes
  EXPECT_FALSE(ReadTga(Tga(2, 0, 2, 24, 0, Bytes(12))));
  EXPECT_FALSE(ReadTga(Tga(2, 16385, 1, 8, 0, Bytes(16385))));
}

}  // namespace
}  // namespace quorvel::shapes
