// EXPORT run in-process: every picture read back and compared pixel for
// pixel, the folders of archives, skipped records and damaged files.
#include "modes/export.h"

#include <gtest/gtest.h>

#include <filesystem>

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
  int Export(const std::vector<std::string>& names) {
    output_.clear();
    message_.clear();
    std::string* const previous = console::CaptureOutput(&output_);
    int status = 0;
    try {
      ExportFiles(names);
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
