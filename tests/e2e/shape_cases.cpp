// Shape files end to end: LIST of shape files and of archives that hold
// them, EXPORT read back pixel for pixel, PREVIEW's page, and damaged shape
// files, on the build under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/helpers/archive_builder.h"
#include "tests/helpers/png_reader.h"
#include "tests/helpers/shape_builder.h"

namespace {

using e2e::Case;
using e2e::Unchanged;
using quorvel::test::BigfArchive;
using quorvel::test::LiteralStream;
using quorvel::test::TwoPictureShapeFile;

// The result is 92 bytes, a size the archive listing below relies on: a.fsh starts at 47 and
// note.txt at 47 + 92 = 139. A change to the helper's layout, or to either entry name, moves those
// printed numbers.
const std::string kShape = TwoPictureShapeFile(7);
// Shared by the plain and the compressed file in the LIST case, since compression may change the
// heading line but not the rows under it.
const std::string kShapeListing =
    "  0  one0  8888  2x2  mipmaps 0\n"
    "  1  two0  8888  3x1  mipmaps 0\n";

// One table drives the cases whose result can be stated as arguments, files before, exit status
// and exact output. Statuses in use: 0 for success, 2 for a file of no supported kind, 4 for a
// damaged shape file, 9 for a refused name or overwrite. A 9 does not mean that nothing was
// written: the two unsafe-name rows still export the pictures of ok.fsh.
TEST(Shapes, Cases) {
  const std::string archive = BigfArchive({{"a.fsh", kShape}, {"note.txt", "text"}});
  // Dropping a single byte leaves 91 of 92, so the header and directory stay intact and only the
  // end of the last picture is missing. This is the smallest damage by truncation that has to be
  // noticed.
  const std::string cut = kShape.substr(0, kShape.size() - 1);
  const std::vector<Case> cases = {
      Unchanged("LIST of a plain and a compressed shape file", {"LIST", "car.fsh", "car.qfs"},
                {{"car.fsh", kShape}, {"car.qfs", LiteralStream(kShape)}}, 0,
                "car.fsh: SHPI GIMX, entries 2\n" + kShapeListing + "car.qfs: compressed SHPI GIMX, entries 2\n" +
                    kShapeListing),
      Unchanged("LIST of an archive adds the shape count of its shape entries", {"LIST", "car.viv"},
                {{"car.viv", archive}}, 0,
                "car.viv: BIGF, entries 2\n"
                "   47  92  -  a.fsh  shapes 2\n"
                "  139   4  -  note.txt\n"),
      Unchanged("LIST of a damaged shape file", {"LIST", "cut.fsh"}, {{"cut.fsh", cut}}, 4,
                "QUORVEL ERROR: Damaged Shape File cut.fsh\n"),
      Unchanged("EXPORT of a damaged shape file writes nothing for it", {"export", "cut.fsh"}, {{"cut.fsh", cut}},
                4, "QUORVEL ERROR: Damaged Shape File cut.fsh\n"),
      Unchanged("PREVIEW of a damaged shape file writes no page", {"PREVIEW", "cut.fsh"}, {{"cut.fsh", cut}}, 4,
                "QUORVEL ERROR: Damaged Shape File cut.fsh\n"),
      Unchanged("EXPORT of a file that is neither", {"EXPORT", "a.txt"}, {{"a.txt", "text"}}, 2,
                "QUORVEL ERROR: Not A Supported EA Target File\n"),
      {.title = "EXPORT of an archive: a folder per shape entry, named as stored; the files before a "
                "damaged one stay exported",
       .arguments = {"EXPORT", "car.viv", "cut.fsh"},
       .before = {{"car.viv", archive}, {"cut.fsh", cut}},
       .status = 4,
       .after = {{"car.viv", archive}, {"cut.fsh", cut}},
       .output = "Exporting car/a.fsh/000-one0.png\n"
                 "Exporting car/a.fsh/001-two0.png\n"
                 "QUORVEL ERROR: Damaged Shape File cut.fsh\n"},
      // The page would take the place of a file named to the run: refused
      // before any page is written, whatever case or other name leads there.
      Unchanged("PREVIEW of an archive named like its page", {"PREVIEW", "a.html"}, {{"a.html", archive}}, 9,
                "QUORVEL ERROR: Page Would Overwrite Input a.html\n"),
      Unchanged("PREVIEW of a shape file named like its page in another case", {"PREVIEW", "car.HTML"},
                {{"car.HTML", kShape}}, 9, "QUORVEL ERROR: Page Would Overwrite Input car.html\n"),
      Unchanged("PREVIEW of a file whose page is another file named", {"PREVIEW", "b.fsh", "b.html"},
                {{"b.fsh", kShape}, {"b.html", kShape}}, 9, "QUORVEL ERROR: Page Would Overwrite Input b.html\n"),
      Unchanged("EXPORT of a file whose picture would be another file named", {"EXPORT", "car.fsh", "car/000-one0.png"},
                {{"car.fsh", kShape}, {"car/000-one0.png", kShape}}, 9,
                "QUORVEL ERROR: Picture Would Overwrite Input car/000-one0.png\n"),
      {.title = "EXPORT of a stored name too long for a folder: refused as unsafe, the others come out",
       .arguments = {"EXPORT", "long.viv"},
       .before = {{"long.viv", BigfArchive({{std::string(256, 'n') + ".fsh", kShape}, {"ok.fsh", kShape}})}},
       .status = 9,
       .output = "QUORVEL ERROR: Unsafe Entry Name " + std::string(256, 'n') + ".fsh\n"
                 "Exporting long/ok.fsh/000-one0.png\n"
                 "Exporting long/ok.fsh/001-two0.png\n"
                 "Exported 2 pictures\n"},
      {.title = "EXPORT takes a list file; an unsafe stored name is refused, the others come out",
       .arguments = {"Export", "@names.txt"},
       .before = {{"names.txt", "bad.viv\r\n"}, {"bad.viv", BigfArchive({{"../up.fsh", kShape}, {"ok.fsh", kShape}})}},
       .status = 9,
       .output = "QUORVEL ERROR: Unsafe Entry Name ../up.fsh\n"
                 "Exporting bad/ok.fsh/000-one0.png\n"
                 "Exporting bad/ok.fsh/001-two0.png\n"
                 "Exported 2 pictures\n"},
  };
  for (const Case& c : cases) e2e::RunCase(c);
}

// Compares one exported PNG with the picture the fixture expects, size and channel count first,
// then each pixel. The ASSERT lines return from this helper alone, so after a bad file the calling
// test still goes on to the next picture.
void ExpectPicture(const e2e::Scratch& scratch, const std::string& folder,
                   const quorvel::test::ExpectedPicture& expected) {
  // Many pictures go through this helper, so each failure has to carry the path of the file it
  // came from.
  SCOPED_TRACE(folder + "/" + expected.file);
  const quorvel::test::DecodedPng png = quorvel::test::ReadPng(scratch.Read(folder + "/" + expected.file));
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, expected.width);
  EXPECT_EQ(png.height, expected.height);
  EXPECT_EQ(png.channels, expected.channels);
  // Must stay an ASSERT: the loop below indexes png.rgba by the expected pixel count and would
  // read past its end if the decoded picture were smaller.
  ASSERT_EQ(png.rgba.size(), expected.pixels.size() * 4);
  for (size_t i = 0; i < expected.pixels.size(); ++i) {
    quorvel::test::Rgba want = expected.pixels[i];
    // A three-channel PNG stores no alpha and is read back as opaque, so the expected alpha is
    // replaced: {9, 9, 9, 0} is compared as {9, 9, 9, 255}.
    if (expected.channels == 3) want[3] = 255;
    const quorvel::test::Rgba got = {png.rgba[i * 4], png.rgba[i * 4 + 1], png.rgba[i * 4 + 2], png.rgba[i * 4 + 3]};
    EXPECT_EQ(got, want) << "pixel " << i;
  }
}

