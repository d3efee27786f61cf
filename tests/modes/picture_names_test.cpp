// The names of picture files: what IMPORT reads from them and what EXPORT
// writes, and that no name EXPORT writes reads as asking for anything.
#include "modes/picture_names.h"

#include <gtest/gtest.h>

#include <string>

#include "shapes/shape_file.h"

namespace quorvel {
namespace {

TEST(PictureNames, WhatANameSays) {
  using F = std::optional<uint8_t>;
  struct Row {
    std::string file_name;
    bool read;
    size_t number = 0;
    std::string name = {};
    F format = std::nullopt;
    unsigned level = 0;
    bool dds = false;
  };
  const Row rows[] = {
      {"000-chr0.png", true, 0, "chr0"},
      {"017-x.PNG", true, 17, "x"},
      {"1234-tyre.png", true, 1234, "tyre"},
      {"5.png", true, 5, ""},
      {"007abc.png", true, 7, "abc"},  // the "-" is EXPORT's, not needed
      {"000--a.png", true, 0, "-a"},
      {"000-a.b.png", true, 0, "a.b"},
      {"999999999999999999999-x.png", true, 1'000'000'000'000, "x"},
      // Formats, any case, the last ending only.
      {"001-tex0.8888.png", true, 1, "tex0", shapes::kBgra8888},
      {"001-tex0.888.png", true, 1, "tex0", shapes::kBgr888},
      {"001-tex0.565.png", true, 1, "tex0", shapes::kRgb565},
      {"001-tex0.1555.png", true, 1, "tex0", shapes::kArgb1555},
      {"001-tex0.4444.png", true, 1, "tex0", shapes::kArgb4444},
      {"001-tex0.DXT1.png", true, 1, "tex0", shapes::kDxt1},
      {"001-tex0.dXt3.png", true, 1, "tex0", shapes::kDxt3},
      {"001-tex0.dxt5.png", true, 1, "tex0", shapes::kDxt5},
      {"001-tex0.Indexed.png", true, 1, "tex0", shapes::kIndexed},
      {"001-.565.png", true, 1, "", shapes::kRgb565},
      {"001-a.565.dxt1.png", true, 1, "a.565", shapes::kDxt1},
      {"001-a.dxt2.png", true, 1, "a.dxt2"},
      {"001-a.5650.png", true, 1, "a.5650"},
      {"001-a565.png", true, 1, "a565"},
      // Levels: one or two digits, no leading zero; a format or a level.
      {"002-tyre.mip1.png", true, 2, "tyre", std::nullopt, 1},
      {"002-tyre.MIP12.png", true, 2, "tyre", std::nullopt, 12},
      {"002-tyre.dxt1.mip3.png", true, 2, "tyre.dxt1", std::nullopt, 3},
      {"002-tyre.mip0.png", true, 2, "tyre.mip0"},
      {"002-tyre.mip01.png", true, 2, "tyre.mip01"},
      {"002-tyre.mip123.png", true, 2, "tyre.mip123"},
      {"002-tyre.mip.png", true, 2, "tyre.mip"},
      {"002-tyre.mipx.png", true, 2, "tyre.mipx"},
      // DDS: the levels are inside, and nothing is asked by the name.
      {"003-tyre.dds", true, 3, "tyre", std::nullopt, 0, true},
      {"003-tyre.DDS", true, 3, "tyre", std::nullopt, 0, true},
      {"003-tyre.dxt1.dds", true, 3, "tyre.dxt1", std::nullopt, 0, true},
      {"003-tyre.mip1.dds", true, 3, "tyre.mip1", std::nullopt, 0, true},
      // Not ours.
      {"", false},
      {"chr0.png", false},
      {"-000-chr0.png", false},
      {"000-chr0.tga", false},
      {"000-chr0.png.bak", false},
      {"000-chr0png", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file_name);
    const std::optional<PictureName> parsed = ParsePictureName(row.file_name);
    ASSERT_EQ(parsed.has_value(), row.read);
    if (!parsed) continue;
    EXPECT_EQ(parsed->number, row.number);
    EXPECT_EQ(parsed->name, row.name);
    EXPECT_EQ(parsed->format, row.format);
    EXPECT_EQ(parsed->level, row.level);
    EXPECT_EQ(parsed->is_dds, row.dds);
  }
}

TEST(PictureNames, WhatExportWrites) {
  struct Row {
    size_t index;
    std::string entry_name;
    unsigned level;
    bool dds;
    std::string file_name;
  };
  const Row rows[] = {
      {0, "chr0", 0, false, "000-chr0.png"},
      {7, "a b/", 0, false, "007-a_b_.png"},
      {1234, std::string("x\0\xFF" "y", 4), 0, false, "1234-x__y.png"},
      {0, "", 0, false, "000-.png"},
      {2, "tyre", 1, false, "002-tyre.mip1.png"},
      {2, "tyre", 12, false, "002-tyre.mip12.png"},
      {3, "tyre", 0, true, "003-tyre.dds"},
      // Names that would ask for something have their last "." written "_".
      {4, ".565", 0, false, "004-_565.png"},
      {4, ".888", 2, false, "004-_888.mip2.png"},
      {4, "x.DXT1", 0, false, "004-x_DXT1.png"},
      {4, "a.mip3", 0, false, "004-a_mip3.png"},
      {4, "a.565.888", 0, false, "004-a.565_888.png"},
      {4, ".mip0", 0, false, "004-.mip0.png"},
      {4, ".565", 0, true, "004-_565.dds"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PictureFileName(row.index, row.entry_name, row.level, row.dds), row.file_name) << row.file_name;
  }
}

// Every name EXPORT writes reads back as the picture it was written for,
// whatever the entry's name: built from the bytes that make endings.
TEST(PictureNames, ExportNamesReadBackAsWritten) {
  const std::string pieces[] = {"", ".", "..", "565", ".565", "DXT5", ".dxt5", "mip1", ".mip1", ".mip01",
                                "indexed", "a", "-", "\x01", ".png", ".dds"};
  for (const std::string& a : pieces) {
    for (const std::string& b : pieces) {
      const std::string entry_name = a + b;
      for (unsigned level : {0u, 1u, 15u}) {
        for (bool dds : {false, true}) {
          if (dds && level > 0) continue;
          const std::string file_name = PictureFileName(31, entry_name, level, dds);
          SCOPED_TRACE(file_name);
          const std::optional<PictureName> parsed = ParsePictureName(file_name);
          ASSERT_TRUE(parsed.has_value());
          EXPECT_EQ(parsed->number, 31u);
          EXPECT_FALSE(parsed->format.has_value());
          EXPECT_EQ(parsed->level, level);
          EXPECT_EQ(parsed->is_dds, dds);
          EXPECT_EQ(PictureFileStem(31, entry_name), "031-" + parsed->name);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
