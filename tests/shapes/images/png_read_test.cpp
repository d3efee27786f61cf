// PNG reading: pictures come back as RGBA, and every file that is not a
// readable PNG within the size limit gives nothing and the reason.
#include "shapes/images/png_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

#include "shapes/images/deflate.h"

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

void PutBig32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// A chunk with its length and CRC.
Bytes Chunk(const char* type, const Bytes& data) {
  Bytes chunk(data.size() + 12);
  PutBig32(chunk.data(), static_cast<uint32_t>(data.size()));
  std::copy(type, type + 4, chunk.begin() + 4);
  std::copy(data.begin(), data.end(), chunk.begin() + 8);
  PutBig32(chunk.data() + 8 + data.size(), Crc(chunk.data() + 4, data.size() + 4));
  return chunk;
}

// A palette PNG of `colours` grey colours whose image data (filter bytes
// included, every pass of an interlaced file one after the other) are
// `rows`, compressed, or stored as they are when `raw`.
Bytes PalettePng(uint32_t width, uint32_t height, uint8_t depth, uint32_t colours, const Bytes& rows,
                 bool interlaced = false, bool raw = false) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header(13);
  PutBig32(header.data(), width);
  PutBig32(header.data() + 4, height);
  header[8] = depth;
  header[9] = 3;
  header[12] = interlaced ? 1 : 0;
  Bytes palette;
  for (uint32_t i = 0; i < colours; ++i) palette.insert(palette.end(), 3, static_cast<uint8_t>(i * 7));
  for (const Bytes& chunk : {Chunk("IHDR", header), Chunk("PLTE", palette),
                             Chunk("IDAT", raw ? rows : ZlibCompress(rows)), Chunk("IEND", {})}) {
    png.insert(png.end(), chunk.begin(), chunk.end());
  }
  return png;
}

// Every reason a file cannot be read, each from the smallest file that
// shows it; the sound rows next to them read.
TEST(PngRead, EachUnreadableFileSaysWhy) {
  using Kind = PngProblem::Kind;
  const Bytes good = WritePng(4, 4, 4, Bytes(64, 0x5A));
  Bytes bad_data_crc = good;
  bad_data_crc[good.size() - 12 - 5] ^= 1;  // inside the IDAT chunk's data
  Bytes extra_chunk(good.begin(), good.begin() + 33);
  Bytes text = Chunk("tEXt", {'a', 0, 'b'});
  text.back() ^= 1;
  extra_chunk.insert(extra_chunk.end(), text.begin(), text.end());
  extra_chunk.insert(extra_chunk.end(), good.begin() + 33, good.end());
  Bytes no_end(good.begin(), good.end() - 12);
  struct Row {
    const char* title;
    Bytes png;
    Kind kind;
    std::string words;
  };
  const Row rows[] = {
      {"another format", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, Kind::kNotAPng, "not a PNG file"},
      {"no header first", Bytes(good.begin(), good.begin() + 8), Kind::kCutShort, "cut short"},
      {"bad CRC of the image data", bad_data_crc, Kind::kBadCrc, "bad CRC in chunk IDAT"},
      {"bad CRC of a text chunk", extra_chunk, Kind::kBadCrc, "bad CRC in chunk tEXt"},
      {"no end chunk", no_end, Kind::kCutShort, "cut short"},
      {"a side past the limit", WithSize(good, kMaxPngSide + 1, 1), Kind::kTooLarge, "too large"},
      {"index 2 of two colours", PalettePng(2, 1, 8, 2, {0, 1, 2}), Kind::kIndexPastPalette,
       "palette index past the palette"},
      {"index 15 of fifteen, 4 bits", PalettePng(3, 1, 4, 15, {0, 0x01, 0xF0}), Kind::kIndexPastPalette, ""},
      {"index 15 of sixteen, 4 bits", PalettePng(3, 1, 4, 16, {0, 0x01, 0xF0}), Kind::kNone, "sound"},
      // Sub filter: the second index is 1 + 1.
      {"index made by a filter", PalettePng(2, 1, 8, 2, {1, 1, 1}), Kind::kIndexPastPalette, ""},
      // 3 x 3 interlaced, 1 bit: passes 1, 4 and 5 have a row of one byte,
      // pass 6 two, pass 7 one, whose first pixel alone is 1.
      {"interlaced, in range", PalettePng(3, 3, 1, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}, true), Kind::kNone, ""},
      {"interlaced, index 1 of one colour", PalettePng(3, 3, 1, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}, true),
       Kind::kIndexPastPalette, ""},
      {"no such filter", PalettePng(2, 1, 8, 2, {5, 0, 0}), Kind::kBadImageData, "damaged image data"},
      {"image data that do not inflate", PalettePng(2, 1, 8, 2, {0x78, 0x9C, 0xFF, 0xFF}, false, true),
       Kind::kBadImageData, "damaged image data"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    PngProblem problem;
    problem.kind = Kind::kBadCrc;  // replaced by every read
    const std::optional<Picture> picture = ReadPng(row.png, &problem);
    EXPECT_EQ(picture.has_value(), row.kind == Kind::kNone);
    EXPECT_EQ(problem.kind, row.kind) << DescribePngProblem(problem);
    if (!row.words.empty()) {
      EXPECT_EQ(DescribePngProblem(problem), row.words);
    }
  }
}

}  // namespace
}  // namespace quorvel::shapes