// Every code, from a plain file and from the whole file as one stream
// inside a compressed archive, read back with an independent PNG reader.
TEST(Shapes, ExportedPicturesComeBackPixelForPixel) {
  const quorvel::test::ShapeFixture fixture = quorvel::test::EveryCodeFixture();
  e2e::Scratch scratch;
  scratch.Write("every.fsh", fixture.bytes);
  // Two stored names that differ only in case, one entry compressed and one plain, inside an
  // archive that is itself compressed. The backslash becomes a folder level on export, and the
  // second entry, whose folder name is already taken, keeps its own spelling and gains "~2".
  scratch.Write("cars.viv", LiteralStream(BigfArchive({{"sub\\every.qfs", LiteralStream(fixture.bytes)},
                                                        {"SUB\\EVERY.QFS", fixture.bytes}})));
  const e2e::RunResult run = scratch.Run({"EXPORT", "every.fsh", "cars.viv"});
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  // A picture in a format that cannot be exported is reported and passed over; the status checked
  // above is still 0.
  EXPECT_NE(run.output.find("Skipping every/" + fixture.skipped[0] + ": format 0x79\n"), std::string::npos)
      << run.output;
  // The fixture is exported three times, once from every.fsh and once from each of the two archive
  // entries, hence three times the pictures and three skips.
  const size_t count = fixture.pictures.size();
  EXPECT_NE(run.output.find("Exported " + std::to_string(3 * count) + " pictures, skipped 3\n"), std::string::npos)
      << run.output;
  for (const auto& picture : fixture.pictures) {
    ExpectPicture(scratch, "every", picture);
    ExpectPicture(scratch, "cars/sub/every.qfs", picture);
    // Folders are found regardless of case: "SUB" is the "sub" made before.
    ExpectPicture(scratch, "cars/sub/EVERY.QFS~2", picture);
  }
}

