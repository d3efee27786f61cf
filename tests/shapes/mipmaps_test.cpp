// Mipmap levels: sizes halve down to one pixel, and each pixel is the
// rounded mean of the four above it.
#include "shapes/mipmaps.h"

#include <gtest/gtest.h>

#include "shapes/pixel_encode.h"

namespace quorvel::shapes {
namespace {

TEST(Mipmaps, LevelsAllowedBySize) {
  struct Case {
    uint32_t width, height;
    int levels;
  };
  const Case cases[] = {{1, 1, 0}, {2, 1, 1}, {64, 64, 6}, {64, 4, 6}, {4, 64, 6},
                        {5, 3, 2}, {640, 480, 9}, {16384, 16384, 14}, {65535, 1, 15}};
  for (const Case& c : cases) {
    EXPECT_EQ(MipmapLevelsAllowed(c.width, c.height), c.levels) << c.width << " x " << c.height;
  }
  EXPECT_EQ(LevelExtent(5, 1), 2);
  EXPECT_EQ(LevelExtent(5, 3), 1);
}

TEST(Mipmaps, BoxFilterRoundsTheMeanOfEachChannel) {
  Picture image = BlankPicture(2, 2);
  image.rgba = {0, 10, 255, 1,  1, 10, 255, 2,  //
                  1, 11, 0, 2,    1, 11, 0, 2};
  const Picture half = HalveByBox(image);
  ASSERT_EQ(half.width, 1);
  ASSERT_EQ(half.height, 1);
  // 3/4 rounds to 1, 42/4 = 10.5 rounds up, 510/4 = 127.5 up, 7/4 to 2.
  EXPECT_EQ(half.rgba, (std::vector<uint8_t>{1, 11, 128, 2}));
}

TEST(Mipmaps, OddAndThinSides) {
  // 3 x 1: the one row is used twice, the odd last column has no pixel below.
  Picture row = BlankPicture(3, 1);
  row.rgba = {0, 0, 0, 0, 100, 100, 100, 100, 200, 200, 200, 200};
  const Picture half = HalveByBox(row);
  ASSERT_EQ(half.width, 1);
  ASSERT_EQ(half.height, 1);
  EXPECT_EQ(half.rgba, (std::vector<uint8_t>{50, 50, 50, 50}));

  Picture column = BlankPicture(1, 4);
  column.rgba = {0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 9, 9, 9, 9};
  const Picture halved = HalveByBox(column);
  ASSERT_EQ(halved.width, 1);
  ASSERT_EQ(halved.height, 2);
  EXPECT_EQ(halved.rgba, (std::vector<uint8_t>{2, 2, 2, 2, 9, 9, 9, 9}));
}

}  // namespace
}  // namespace quorvel::shapes
