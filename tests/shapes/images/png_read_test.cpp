// PNG reading: pictures come back as RGBA, and every file that is not a
// readable PNG within the size limit gives nothing and the reason.
#include "shapes/images/png_read.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shapes/images/png.h"
#include "shapes/images/png_chunks.h"
#include "shapes/pixel_encode.h"
#include "support/byte_order.h"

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

// The same file with the header's width and height replaced (and its check
// value made right, so only the size is wrong).
Bytes WithSize(Bytes png, uint32_t width, uint32_t height) {
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
  }
  const uint32_t crc = quorvel::shapes::ChunkCrc({&png[12], 17});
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

// The zlib stream of the bytes.
Bytes Deflated(const Bytes& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  Bytes out(size);
  compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 9);
  out.resize(size);
  return out;
}

// A chunk with its length and CRC.
Bytes Chunk(const char* type, const Bytes& data) {
  Bytes chunk(data.size() + 12);
  PutBig32(chunk.data(), static_cast<uint32_t>(data.size()));
  std::copy(type, type + 4, chunk.begin() + 4);
  std::copy(data.begin(), data.end(), chunk.begin() + 8);
  PutBig32(chunk.data() + 8 + data.size(), quorvel::shapes::ChunkCrc({chunk.data() + 4, data.size() + 4}));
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
                             Chunk("IDAT", raw ? rows : Deflated(rows)), Chunk("IEND", {})}) {
    png.insert(png.end(), chunk.begin(), chunk.end());
  }
  return png;
}

// Empty image data chunks, legal anywhere among the others, change nothing:
// before the first and between two (the decoder is handed the file without
// them, as it would copy no bytes into data it has not allocated).
TEST(PngRead, EmptyImageDataChunksChangeNothing) {
  const Bytes rgba = {1, 2, 3, 4, 250, 251, 252, 0, 9, 8, 7, 255, 0, 0, 0, 128};
  const Bytes good = WritePng(2, 2, 4, rgba);
  const size_t first_data = 33;  // the signature and the header chunk
  ASSERT_EQ(std::memcmp(good.data() + first_data + 4, "IDAT", 4), 0);
  Bytes with_empty(good.begin(), good.begin() + first_data);
  const Bytes empty = Chunk("IDAT", {});
  with_empty.insert(with_empty.end(), empty.begin(), empty.end());
  with_empty.insert(with_empty.end(), good.begin() + first_data, good.end() - 12);
  with_empty.insert(with_empty.end(), empty.begin(), empty.end());
  with_empty.insert(with_empty.end(), good.end() - 12, good.end());
  const auto image = ReadPng(with_empty);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rgba, rgba);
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

// A palette PNG made here, chunk by chunk: `rows` are the filtered rows,
// each with its filter byte; interlace 1 asks for Adam7.
Bytes PalettePngOf(uint32_t width, uint32_t height, uint8_t depth, const Bytes& plte, const Bytes& trns,
                   const Bytes& rows, uint8_t interlace = 0) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto chunk = [&](const char* type, const Bytes& data) {
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    const uint32_t length = static_cast<uint32_t>(data.size());
    png.insert(png.end(), {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)});
    png.insert(png.end(), body.begin(), body.end());
    const uint32_t crc = quorvel::shapes::ChunkCrc(body);
    png.insert(png.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  };
  chunk("IHDR", {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width),
                 uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height), depth, 3, 0, 0,
                 interlace});
  chunk("PLTE", plte);
  if (!trns.empty()) chunk("tRNS", trns);
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  Bytes data(size);
  EXPECT_EQ(compress2(data.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 9), Z_OK);
  data.resize(size);
  chunk("IDAT", data);
  chunk("IEND", {});
  return png;
}

