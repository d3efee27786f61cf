// EXPORT run in-process: every picture read back and compared pixel for
// pixel, the folders of archives, skipped records and damaged files.
#include "modes/export.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "shapes/images/dds.h"
#include "shapes/pixels.h"
#include "support/console.h"
#include "support/stop.h"
#include "tests/helpers/archive_builder.h"
#include "tests/helpers/png_reader.h"
#include "tests/helpers/shape_builder.h"
#include "tests/helpers/temp_folder.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class ExportTest : public test::InTempFolderTest {
 protected:
  // The stop's status (0 when none); the output lands in `output_`.
  int Export(const std::vector<std::string>& names, const ExportOptions& options = {}) {
    output_.clear();
    message_.clear();
    std::string* const previous = console::CaptureOutput(&output_);
    int status = 0;
    try {
      ExportFiles(names, options);
    } catch (const ProgramStop& stop) {
      status = stop.status();
      message_ = stop.message();
    }
    console::CaptureOutput(previous);
    return status;
  }

  // Every file below the temporary folder, relative, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(folder_.path())) {
      if (item.is_regular_file()) files.push_back(fs::relative(item.path(), folder_.path()).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  void ExpectPictures(const std::string& folder, const std::vector<test::ExpectedPicture>& pictures) {
    for (const test::ExpectedPicture& expected : pictures) {
      SCOPED_TRACE(folder + "/" + expected.file);
      const test::DecodedPng png = test::ReadPng(folder_.Get(folder + "/" + expected.file));
      ASSERT_TRUE(png.ok);
      EXPECT_EQ(png.width, expected.width);
      EXPECT_EQ(png.height, expected.height);
      EXPECT_EQ(png.channels, expected.channels);
      ASSERT_EQ(png.rgba.size(), expected.pixels.size() * 4);
      for (size_t i = 0; i < expected.pixels.size(); ++i) {
        const test::Rgba got = {png.rgba[i * 4], png.rgba[i * 4 + 1], png.rgba[i * 4 + 2], png.rgba[i * 4 + 3]};
        test::Rgba want = expected.pixels[i];
        if (expected.channels == 3) want[3] = 255;
        EXPECT_EQ(got, want) << "pixel " << i;
      }
    }
  }

  std::string output_;
  std::string message_;  // of the stop
};

TEST_F(ExportTest, EveryCodeComesBackPixelForPixel) {
  const test::ShapeFixture fixture = test::EveryCodeFixture();
  folder_.Put("car.fsh", fixture.bytes);
  folder_.Put("car.qfs", test::LiteralStream(fixture.bytes));  // the whole file as one stream
  fs::create_directory(folder_.path() / "car");
  folder_.Put("car/keep.txt", "not ours");
  folder_.Put("car/" + fixture.pictures[0].file, "an old picture");
  ASSERT_EQ(Export({"car.fsh"}), 0) << output_;
  ExpectPictures("car", fixture.pictures);
  EXPECT_EQ(folder_.Get("car/keep.txt"), "not ours");
  for (const std::string& skipped : fixture.skipped) {
    EXPECT_NE(output_.find("Skipping car/" + skipped + ": format 0x79"), std::string::npos) << output_;
    EXPECT_FALSE(fs::exists(folder_.path() / "car" / (skipped + ".png")));
  }
  EXPECT_NE(output_.find("Exporting car/" + fixture.pictures[0].file), std::string::npos);
  EXPECT_NE(output_.find("Exported " + std::to_string(fixture.pictures.size()) + " pictures, skipped 1"),
            std::string::npos)
      << output_;

  // The stream gives the same files, into the same folder.
  const std::string first = folder_.Get("car/" + fixture.pictures[0].file);
  fs::remove_all(folder_.path() / "car");
  ASSERT_EQ(Export({"car.qfs"}), 0) << output_;
  ExpectPictures("car", fixture.pictures);
  EXPECT_EQ(folder_.Get("car/" + fixture.pictures[0].file), first);
}