// Pictures are compressed on every thread; files and messages are those of
// one thread.
TEST(Shapes, ExportIsTheSameAtAnyThreadCount) {
  const std::string every = quorvel::test::EveryCodeFixture().bytes;
  std::vector<std::string> outputs;
  std::vector<std::vector<std::string>> contents;
  for (const char* threads : {"QUORVEL_THREADS=1", "QUORVEL_THREADS=6"}) {
    // A new folder for each thread count, so the second run cannot meet, or be credited with,
    // files left by the first.
    e2e::Scratch scratch;
    scratch.Write("every.fsh", every);
    scratch.Write("two.qfs", LiteralStream(TwoPictureShapeFile(3)));
    const e2e::RunResult run = scratch.Run({"EXPORT", "every.fsh", "two.qfs"}, false, {threads});
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    outputs.push_back(run.output);
    contents.emplace_back();
    // Name and bytes are joined into one string, so a renamed file shows up as a difference just
    // as changed contents do.
    for (const std::string& file : scratch.Files()) contents.back().push_back(file + "\n" + scratch.Read(file));
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(contents[0], contents[1]);
  // Two inputs, 15 pictures from every.fsh and 2 from two.qfs make 19 files. Without this check
  // two runs that both wrote nothing would pass as equal. The 15 has to follow the fixture when
  // its pictures change.
  EXPECT_EQ(contents[0].size(), 2u + 15 + 2);
}

// A DXT1 picture of two mipmap levels and an 8888 one of one, their data
// counting bytes.
const std::string kLevelData = [] {
  std::string data;
  // The values run from 1 to 47 * 5 + 1 = 236, so no byte value repeats and a moved, lost or
  // doubled block cannot go unseen.
  for (int i = 0; i < 48; ++i) data += static_cast<char>(i * 5 + 1);
  return data;
}();

std::string LevelShapes() {
  quorvel::test::ShapeRecord dxt;
  dxt.code = 0x60;
  dxt.width = dxt.height = 8;
  // Counts the levels below the full size. DXT1 takes 8 bytes for each 4x4 block: 8x8 needs four
  // blocks, 4x4 one, and 2x2 still a whole one, which gives the 48 bytes of kLevelData.
  dxt.mipmaps = 2;
  dxt.data = kLevelData;  // 32 + 8 + 8 bytes
  quorvel::test::ShapeRecord rgba = quorvel::test::ImageRecord(0x7D, 2, 2, quorvel::test::ColourTable(5, 4));
  rgba.mipmaps = 1;
  // The 1x1 level is one pixel of 4 bytes, here a copy of the first one, after the 16 bytes of the
  // 2x2 picture.
  rgba.data += rgba.data.substr(0, 4);
  return quorvel::test::ShapeFileBytes({{"dxt1", {dxt}}, {"rgba", {rgba}}});
}

// --mipmaps writes each level as its own PNG; --dds one file per picture
// with the DXT blocks byte for byte behind the 128 bytes of magic and
// header, in a plain file and in an archive's entry, the options in any
// order and case.
TEST(Shapes, ExportWritesLevelsAndDds) {
  const std::string shapes = LevelShapes();
  const std::string archive = BigfArchive({{"m.fsh", shapes}});
  // The paths in written stand in the order the run reports them, because the expected output is
  // built from them line by line.
  struct Row {
    std::vector<std::string> arguments;
    std::vector<std::string> written;
  };
  // The last row gives both options: --dds then decides the form, and no separate PNG appears for
  // a level.
  const Row rows[] = {
      {{"--MIPMAPS", "EXPORT", "m.fsh"},
       {"m/000-dxt1.png", "m/000-dxt1.mip1.png", "m/000-dxt1.mip2.png", "m/001-rgba.png", "m/001-rgba.mip1.png"}},
      {{"--dds", "export", "m.fsh"}, {"m/000-dxt1.dds", "m/001-rgba.dds"}},
      {{"--Mipmaps", "--dds", "EXPORT", "car.viv"}, {"car/m.fsh/000-dxt1.dds", "car/m.fsh/001-rgba.dds"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    e2e::Scratch scratch;
    scratch.Write("m.fsh", shapes);
    scratch.Write("car.viv", archive);
    const e2e::RunResult run = scratch.Run(row.arguments);
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    std::string output;
    // Each file gets its own line, but the closing total counts pictures: the first row writes
    // five files and still ends with 2.
    for (const std::string& file : row.written) output += "Exporting " + file + "\n";
    EXPECT_EQ(run.output, output + "Exported 2 pictures\n");
    std::vector<std::string> files = {"car.viv", "m.fsh"};
    files.insert(files.end(), row.written.begin(), row.written.end());
    // Report order is not name order: "m/000-dxt1.png" is reported before "m/000-dxt1.mip1.png"
    // but sorts after it. Comparing the whole list also catches files that should not have been
    // written.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(scratch.Files(), files);
    EXPECT_EQ(scratch.Read("m.fsh"), shapes);
    EXPECT_EQ(scratch.Read("car.viv"), archive);
    for (const std::string& file : row.written) {
      if (file.ends_with(".png")) {
        const quorvel::test::DecodedPng png = quorvel::test::ReadPng(scratch.Read(file));
        ASSERT_TRUE(png.ok) << file;
        const int side = file.find("dxt1") != std::string::npos ? 8 : 2;
        // The level is the one digit just before ".png", so "m/000-dxt1.mip2.png" gives 2 and a
        // width of 8 >> 2 = 2. A level of two digits would be misread.
        const int level = file.find(".mip") != std::string::npos ? file[file.size() - 5] - '0' : 0;
        EXPECT_EQ(png.width, side >> level) << file;
      } else if (file.find("dxt1") != std::string::npos) {
        const std::string dds = scratch.Read(file);
        ASSERT_EQ(dds.size(), 128 + kLevelData.size()) << file;
        EXPECT_EQ(dds.substr(0, 4), "DDS ");
        EXPECT_EQ(dds.substr(84, 4), "DXT1");
        // Low byte of the little-endian count in the DDS header. DDS includes the full size in it
        // while the shape record does not, so 2 there becomes 3 here.
        EXPECT_EQ(dds[28], 3);  // the mipmap count: the full size and two levels
        EXPECT_EQ(dds.substr(128), kLevelData);
      } else {
        // Header, then 2x2 pixels of 4 bytes, then the single pixel of the 1x1 level: 148 bytes.
        EXPECT_EQ(scratch.Read(file).size(), 128u + 16 + 4) << file;
      }
    }
  }
}

// An indexed picture is written as a palette PNG: 8-bit indices, the
// palette in PLTE, its alpha in tRNS when it has alpha; an editor that keeps
// the palette gives back a file that IMPORT finds unchanged.
TEST(Shapes, IndexedPicturesAreWrittenAsPalettePngs) {
  // The alphas 255, 128, 0, 255 are chosen so that the last colour is opaque and the one before it
  // is not, which lets the length of tRNS be tested.
  const std::vector<quorvel::test::Rgba> colours = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}, {9, 9, 9, 255}};
  struct Row {
    uint8_t palette_code;
    bool transparency;
  };
  // The same colours go in under both palette codes. Only 0x2A is expected to keep their alpha;
  // with 0x24 each pixel must come back opaque.
  for (const Row row : {Row{0x2A, true}, Row{0x24, false}}) {
    SCOPED_TRACE("palette code " + std::to_string(row.palette_code));
    const std::string shapes = quorvel::test::ShapeFileBytes(
        {{"!pal", {quorvel::test::ImageRecord(row.palette_code, 4, 1, colours)}},
         {"ind0", {quorvel::test::ImageRecord(0x7B, 3, 2, {{0}, {1}, {2}, {3}, {2}, {1}})}}});
    e2e::Scratch scratch;
    scratch.Write("p.fsh", shapes);
    const e2e::RunResult run = scratch.Run({"EXPORT", "p.fsh"});
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    // The number is the position in the shape file's directory, where "!pal" takes 0, so the
    // picture is 001.
    const std::string png = scratch.Read("p/001-ind0.png");
    // The fixed offsets below reach 61, and substr throws when its start lies past the end of the
    // string; a short file has to stop the test here.
    ASSERT_GT(png.size(), 60u);
    // The 8-byte signature, the 8 bytes of IHDR's length and type, and width and height put the
    // bit depth at 24 and the colour type at 25, where 3 means palette.
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 3);
    EXPECT_EQ(png.substr(37, 4), "PLTE");
    // The length 12 is given because the literal holds zero bytes that would otherwise end it. The
    // colour of the fully transparent entry must be kept too.
    EXPECT_EQ(png.substr(41, 12), std::string("\xFF\0\0\0\xFF\0\0\0\xFF\x09\x09\x09", 12));
    // Four colours fill 41 to 52 and the checksum 53 to 56, so the next chunk has its length at 57
    // and its type at 61. Another palette size would shift both.
    EXPECT_EQ(png.substr(61, 4), row.transparency ? "tRNS" : "IDAT");
    if (row.transparency) {
      EXPECT_EQ(png.substr(57, 4), std::string("\0\0\0\x03", 4));  // alpha up to the last below 255
    }
    const quorvel::test::DecodedPng read = quorvel::test::ReadPng(png);
    ASSERT_TRUE(read.ok);
    const uint8_t indices[] = {0, 1, 2, 3, 2, 1};
    for (size_t i = 0; i < 6; ++i) {
      quorvel::test::Rgba want = colours[indices[i]];
      if (!row.transparency) want[3] = 255;
      EXPECT_EQ((quorvel::test::Rgba{read.rgba[i * 4], read.rgba[i * 4 + 1], read.rgba[i * 4 + 2], read.rgba[i * 4 + 3]}),
                want)
          << i;
    }
    // Runs in the same folder, with the PNG from the EXPORT above still in place, so the round
    // trip goes through that very file.
    const e2e::RunResult back = scratch.Run({"IMPORT", "p.fsh"});
    EXPECT_EQ(back.status, 0) << back.output << back.errors;
    EXPECT_EQ(scratch.Read("p.fsh"), shapes);
  }
}

TEST(Shapes, PreviewWritesOnePageBesideTheFile) {
  const std::string archive = BigfArchive({{"a.fsh", kShape}, {"b.fsh", TwoPictureShapeFile(9)}});
  e2e::Scratch scratch;
  scratch.Write("car.viv", archive);
  const e2e::RunResult run = scratch.Run({"PREVIEW", "car.viv"});
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  // The page is the one new file, so its pictures have to be embedded in it, which the data URLs
  // counted below confirm.
  EXPECT_EQ(scratch.Files(), (std::vector<std::string>{"car.html", "car.viv"}));
  const std::string page = scratch.Read("car.html");
  size_t images = 0;
  for (size_t at = page.find("<img src=\"data:image/png;base64,"); at != std::string::npos;
       at = page.find("<img src=\"data:image/png;base64,", at + 1)) {
    ++images;
  }
  // Two entries of two pictures each.
  EXPECT_EQ(images, 4u);
  EXPECT_NE(page.find("car.viv: BIGF, entries 2"), std::string::npos);
}

}  // namespace
