// DDS files: what the writer makes reads back level for level, the header
// holds what editors look for, and every file the reader cannot take gives
// nothing with a reason.
#include "shapes/images/dds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shapes/mipmaps.h"
#include "support/byte_order.h"

namespace quorvel::shapes {
namespace {

using Bytes = std::vector<uint8_t>;

// Multiplying by 7 steps through all 256 byte values before repeating, and the i >> 8 term moves
// each later run of 256 by one. Index 0 gives seed and index 256 gives seed + 1, so data shifted
// by a whole run doesn't compare equal.
Bytes Counting(uint64_t size, uint8_t seed) {
  Bytes bytes(static_cast<size_t>(size));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

// Builds the chain WriteDds expects: level 0 at full size, each later one sized from its own
// extents. The seed moves by 31 per level, so small levels of equal length, such as the 8-byte
// DXT1 ones, still differ and a swapped order shows up.
DdsImage Image(DdsKind kind, uint32_t width, uint32_t height, unsigned levels) {
  DdsImage image{kind, width, height, {}};
  for (unsigned level = 0; level < levels; ++level) {
    const int k = static_cast<int>(level);
    image.levels.push_back(Counting(DdsLevelBytes(kind, LevelExtent(width, k), LevelExtent(height, k)),
                                    static_cast<uint8_t>(level * 31)));
  }
  return image;
}

// Offsets count from the start of the file, so they include the four bytes of "DDS ". There is no
// bounds check: the file must hold at least offset + 4 bytes.
uint32_t Field(const Bytes& file, size_t offset) { return GetLittle32(&file[offset]); }

// ReadDds is handed a string in either case, so tests that don't look at the reason can leave it
// out.
std::optional<DdsImage> Read(const Bytes& file, std::string* reason = nullptr) {
  std::string ignored;
  return ReadDds(file, reason ? reason : &ignored);
}

// DXT sizes count whole 4x4 blocks, rounded up, at 8 bytes each for DXT1 and 16 for DXT3 and DXT5.
// 5x2 in DXT3 is 2 x 1 blocks, 32 bytes, and a single DXT1 pixel still costs a full block. RGBA is
// 4 bytes a pixel without padding: 3 * 5 * 4 = 60.
TEST(Dds, LevelSizes) {
  EXPECT_EQ(DdsLevelBytes(DdsKind::kDxt1, 8, 8), 32u);
  EXPECT_EQ(DdsLevelBytes(DdsKind::kDxt1, 1, 1), 8u);
  EXPECT_EQ(DdsLevelBytes(DdsKind::kDxt3, 5, 2), 32u);
  EXPECT_EQ(DdsLevelBytes(DdsKind::kDxt5, 16, 4), 64u);
  EXPECT_EQ(DdsLevelBytes(DdsKind::kRgba8, 3, 5), 60u);
}

// Every kind, one level or the whole chain, sides that are no multiple of
// four: the levels come back byte for byte.
TEST(Dds, WhatIsWrittenReadsBack) {
  struct Row {
    DdsKind kind;
    uint32_t width, height;
    unsigned levels;
  };
  const Row rows[] = {
      {DdsKind::kDxt1, 8, 8, 1},   {DdsKind::kDxt1, 64, 16, 7}, {DdsKind::kDxt3, 6, 3, 3},
      {DdsKind::kDxt5, 32, 32, 6}, {DdsKind::kDxt5, 1, 1, 1},   {DdsKind::kRgba8, 3, 5, 1},
      {DdsKind::kRgba8, 8, 2, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(static_cast<int>(row.kind)) + " " + std::to_string(row.width) + "x" +
                 std::to_string(row.height) + " levels " + std::to_string(row.levels));
    const DdsImage image = Image(row.kind, row.width, row.height, row.levels);
    const Bytes file = WriteDds(image);
    std::string reason;
    const std::optional<DdsImage> read = Read(file, &reason);
    ASSERT_TRUE(read) << reason;
    EXPECT_EQ(read->kind, row.kind);
    EXPECT_EQ(read->width, row.width);
    EXPECT_EQ(read->height, row.height);
    // For kRgba8 this holds only if the reader undoes the writer's reordering of the channels. The
    // same mistake on both sides would cancel out here; the stored order itself is pinned in
    // HeaderFields.
    EXPECT_EQ(read->levels, image.levels);
  }
}

// The fields the common editors read, for a DXT chain and for 32-bit
// pixels, which are stored B, G, R, A.
TEST(Dds, HeaderFields) {
  const Bytes dxt = WriteDds(Image(DdsKind::kDxt3, 16, 8, 4));
  // 128 bytes of magic and header, then the levels 16x8, 8x4, 4x2 and 2x1: 8, 2, 1 and 1 blocks of
  // 16 bytes.
  ASSERT_EQ(dxt.size(), 128u + 128 + 32 + 16 + 16);
  EXPECT_EQ(std::string(dxt.begin(), dxt.begin() + 4), "DDS ");
  EXPECT_EQ(Field(dxt, 4), 124u);
  // 0x20000 announces the mipmap count at offset 28, and 0x80000 says offset 20 holds a byte size.
  // The one-level RGBA file below has 0x8 instead, which makes offset 20 the bytes in a row, and
  // its count stays 0.
  EXPECT_EQ(Field(dxt, 8), 0x1u | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000);
  EXPECT_EQ(Field(dxt, 12), 8u);    // height
  EXPECT_EQ(Field(dxt, 16), 16u);   // width
  EXPECT_EQ(Field(dxt, 20), 128u);  // the largest level's bytes
  EXPECT_EQ(Field(dxt, 28), 4u);
  EXPECT_EQ(Field(dxt, 76), 32u);
  EXPECT_EQ(Field(dxt, 80), 0x4u);
  EXPECT_EQ(std::string(dxt.begin() + 84, dxt.begin() + 88), "DXT3");
  EXPECT_EQ(Field(dxt, 108), 0x1000u | 0x8 | 0x400000);
  for (size_t offset : {24u, 32u, 60u, 88u, 104u, 112u, 116u, 120u, 124u}) EXPECT_EQ(Field(dxt, offset), 0u) << offset;

  DdsImage pixels{DdsKind::kRgba8, 2, 1, {{1, 2, 3, 4, 5, 6, 7, 8}}};
  const Bytes rgb = WriteDds(pixels);
  ASSERT_EQ(rgb.size(), 136u);
  EXPECT_EQ(Field(rgb, 8), 0x1u | 0x2 | 0x4 | 0x8 | 0x1000);
  EXPECT_EQ(Field(rgb, 20), 8u);  // the pitch
  EXPECT_EQ(Field(rgb, 28), 0u);
  EXPECT_EQ(Field(rgb, 80), 0x40u | 0x1);
  EXPECT_EQ(Field(rgb, 88), 32u);
  // Masks apply to the pixel read as a little-endian number, so red at 0x00FF0000 is the third
  // byte in the file. That is why 1, 2, 3, 4 is stored as 3, 2, 1, 4.
  EXPECT_EQ(Field(rgb, 92), 0x00FF0000u);
  EXPECT_EQ(Field(rgb, 96), 0x0000FF00u);
  EXPECT_EQ(Field(rgb, 100), 0x000000FFu);
  EXPECT_EQ(Field(rgb, 104), 0xFF000000u);
  EXPECT_EQ(Field(rgb, 108), 0x1000u);
  EXPECT_EQ(Bytes(rgb.begin() + 128, rgb.end()), (Bytes{3, 2, 1, 4, 7, 6, 5, 8}));
}

// A header of uncompressed pixels as other programs write them.
Bytes Uncompressed(uint32_t bits, uint32_t flags, uint32_t r, uint32_t g, uint32_t b, uint32_t a, Bytes pixels) {
  // Borrows a valid 2x1 header from the writer, drops its pixels and patches only the pixel
  // format. Callers therefore supply two pixels: 8 bytes at 32 bits, 6 at 24. The row size at
  // offset 20 stays 8 even for 24 bits, and such files are still expected to read.
  Bytes file = WriteDds(DdsImage{DdsKind::kRgba8, 2, 1, {Bytes(8)}});
  file.resize(128);
  PutLittle32(&file[80], flags);
  PutLittle32(&file[88], bits);
  PutLittle32(&file[92], r);
  PutLittle32(&file[96], g);
  PutLittle32(&file[100], b);
  PutLittle32(&file[104], a);
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

TEST(Dds, UncompressedLayoutsComeOutAsRgba) {
  struct Row {
    std::string title;
    Bytes file;
    Bytes rgba;
  };
  // Flag 0x40 marks RGB data and 0x1 adds alpha. In the second row the red mask 0xFF0000 picks
  // byte 2, so 1, 2, 3, 4 becomes 3, 2, 1, and alpha is 255 because the flag is absent, whatever
  // the fourth byte holds.
  const Row rows[] = {
      {"A8B8G8R8", Uncompressed(32, 0x41, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, {1, 2, 3, 4, 5, 6, 7, 8}),
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"X8R8G8B8", Uncompressed(32, 0x40, 0xFF0000, 0xFF00, 0xFF, 0, {1, 2, 3, 4, 5, 6, 7, 8}),
       {3, 2, 1, 255, 7, 6, 5, 255}},
      {"an alpha mask without its flag", Uncompressed(32, 0x40, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, {1, 2, 3, 4, 5, 6, 7, 8}),
       {3, 2, 1, 255, 7, 6, 5, 255}},
      {"B8G8R8", Uncompressed(24, 0x40, 0xFF0000, 0xFF00, 0xFF, 0, {1, 2, 3, 4, 5, 6}), {3, 2, 1, 255, 6, 5, 4, 255}},
      {"24 bits ignore an alpha", Uncompressed(24, 0x41, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, {1, 2, 3, 4, 5, 6}),
       {1, 2, 3, 255, 4, 5, 6, 255}},
  };
  for (const Row& row : rows) {
    std::string reason;
    const std::optional<DdsImage> read = Read(row.file, &reason);
    ASSERT_TRUE(read) << row.title << ": " << reason;
    EXPECT_EQ(read->kind, DdsKind::kRgba8) << row.title;
    ASSERT_EQ(read->levels.size(), 1u) << row.title;
    EXPECT_EQ(read->levels[0], row.rgba) << row.title;
  }
}

// The mipmap count holds only with its flag or the mipmap cap; 0 means one
// level; bytes after the last level are no level.
TEST(Dds, MipmapCountAndTrailingBytes) {
  // Four levels of 32, 8, 8 and 8 bytes. Rows that yield fewer levels leave the rest of the chain
  // as trailing data, which must not cause a refusal.
  const Bytes chain = WriteDds(Image(DdsKind::kDxt1, 8, 8, 4));
  struct Row {
    std::string title;
    uint32_t flags, count, caps;
    size_t levels;
  };
  // The flag is bit 0x20000 of flags, the cap bit 0x400000 of caps. In "neither" both are clear,
  // so the count of 4 is ignored and one level comes back.
  const Row rows[] = {
      {"flag and caps", 0x000A1007, 4, 0x401008, 4},
      {"the flag alone", 0x000A1007, 3, 0x1000, 3},
      {"the cap alone", 0x00081007, 2, 0x401008, 2},
      {"neither", 0x00081007, 4, 0x1000, 1},
      {"a count of 0", 0x000A1007, 0, 0x401008, 1},
  };
  for (const Row& row : rows) {
    Bytes file = chain;
    PutLittle32(&file[8], row.flags);
    PutLittle32(&file[28], row.count);
    PutLittle32(&file[108], row.caps);
    file.insert(file.end(), {1, 2, 3});
    const std::optional<DdsImage> read = Read(file);
    ASSERT_TRUE(read) << row.title;
    EXPECT_EQ(read->levels.size(), row.levels) << row.title;
  }
}

// One field changed in a good file, and what the reader says.
TEST(Dds, BadHeadersAreRefusedWithAReason) {
  // Holds 48 bytes of pixels: 32 for 8x4 and 16 for 4x2. The rows about running past the end
  // depend on these sizes.
  const Bytes good = WriteDds(Image(DdsKind::kDxt5, 8, 4, 2));
  struct Row {
    size_t offset;
    uint32_t value;
    std::string reason;
  };
  // "0x4 pixels" means width 0 by height 4, not a hex number. 8x4 allows four levels (8, 4, 2, 1),
  // so a count of 5 is refused as a count, while 3 is allowed but lacks data. Width 16 needs 64
  // bytes for level 0 and fails there; width 12 needs exactly 48, so level 0 fits and level 1
  // fails.
  const Row rows[] = {
      {0, 0x20534444 + 1, "not a DDS file"},
      {4, 125, "damaged DDS header"},
      {76, 0, "damaged DDS header"},
      {16, 0, "0x4 pixels"},
      {12, 0, "8x0 pixels"},
      {16, 16385, "16385x4 pixels"},
      {12, 0x80000000, "8x2147483648 pixels"},
      {84, 0x30315844, "FourCC DX10 is not read"},
      {84, 0x00000071, "FourCC q??? is not read"},
      {80, 0, "a pixel format that is neither DXT nor RGB"},
      {112, 0x200, "a cube map or volume"},
      {112, 0x200000, "a cube map or volume"},
      {28, 5, "5 mipmap levels for 8x4 pixels"},
      {28, 0xFFFFFFFF, "4294967295 mipmap levels for 8x4 pixels"},
      {28, 3, "mipmap level 2 runs past the end of the file"},
      {16, 16, "mipmap level 0 runs past the end of the file"},
      {16, 12, "mipmap level 1 runs past the end of the file"},
  };
  for (const Row& row : rows) {
    // A fresh copy for each row keeps the changes from adding up, so the reason can only come from
    // this one field.
    Bytes file = good;
    PutLittle32(&file[row.offset], row.value);
    std::string reason;
    EXPECT_FALSE(Read(file, &reason)) << row.reason;
    EXPECT_EQ(reason, row.reason);
  }
  // A volume's depth counts only with its flag.
  Bytes deep = good;
  PutLittle32(&deep[24], 4);
  EXPECT_TRUE(Read(deep));
  // The depth flag is added to the writer's flags rather than replacing them. Offset 112 is still
  // 0, so this refusal comes from the depth alone.
  PutLittle32(&deep[8], Field(deep, 8) | 0x800000);
  std::string reason;
  EXPECT_FALSE(Read(deep, &reason));
  EXPECT_EQ(reason, "a cube map or volume");
}

TEST(Dds, UncompressedLayoutsThatAreRefused) {
  struct Row {
    Bytes file;
    std::string reason;
  };
  // Apart from the last row, each has enough bytes for two pixels, so the refusal is about the
  // layout. The masks fail in turn because 0xFF0 straddles two bytes, red and green share a byte,
  // a flagged alpha shares red's byte, and 0xFF000000 lies outside a 3-byte pixel. The last row
  // has sound masks but 5 of the 6 bytes needed.
  const Row rows[] = {
      {Uncompressed(16, 0x40, 0xF800, 0x7E0, 0x1F, 0, Bytes(4)), "16-bit pixels are not read"},
      {Uncompressed(32, 0x40, 0xFF0, 0xFF00, 0xFF, 0, Bytes(8)), "colour masks that are not whole bytes"},
      {Uncompressed(32, 0x40, 0xFF, 0xFF, 0xFF0000, 0, Bytes(8)), "colour masks that are not whole bytes"},
      {Uncompressed(32, 0x41, 0xFF, 0xFF00, 0xFF0000, 0xFF, Bytes(8)), "colour masks that are not whole bytes"},
      {Uncompressed(24, 0x40, 0xFF000000, 0xFF00, 0xFF, 0, Bytes(6)), "colour masks that are not whole bytes"},
      {Uncompressed(24, 0x40, 0xFF0000, 0xFF00, 0xFF, 0, Bytes(5)), "mipmap level 0 runs past the end of the file"},
  };
  for (const Row& row : rows) {
    std::string reason;
    EXPECT_FALSE(Read(row.file, &reason)) << row.reason;
    EXPECT_EQ(reason, row.reason);
  }
}

// A good file cut to every shorter length is refused, never read past.
TEST(Dds, EveryShorterFileIsRefused) {
  for (const DdsImage& image : {Image(DdsKind::kDxt1, 8, 8, 4), Image(DdsKind::kRgba8, 4, 2, 3)}) {
    const Bytes file = WriteDds(image);
    // Starts at the empty file and stops one byte short of the full length, which would read. The
    // cuts fall in the header, between levels and inside them.
    for (size_t size = 0; size < file.size(); ++size) {
      const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
      std::string reason;
      EXPECT_FALSE(Read(cut, &reason)) << size;
      // The wording depends on where the cut falls, so only the presence of a reason is checked.
      EXPECT_FALSE(reason.empty()) << size;
    }
  }
}

}  // namespace
}  // namespace quorvel::shapes