// Records with mipmaps, their data counting bytes: DXT1 and DXT5 chains, a
// chain that runs to 1x1 and past it (its header asks for more), 8888, and
// 565 in the layout that pads each level to 16 bytes.
struct LevelRecord {
  std::string name;
  uint8_t code;
  uint16_t width, height;
  uint8_t mipmaps;
  std::vector<size_t> level_bytes;  // where each level lies, one after the other
  std::vector<size_t> level_at;
};

const LevelRecord kLevelRecords[] = {
    {"dxt1", 0x60, 8, 8, 3, {32, 8, 8, 8}, {0, 32, 40, 48}},
    {"dxt5", 0x62, 4, 4, 4, {16, 16, 16}, {0, 16, 32}},  // 4x4, 2x2, 1x1; 1x1 twice more stored
    {"8888", 0x7D, 4, 2, 1, {32, 8}, {0, 32}},
    {"565p", 0x78, 3, 3, 1, {18, 2}, {0, 32}},
};

// Byte i of a record's data is i * 13 + its code.
uint8_t DataByte(const LevelRecord& r, size_t i) { return static_cast<uint8_t>(i * 13 + r.code); }

std::string LevelShapes() {
  std::vector<test::ShapeEntry> entries;
  for (const LevelRecord& r : kLevelRecords) {
    test::ShapeRecord record;
    record.code = r.code;
    record.width = r.width;
    record.height = r.height;
    record.mipmaps = r.mipmaps;
    const size_t size = r.code == 0x78 ? 48 : r.code == 0x62 ? 80 : r.level_at.back() + r.level_bytes.back();
    for (size_t i = 0; i < size; ++i) record.data += static_cast<char>(DataByte(r, i));
    entries.push_back({r.name, {record}});
  }
  return test::ShapeFileBytes(entries);
}

std::vector<uint8_t> Level(const LevelRecord& r, size_t level) {
  std::vector<uint8_t> data;
  for (size_t i = 0; i < r.level_bytes[level]; ++i) data.push_back(DataByte(r, r.level_at[level] + i));
  return data;
}

// --dds: DXT blocks byte for byte with every level the size allows; other
// formats as 32-bit pixels, each level as the picture decodes; no PNG.
TEST_F(ExportTest, DdsKeepsTheBlocksAndEveryLevel) {
  folder_.Put("m.fsh", LevelShapes());
  ASSERT_EQ(Export({"m.fsh"}, {.dds = true}), 0) << output_;
  EXPECT_EQ(Files(), (std::vector<std::string>{"m.fsh", "m/000-dxt1.dds", "m/001-dxt5.dds", "m/002-8888.dds",
                                               "m/003-565p.dds"}));
  for (size_t e = 0; e < std::size(kLevelRecords); ++e) {
    const LevelRecord& r = kLevelRecords[e];
    SCOPED_TRACE(r.name);
    const std::string file = folder_.Get("m/" + std::string("00") + std::to_string(e) + "-" + r.name + ".dds");
    std::string reason;
    const std::optional<shapes::DdsImage> dds =
        shapes::ReadDds(std::vector<uint8_t>(file.begin(), file.end()), &reason);
    ASSERT_TRUE(dds) << reason;
    EXPECT_EQ(dds->width, r.width);
    EXPECT_EQ(dds->height, r.height);
    ASSERT_EQ(dds->levels.size(), r.level_bytes.size());
    for (size_t level = 0; level < r.level_bytes.size(); ++level) {
      const std::vector<uint8_t> stored = Level(r, level);
      if (r.code == 0x60 || r.code == 0x62) {
        EXPECT_EQ(dds->kind, r.code == 0x60 ? shapes::DdsKind::kDxt1 : shapes::DdsKind::kDxt5);
        EXPECT_EQ(dds->levels[level], stored) << level;
      } else {
        EXPECT_EQ(dds->kind, shapes::DdsKind::kRgba8);
        const uint32_t w = std::max(1, r.width >> level), h = std::max(1, r.height >> level);
        EXPECT_EQ(dds->levels[level], shapes::DecodePixels(r.code, w, h, stored).rgba) << level;
      }
    }
  }
}

