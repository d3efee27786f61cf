/*
 * Checks that plain, indexed and block-compressed pixels decode to the expected RGBA bytes, that
 * thumbnails average their source, and that PNG output loses nothing. The decoding tests build
 * their input as byte strings, with helper encoders or by hand, pass a view of them through Span
 * to DecodePixels and read the result with PixelOf. Indexed pictures also need a palette, which
 * DecodePalette makes first. The PNG tests go the other way: they fill a Picture directly, encode
 * it and compare it with what the test reader returns.
 */
#include "shapes/pixels.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "shapes/images/png.h"
#include "tests/helpers/png_reader.h"
#include "tests/helpers/shape_builder.h"

namespace quorvel::shapes {
namespace {

using test::Rgba;

// The view owns nothing: a temporary string passed here lives only to the end of the full
// expression, so keep the call inside the one that reads it.
std::span<const uint8_t> Span(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// Pixels count row by row, four bytes each. There is no bounds check, so the picture must hold
// more than i pixels.
Rgba PixelOf(const Picture& picture, size_t i) {
  return {picture.rgba[i * 4], picture.rgba[i * 4 + 1], picture.rgba[i * 4 + 2], picture.rgba[i * 4 + 3]};
}

// Every plain code: a table of seeded colours narrowed to the code comes back
// widened by repeating its bits.
TEST(Pixels, PlainCodesWidenByRepeatingBits) {
  const std::vector<Rgba> table = test::ColourTable(7 * 5, 17);
  for (const uint8_t code : {0x7D, 0x7F, 0x78, 0x7E, 0x6D}) {
    SCOPED_TRACE(code);
    const Picture picture = DecodePixels(code, 7, 5, Span(test::EncodePixels(code, table)));
    // Fatal on purpose: the loop below would read past the end of a short buffer.
    ASSERT_EQ(picture.rgba.size(), table.size() * 4);
    EXPECT_EQ(picture.has_alpha, code != 0x7F && code != 0x78);
    for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(PixelOf(picture, i), test::Widened(code, table[i])) << i;
  }
}

// The widening rules at their ends and in the middle, written out.
TEST(Pixels, WideningOfSingleValues) {
  struct Case { uint8_t code; uint32_t value; Rgba expected; };
  // In the 0x6D row each 4-bit field is doubled: 0x1234 has alpha 1, red 2, green 3 and blue 4,
  // which widen to 0x11, 0x22, 0x33 and 0x44, or 17, 34, 51 and 68.
  const Case cases[] = {
      {0x78, 0xFFFF, {255, 255, 255, 255}},
      {0x78, 0x0821, {8, 4, 8, 255}},        // 1 in each field: 5 bits 8, 6 bits 4
      {0x78, 0x8410, {132, 130, 132, 255}},  // 16, 32, 16: the top bit repeated
      {0x7E, 0x7FFF, {255, 255, 255, 0}},    // opaque bit clear
      {0x7E, 0x8000, {0, 0, 0, 255}},
      {0x6D, 0x1234, {34, 51, 68, 17}},
  };
  for (const Case& c : cases) {
    const std::string data = test::Little16(c.value);
    EXPECT_EQ(PixelOf(DecodePixels(c.code, 1, 1, Span(data)), 0), c.expected) << std::hex << c.value;
  }
}

TEST(Pixels, IndexedTakesEachPaletteCodeAndLeavesIndicesBeyondItTransparent) {
  const std::vector<Rgba> colours = test::ColourTable(4, 5);
  // With four colours, index 4 is the first one beyond the palette and 255 the largest a byte can
  // hold.
  const std::string indices = {0, 1, 2, 3, 4, static_cast<char>(255)};
  for (const uint8_t code : {0x24, 0x22, 0x2A, 0x2D, 0x29}) {
    SCOPED_TRACE(code);
    const Palette palette = DecodePalette(code, 4, Span(test::EncodePalette(code, colours)));
    const Picture picture = DecodePixels(kIndexed, 3, 2, Span(indices), &palette);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(PixelOf(picture, i), test::Widened(code, colours[i]));
    EXPECT_EQ(PixelOf(picture, 4), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(PixelOf(picture, 5), (Rgba{0, 0, 0, 0}));
    // This holds even for 0x24, whose colours are opaque, because the two pixels beyond the
    // palette came out transparent. The check after the loop uses the same kind of palette with
    // valid indices only and expects no alpha.
    EXPECT_TRUE(picture.has_alpha);
  }
  const Palette opaque = DecodePalette(0x24, 4, Span(test::EncodePalette(0x24, colours)));
  EXPECT_FALSE(DecodePixels(kIndexed, 2, 2, Span(indices.substr(0, 4)), &opaque).has_alpha);
}

// Colour endpoints: c0 = yellow (0xFFE0), c1 = 0x003F (green 1 widens to 4).
const std::string kFourColours = test::Little16(0xFFE0) + test::Little16(0x003F) + "\xE4\xE4\xE4\xE4";
// The same endpoints swapped: in DXT1 a first endpoint not greater than the second selects three
// colours and transparent black. The index byte 0xE4 is 11 10 01 00 in bits, read from the low
// end, so every row takes values 0, 1, 2, 3.
const std::string kThreeColours = test::Little16(0x003F) + test::Little16(0xFFE0) + "\xE4\xE4\xE4\xE4";
const Rgba kYellow{255, 255, 0, 255}, kBlue{0, 4, 255, 255};

TEST(Pixels, Dxt1FourAndThreeColourBlocks) {
  // Thirds round down: (2*255 + 4) / 3 = 171, (255 + 2*4) / 3 = 87.
  const Picture four = DecodePixels(kDxt1, 4, 4, Span(kFourColours));
  const Rgba expected_four[] = {kYellow, kBlue, {170, 171, 85, 255}, {85, 87, 170, 255}};
  const Picture three = DecodePixels(kDxt1, 4, 4, Span(kThreeColours));
  // Value 2 is the midpoint rounded down: 255 / 2 = 127 and (4 + 255) / 2 = 129. Value 3 is
  // transparent.
  const Rgba expected_three[] = {kBlue, kYellow, {127, 129, 127, 255}, {0, 0, 0, 0}};
  for (size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(PixelOf(four, i), expected_four[i % 4]) << i;
    EXPECT_EQ(PixelOf(three, i), expected_three[i % 4]) << i;
  }
}

TEST(Pixels, Dxt3ExplicitAlphaAndAlwaysFourColours) {
  const std::string alpha = "\x10\x32\x54\x76\x98\xBA\xDC\xFE";  // pixel i has alpha i
  const Picture picture = DecodePixels(kDxt3, 4, 4, Span(alpha + kThreeColours));
  const Rgba colours[] = {kBlue, kYellow, {85, 87, 170, 0}, {170, 171, 85, 0}};
  for (size_t i = 0; i < 16; ++i) {
    Rgba expected = colours[i % 4];
    // Four bits widen to eight by multiplying by 17, so 15 becomes 255.
    expected[3] = static_cast<uint8_t>(i * 17);
    EXPECT_EQ(PixelOf(picture, i), expected) << i;
  }
}

// Lays out the two end values, then sixteen 3-bit indices as 48 bits, low byte first. Indices
// cross byte borders: pixels 0, 1 and 2 put 0, 1 << 3 and the low bits of 2 << 6 into the first
// index byte, giving 0x88. The shifts reach 45, hence the 64-bit accumulator.
std::string Dxt5AlphaBlock(uint8_t a0, uint8_t a1) {
  uint64_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= uint64_t(i % 8) << (3 * i);  // pixel i takes value i % 8
  std::string block = {static_cast<char>(a0), static_cast<char>(a1)};
  for (int i = 0; i < 6; ++i) block += static_cast<char>(bits >> (8 * i) & 0xFF);
  return block;
}

TEST(Pixels, Dxt5EightAndSixValueAlpha) {
  struct Case { uint8_t a0, a1; std::array<uint8_t, 8> values; };
  // The order of the end values picks the mode. With 200 > 10, value 2 is (6 * 200 + 10) / 7 =
  // 172; with 10 < 200 it is (4 * 10 + 200) / 5 = 48.
  const Case cases[] = {
      {200, 10, {200, 10, 172, 145, 118, 91, 64, 37}},  // sevenths, rounding down
      {10, 200, {10, 200, 48, 86, 124, 162, 0, 255}},   // fifths, then 0 and 255
  };
  for (const Case& c : cases) {
    const Picture picture = DecodePixels(kDxt5, 4, 4, Span(Dxt5AlphaBlock(c.a0, c.a1) + kFourColours));
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(PixelOf(picture, i)[3], c.values[i % 8]) << int(c.a0) << " " << i;
    EXPECT_EQ(PixelOf(picture, 1), (Rgba{0, 4, 255, c.values[1]}));
  }
}

// A 5 x 6 image covers 2 x 2 blocks; each block's pixels land in their
// place and the parts beyond the image are dropped.
TEST(Pixels, BlocksCoverImagesRoundedUpToWholeBlocks) {
  std::string data;
  const uint32_t colours[] = {0xF800, 0x07E0, 0x001F, 0xFFFF};  // one solid colour per block
  // Zero indices make all 16 pixels take the first endpoint, so a wrong colour below means a
  // misplaced block.
  for (const uint32_t c : colours) data += test::Little16(c) + test::Little16(0) + std::string(4, '\0');
  const Picture picture = DecodePixels(kDxt1, 5, 6, Span(data));
  const auto at = [&](uint32_t x, uint32_t y) { return PixelOf(picture, size_t{y} * 5 + x); };
  EXPECT_EQ(at(3, 3), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(at(4, 0), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(at(0, 5), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(at(4, 5), (Rgba{255, 255, 255, 255}));
}

TEST(Pixels, ThumbnailAveragesBoxesAndKeepsTheProportion) {
  Picture wide{600, 3, true, {}, {}};
  for (uint32_t i = 0; i < 600 * 3; ++i) {
    const uint8_t v = (i % 2) ? 200 : 100;  // columns alternate
    wide.rgba.insert(wide.rgba.end(), {v, v, v, 255});
  }
  const Picture small = Thumbnail(wide, 256);
  EXPECT_EQ(small.width, 256u);
  EXPECT_EQ(small.height, 1u);
  // A box spans 600 / 256, about 2.3 columns, so its mean strays from 150 by how many light or
  // dark columns it catches: 100, 200, 100 gives 133. The tolerance of 30 allows for that.
  for (size_t i = 0; i < 256; ++i) EXPECT_NEAR(PixelOf(small, i)[0], 150, 30) << i;
  EXPECT_EQ(Thumbnail(small, 256).rgba, small.rgba);
}

// The compressed data: pictures that give one literal,
// only matches (runs of 258 and the farthest distances), noise in several
// blocks, and the rest come back exactly through an independent reader.
TEST(Png, EveryKindOfContentReadsBack) {
  struct Case { const char* what; uint32_t width, height; std::function<Rgba(uint32_t, uint32_t)> pixel; };
  std::mt19937 random(11);
  const Case cases[] = {
      {"one pixel", 1, 1, [](uint32_t, uint32_t) { return Rgba{1, 2, 3, 4}; }},
      {"one colour", 512, 512, [](uint32_t, uint32_t) { return Rgba{9, 9, 9, 9}; }},
      {"noise over several blocks", 300, 300,
       [&](uint32_t, uint32_t) { const uint32_t v = random(); return Rgba{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }},
      {"stripes 32 KiB apart", 2048, 40, [](uint32_t x, uint32_t y) { return Rgba{uint8_t(x * 7), uint8_t(y), uint8_t(x >> 3), 255}; }},
  };
  for (const Case& c : cases) {
    Picture picture{c.width, c.height, true, {}, {}};
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) {
        const Rgba p = c.pixel(x, y);
        picture.rgba.insert(picture.rgba.end(), p.begin(), p.end());
      }
    }
    const std::vector<uint8_t> png = EncodePng(picture);
    const test::DecodedPng read = test::ReadPng(std::string(png.begin(), png.end()));
    ASSERT_TRUE(read.ok) << c.what;
    EXPECT_TRUE(read.rgba == picture.rgba) << c.what;
  }
}

TEST(Png, ReadsBackPixelForPixelAsRgbOrRgba) {
  for (const bool alpha : {false, true}) {
    Picture picture{9, 4, alpha, {}, {}};
    for (const Rgba& c : test::ColourTable(36, 3)) {
      // An RGB file cannot carry alpha, so the source must be opaque for the comparison of all
      // four channels to hold.
      picture.rgba.insert(picture.rgba.end(), {c[0], c[1], c[2], alpha ? c[3] : uint8_t{255}});
    }
    const std::vector<uint8_t> png = EncodePng(picture);
    const test::DecodedPng read = test::ReadPng(std::string(png.begin(), png.end()));
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.channels, alpha ? 4 : 3);
    EXPECT_EQ(read.width, 9);
    EXPECT_EQ(read.height, 4);
    EXPECT_EQ(read.rgba, picture.rgba);
  }
}

}  // namespace
}  // namespace quorvel::shapes