// Indices of 1, 2, 4 and 8 bits under every filter come back as written,
// and every pixel is its index's colour as the decoder makes it; tRNS gives
// the alpha of the first colours, 255 past it.
TEST(PngRead, PalettePicturesGiveTheirPaletteAndIndices) {
  const Bytes plte = {10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3, 200, 201, 202, 9, 9, 9, 0, 0, 0, 255, 255, 255,
                      5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
  const Bytes trns = {0, 128};
  for (const uint8_t depth : {1, 2, 4, 8}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    const uint32_t width = 7, height = 5;
    const uint32_t most = std::min<uint32_t>((1u << depth) - 1, 15);
    std::vector<uint8_t> indices;
    for (uint32_t i = 0; i < width * height; ++i) indices.push_back(static_cast<uint8_t>((i * 5 + i / 7) % (most + 1)));
    // Packed rows, then filtered: row y takes filter y (0 to 4).
    const size_t row_bytes = (width * depth + 7) / 8;
    std::vector<Bytes> raw(height, Bytes(row_bytes));
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        raw[y][x * depth / 8] |= static_cast<uint8_t>(indices[y * width + x] << (8 - depth - (x * depth) % 8));
      }
    }
    Bytes rows;
    for (uint32_t y = 0; y < height; ++y) {
      rows.push_back(static_cast<uint8_t>(y));
      for (size_t x = 0; x < row_bytes; ++x) {
        const int left = x > 0 ? raw[y][x - 1] : 0, up = y > 0 ? raw[y - 1][x] : 0;
        const int up_left = x > 0 && y > 0 ? raw[y - 1][x - 1] : 0;
        const int p = left + up - up_left;
        const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - up_left);
        const int paeth = pa <= pb && pa <= pc ? left : pb <= pc ? up : up_left;
        const int predicted[5] = {0, left, up, (left + up) / 2, paeth};
        rows.push_back(static_cast<uint8_t>(raw[y][x] - predicted[y]));
      }
    }
    const std::optional<Picture> read = ReadPng(PalettePngOf(width, height, depth, plte, trns, rows));
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->indexed);
    EXPECT_EQ(read->indexed->indices, indices);
    ASSERT_EQ(read->indexed->colours.size(), 16u);
    EXPECT_EQ(read->indexed->colours[0], (std::array<uint8_t, 4>{10, 20, 30, 0}));
    EXPECT_EQ(read->indexed->colours[1], (std::array<uint8_t, 4>{40, 50, 60, 128}));
    EXPECT_EQ(read->indexed->colours[2], (std::array<uint8_t, 4>{70, 80, 90, 255}));
    for (size_t i = 0; i < indices.size(); ++i) {
      const std::array<uint8_t, 4>& colour = read->indexed->colours[indices[i]];
      EXPECT_TRUE(std::equal(colour.begin(), colour.end(), read->rgba.begin() + static_cast<std::ptrdiff_t>(i * 4)))
          << "pixel " << i;
    }
  }
  // Interlaced, or not a palette picture: the pixels alone.
  // 2x3 in Adam7: passes 1 and 5 of one row of one pixel, 6 of two such
  // rows, 7 of one row of two pixels, each row after its filter byte.
  const std::optional<Picture> interlaced = ReadPng(PalettePngOf(2, 3, 8, plte, {}, Bytes(11, 0), 1));
  ASSERT_TRUE(interlaced);
  EXPECT_FALSE(interlaced->indexed);
  const std::optional<Picture> rgb = ReadPng(WritePng(1, 1, 3, {1, 2, 3}));
  ASSERT_TRUE(rgb);
  EXPECT_FALSE(rgb->indexed);
}

// The writer's palette PNG: 8-bit indices, a PLTE of the palette's first
// 256 colours and transparent black up to the highest index past them,
// tRNS up to the last alpha below 255 and only for a picture with alpha;
// read back, the same colours, indices and pixels.
TEST(PngRead, PalettePngsComeBackAsWritten) {
  struct Row {
    std::string title;
    size_t colours;
    bool has_alpha;
    std::vector<uint8_t> indices;
    size_t plte_colours;
    size_t trns_bytes;
  };
  const Row rows[] = {
      {"opaque", 3, false, {0, 1, 2, 1, 0, 2}, 3, 0},
      {"alpha", 3, true, {0, 1, 2, 1, 0, 2}, 3, 2},
      {"indices past the palette", 3, true, {0, 1, 5, 1, 0, 2}, 6, 6},
      {"more than 256 colours", 300, false, {255, 1, 2, 1, 0, 2}, 256, 0},
      {"one colour", 1, true, {0, 0, 0, 0, 0, 0}, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    Picture picture = BlankPicture(3, 2, row.has_alpha);
    PaletteIndices indexed;
    for (size_t i = 0; i < row.colours; ++i) {
      indexed.colours.push_back({uint8_t(i * 3), uint8_t(i * 7), uint8_t(i), uint8_t(i == 2 || i > 3 ? 255 : i * 60 + 60)});
    }
    if (row.colours == 1) indexed.colours[0][3] = 255;
    indexed.indices = row.indices;
    for (size_t i = 0; i < row.indices.size(); ++i) {
      const std::array<uint8_t, 4> colour =
          row.indices[i] < row.colours ? indexed.colours[row.indices[i]] : std::array<uint8_t, 4>{0, 0, 0, 0};
      std::copy(colour.begin(), colour.end(), picture.rgba.begin() + static_cast<std::ptrdiff_t>(i * 4));
      if (!row.has_alpha) picture.rgba[i * 4 + 3] = 255;
    }
    picture.indexed = indexed;
    const Bytes png = EncodePng(picture);
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png[24], 8);  // bits an index
    EXPECT_EQ(png[25], 3);  // palette
    EXPECT_EQ(std::string(png.begin() + 37, png.begin() + 41), "PLTE");
    EXPECT_EQ(GetBig32(&png[33]), row.plte_colours * 3);
    const size_t after_plte = 33 + 12 + row.plte_colours * 3;
    const bool trns = std::string(png.begin() + after_plte + 4, png.begin() + after_plte + 8) == "tRNS";
    EXPECT_EQ(trns ? GetBig32(&png[after_plte]) : 0u, row.trns_bytes);
    const std::optional<Picture> read = ReadPng(png);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->rgba, picture.rgba);
    ASSERT_TRUE(read->indexed);
    EXPECT_EQ(read->indexed->indices, row.indices);
    ASSERT_EQ(read->indexed->colours.size(), row.plte_colours);
    for (size_t i = 0; i < row.plte_colours; ++i) {
      std::array<uint8_t, 4> want = i < row.colours ? indexed.colours[i] : std::array<uint8_t, 4>{0, 0, 0, 0};
      if (!row.has_alpha) want[3] = 255;
      EXPECT_EQ(read->indexed->colours[i], want) << i;
    }
  }
}

}  // namespace
}  // namespace quorvel::shapes