// --mipmaps: each level beside the full-size picture as NNN-NAME.mipK.png,
// decoded from where the level lies in its record's layout.
TEST_F(ExportTest, MipmapsWriteEveryLevelAsItsOwnPicture) {
  folder_.Put("m.fsh", LevelShapes());
  ASSERT_EQ(Export({"m.fsh"}, {.mipmaps = true}), 0) << output_;
  std::vector<std::string> expected = {"m.fsh"};
  for (size_t e = 0; e < std::size(kLevelRecords); ++e) {
    const LevelRecord& r = kLevelRecords[e];
    for (size_t level = 0; level < r.level_bytes.size(); ++level) {
      const std::string name = "m/00" + std::to_string(e) + "-" + r.name +
                               (level > 0 ? ".mip" + std::to_string(level) : "") + ".png";
      expected.push_back(name);
      SCOPED_TRACE(name);
      const test::DecodedPng png = test::ReadPng(folder_.Get(name));
      ASSERT_TRUE(png.ok);
      const uint32_t w = std::max(1, r.width >> level), h = std::max(1, r.height >> level);
      shapes::Picture want = shapes::DecodePixels(r.code, w, h, Level(r, level));
      if (!want.has_alpha) {
        for (size_t i = 3; i < want.rgba.size(); i += 4) want.rgba[i] = 255;
      }
      EXPECT_EQ(png.width, static_cast<int>(w));
      EXPECT_EQ(png.height, static_cast<int>(h));
      EXPECT_EQ(png.rgba, want.rgba);
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Files(), expected);
  EXPECT_NE(output_.find("Exporting m/000-dxt1.mip3.png"), std::string::npos) << output_;
  EXPECT_NE(output_.find("Exported 4 pictures"), std::string::npos) << output_;
}

TEST_F(ExportTest, IndexedWithoutPaletteIsSkippedAndTheRunGoesOn) {
  folder_.Put("p.fsh", test::ShapeFileBytes({{"lone", {test::ImageRecord(0x7B, 1, 1, {{0}})}},
                                            {"rgb0", {test::ImageRecord(0x7F, 1, 1, {{9, 8, 7, 0}})}}}));
  ASSERT_EQ(Export({"p.fsh"}), 0);
  EXPECT_NE(output_.find("Skipping p/000-lone: format 0x7B"), std::string::npos) << output_;
  EXPECT_EQ(Files(), (std::vector<std::string>{"p.fsh", "p/001-rgb0.png"}));
}

// A picture too large to be made is listed but skipped; entries that share
// one record (made once) each get its picture.
TEST_F(ExportTest, TooLargeIsSkippedAndSharedRecordsComeOutForEveryEntry) {
  test::ShapeRecord shared = test::ImageRecord(0x7F, 1, 2, {{9, 8, 7, 0}, {1, 2, 3, 0}});
  shared.compress = true;
  std::string bytes = test::ShapeFileBytes({{"big0", {test::ImageRecord(0x7F, 16385, 1, test::ColourTable(16385, 5))}},
                                           {"sh00", {shared}},
                                           {"sh01", {test::ImageRecord(0x7F, 1, 1, {{0, 0, 0, 0}})}},
                                           {"sh02", {test::ImageRecord(0x7F, 1, 1, {{0, 0, 0, 0}})}}});
  for (const size_t entry : {2, 3}) bytes.replace(16 + 8 * entry + 4, 4, bytes.substr(16 + 8 + 4, 4));
  folder_.Put("p.fsh", bytes);
  ASSERT_EQ(Export({"p.fsh"}), 0);
  EXPECT_NE(output_.find("Skipping p/000-big0: too large"), std::string::npos) << output_;
  EXPECT_NE(output_.find("Exported 3 pictures, skipped 1"), std::string::npos) << output_;
  EXPECT_EQ(Files(), (std::vector<std::string>{"p.fsh", "p/001-sh00.png", "p/002-sh01.png", "p/003-sh02.png"}));
  for (const char* file : {"001-sh00.png", "002-sh01.png", "003-sh02.png"}) {
    ExpectPictures("p", {{file, 1, 2, 3, {{9, 8, 7, 255}, {1, 2, 3, 255}}}});
  }
}

// Shape entries of an archive, plain and compressed, get a folder each as
// stored (folder parts made), names equal ignoring case numbered in
// directory order; an unsafe name is refused and the others still come out.
TEST_F(ExportTest, ArchiveEntriesGetFoldersOfTheirStoredNames) {
  const std::string shape = test::TwoPictureShapeFile(1);
  folder_.Put("car.viv", test::BigfArchive({{"a.fsh", shape},
                                            {"readme.txt", "text"},
                                            {"A.FSH", test::LiteralStream(test::TwoPictureShapeFile(2))},
                                            {"sub\\b.fsh", shape},
                                            {"../evil.fsh", shape},
                                            {"a.fsh", shape}}));
  EXPECT_EQ(Export({"car.viv"}), kExitRefusedName);
  EXPECT_NE(output_.find("QUORVEL ERROR: Unsafe Entry Name ../evil.fsh"), std::string::npos) << output_;
  const std::vector<std::string> pictures = {"000-one0.png", "001-two0.png"};
  std::vector<std::string> expected = {"car.viv"};
  for (const std::string folder : {"car/A.FSH~2", "car/a.fsh", "car/a.fsh~3", "car/sub/b.fsh"}) {
    for (const std::string& p : pictures) expected.push_back(folder + "/" + p);
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> files = Files();
  for (std::string& f : files) std::replace(f.begin(), f.end(), '\\', '/');
  EXPECT_EQ(files, expected);
  EXPECT_NE(folder_.Get("car/A.FSH~2/000-one0.png"), folder_.Get("car/a.fsh/000-one0.png"));
}

// A good file cut to every shorter length: the files before it stay
// exported, and nothing is written for it.
TEST_F(ExportTest, DamagedShapeFileStopsTheRunWithNothingWrittenForIt) {
  const std::string bytes = test::EveryCodeFixture().bytes;
  for (size_t length = 4; length < bytes.size(); ++length) {
    folder_.Put("cut.fsh", bytes.substr(0, length));
    ASSERT_EQ(Export({"cut.fsh"}), kExitDamagedArchive) << length;
    EXPECT_EQ(message_, "QUORVEL ERROR: Damaged Shape File cut.fsh") << length;
    EXPECT_FALSE(fs::exists(folder_.path() / "cut")) << length;
  }
  folder_.Put("good.fsh", test::TwoPictureShapeFile(3));
  EXPECT_EQ(Export({"good.fsh", "cut.fsh"}), kExitDamagedArchive);
  EXPECT_TRUE(fs::exists(folder_.path() / "good" / "001-two0.png"));
  EXPECT_FALSE(fs::exists(folder_.path() / "cut"));
  // Inside an archive, the damaged entry is named with it.
  folder_.Put("d.viv", test::BigfArchive({{"x.fsh", bytes.substr(0, 40)}}));
  EXPECT_EQ(Export({"d.viv"}), kExitDamagedArchive);
  EXPECT_EQ(message_, "QUORVEL ERROR: Damaged Shape File d.viv/x.fsh");
  EXPECT_FALSE(fs::exists(folder_.path() / "d"));
}

TEST_F(ExportTest, AFileThatIsNeitherIsNotSupported) {
  folder_.Put("a.txt", "SHAPE but not a shape file");
  EXPECT_EQ(Export({"a.txt"}), kExitUnsupportedTarget);
  EXPECT_EQ(message_, "QUORVEL ERROR: Not A Supported EA Target File");
}

}  // namespace
}  // namespace quorvel
