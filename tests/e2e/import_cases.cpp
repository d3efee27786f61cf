// IMPORT end to end: the whole chain on an archive (EXPORT, one pixel edited
// in one PNG, IMPORT, LIST, VERIFY, EXPORT again), a shape file that comes
// back byte for byte, and the image errors that leave everything unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/helpers/archive_builder.h"
#include "tests/helpers/package_builder.h"
#include "tests/helpers/png_reader.h"
#include "tests/helpers/shape_builder.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

using quorvel::test::BigfArchive;
using quorvel::test::LiteralStream;
using quorvel::test::ShapeEntry;
using quorvel::test::ShapeRecord;

// Each colour table holds exactly width times height colours: 9 for 3 by 3, 4 for 4 by 1, 12 for 4
// by 3. The seed feeds three of the four images, so files from different seeds can be told apart,
// while the same seed gives the same bytes again, which lets a test call this a second time for
// its expected value.
std::string Shapes(uint32_t seed) {
  // The one record marked as compressed; it gives the chain a shape that has to be unpacked inside
  // a file that may itself be a stream.
  ShapeRecord compressed = quorvel::test::ImageRecord(0x7E, 3, 3, quorvel::test::ColourTable(9, seed));
  compressed.compress = true;
  const std::vector<ShapeEntry> entries = {
      {"!pal", {quorvel::test::ImageRecord(0x24, 4, 1, quorvel::test::ColourTable(4, seed + 1))}},
      {"tex0", {quorvel::test::ImageRecord(0x7D, 4, 3, quorvel::test::ColourTable(12, seed + 2))}},
      {"ind0", {quorvel::test::ImageRecord(0x7B, 2, 2, {{0}, {1}, {2}, {3}})}},
      {"zip0", {compressed}},
  };
  quorvel::test::ShapeLayout layout;
  // The padding depends on the number of entries, so it is computed from the list and stays right
  // when a shape is added.
  layout.after_directory = quorvel::test::BuyErtsPadding(entries.size());
  return quorvel::test::ShapeFileBytes(entries, layout);
}

// The PNG with one pixel's red channel set, written anew.
std::string EditedPng(const std::string& png, size_t pixel, uint8_t red) {
  // Goes through decoded pixels, four bytes each, so pixel 3 has its red at byte 12. The other
  // channels and pixels are left as they were decoded.
  quorvel::test::DecodedPng decoded = quorvel::test::ReadPng(png);
  EXPECT_TRUE(decoded.ok);
  decoded.rgba[pixel * 4] = red;
  std::string out;
  // The callback captures nothing, as the C interface takes a plain function pointer; the output
  // string travels through the context argument instead. Appending keeps the result whole even if
  // the data arrive in several pieces. The stride is width times 4, since the rows follow each
  // other without gaps.
  stbi_write_png_to_func(
      [](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), size); },
      &out, decoded.width, decoded.height, 4, decoded.rgba.data(), decoded.width * 4);
  return out;
}

TEST(ImportCases, TheWholeChainOnAnArchive) {
  e2e::Scratch scratch;
  // Three kinds of entry in one archive: a plain shape file, a file with no pictures, and a shape
  // file stored as a stream. The edit goes to the last, so the import has to unpack and pack
  // again.
  scratch.Write("car.viv", BigfArchive({{"car.fsh", Shapes(1)},
                                         {"readme.txt", "not a picture"},
                                         {"dash.fsh", LiteralStream(Shapes(2))}}));
  ASSERT_EQ(scratch.Run({"EXPORT", "car.viv"}).status, 0);
  // The names and bytes of the first export are held in memory, because the second export writes
  // to the same paths.
  std::vector<std::pair<std::string, std::string>> exported;
  for (const std::string& name : scratch.Files()) {
    // Searching backwards from position 0 can match at the start alone, so this is a test for the
    // prefix.
    if (name.rfind("car/", 0) == 0) exported.emplace_back(name, scratch.Read(name));
  }
  // Two shape files of four entries each give six files, not eight: not each directory entry
  // becomes a picture of its own.
  ASSERT_EQ(exported.size(), 6u);

  // The folder is the archive's name without its extension, then the entry's name. The picture's
  // number is the shape's place in the directory counted from 0, so tex0, the second entry, is
  // 001.
  const std::string edited = "car/dash.fsh/001-tex0.png";
  // Read before the next line overwrites the file; the comparison at the end needs the pixels as
  // they were.
  const std::string old_png = scratch.Read(edited);
  scratch.Write(edited, EditedPng(old_png, 3, 0x42));
  const e2e::RunResult imported = scratch.Run({"IMPORT", "car.viv"});
  EXPECT_EQ(imported.status, 0) << imported.output;
  EXPECT_NE(imported.output.find("Importing dash.fsh\n"), std::string::npos) << imported.output;
  // The pictures of car.fsh lie there too, but none was edited, so that entry must not be
  // announced as imported.
  EXPECT_EQ(imported.output.find("Importing car.fsh"), std::string::npos) << imported.output;

  const e2e::RunResult listed = scratch.Run({"LIST", "car.viv"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.output.find("car.viv: BIGF, entries 3\n"), std::string::npos) << listed.output;
  const e2e::RunResult verified = scratch.Run({"VERIFY", "car.viv"});
  EXPECT_EQ(verified.status, 0) << verified.output;
  // One stream is counted, as before the import: dash.fsh went in compressed, and the rebuilt
  // archive still has a compressed entry.
  EXPECT_NE(verified.output.find("car.viv: entries 3, streams 1, problems 0"), std::string::npos) << verified.output;

  // This has to follow the import: it draws the pictures anew from the rebuilt archive, so the
  // loop below judges the archive's contents.
  ASSERT_EQ(scratch.Run({"EXPORT", "car.viv"}).status, 0);
  for (const auto& [name, bytes] : exported) {
    // The edited picture was encoded by the test's own writer and is compared by its pixels; two
    // encoders may give different bytes for the same picture. The other five must match the first
    // export byte for byte.
    if (name == edited) {
      const quorvel::test::DecodedPng again = quorvel::test::ReadPng(scratch.Read(name));
      const quorvel::test::DecodedPng before = quorvel::test::ReadPng(old_png);
      ASSERT_TRUE(again.ok);
      EXPECT_EQ(again.rgba[12], 0x42);
      // The expected picture is the old one with the single red byte changed, so damage to any
      // other pixel of tex0 shows up as well.
      std::vector<uint8_t> expected = before.rgba;
      expected[12] = 0x42;
      EXPECT_EQ(again.rgba, expected);
    } else {
      EXPECT_EQ(scratch.Read(name), bytes) << name;
    }
  }
}

TEST(ImportCases, ShapeFilesComeBackByteForByte) {
  e2e::Scratch scratch;
  scratch.Write("car.fsh", Shapes(3));
  // Here the stream is the whole file, not an entry in an archive.
  scratch.Write("whole.qfs", LiteralStream(Shapes(4)));
  ASSERT_EQ(scratch.Run({"EXPORT", "car.fsh", "whole.qfs"}).status, 0);
  // The word is in lower case here and in capitals below; both have to work.
  const e2e::RunResult run = scratch.Run({"import", "car.fsh", "whole.qfs"});
  EXPECT_EQ(run.status, 0);
  // With no picture changed the run still succeeds and gives one line for each file, in the order
  // of the arguments.
  EXPECT_EQ(run.output, "Nothing To Import For car.fsh\nNothing To Import For whole.qfs\n");
  EXPECT_EQ(scratch.Read("car.fsh"), Shapes(3));
  // The stream must come back as it was, not merely unpack to the same shapes: a file with nothing
  // to import is not compressed again.
  EXPECT_EQ(scratch.Read("whole.qfs"), LiteralStream(Shapes(4)));

  // A shape file given directly has its pictures right under its own folder, without the level for
  // an entry's name that an archive has.
  scratch.Write("car/001-tex0.png", EditedPng(scratch.Read("car/001-tex0.png"), 0, 0x01));
  EXPECT_EQ(scratch.Run({"IMPORT", "car.fsh"}).status, 0);
  EXPECT_NE(scratch.Read("car.fsh"), Shapes(3));
  // tex0 is stored uncompressed and keeps its 4 by 3 size, so the new pixels take exactly the room
  // of the old ones.
  EXPECT_EQ(scratch.Read("car.fsh").size(), Shapes(3).size());
}

TEST(ImportCases, ImageErrorsChangeNothing) {
  const std::string shapes = Shapes(5);
  std::vector<e2e::Case> cases;
  // The picture's name fits an existing shape, so its content alone is at fault, and the message
  // gives the path and the reason.
  cases.push_back(e2e::Unchanged("a picture that is no PNG", {"IMPORT", "car.fsh"},
                                 {{"car.fsh", shapes}, {"car/001-tex0.png", "GIF89a"}}, 10,
                                 "QUORVEL ERROR: Unreadable Image car/001-tex0.png: not a PNG file\n"));
  // The directory has the numbers 000 to 003, so 017 has no shape. The content is no PNG either,
  // yet the message is about the number: that is checked first.
  cases.push_back(e2e::Unchanged("a number past the directory", {"IMPORT", "car.fsh"},
                                 {{"car.fsh", shapes}, {"car/017-x.png", "GIF89a"}}, 10,
                                 "QUORVEL ERROR: No Shape For Image car/017-x.png\n"));
  // Forty bytes cut the shape file short. Status 4 instead of 10 shows that the shape file is
  // judged before the picture beside it, which is no PNG.
  cases.push_back(e2e::Unchanged("a damaged shape file", {"IMPORT", "bad.fsh"},
                                 {{"bad.fsh", shapes.substr(0, 40)}, {"bad/001-tex0.png", "GIF89a"}}, 4,
                                 "QUORVEL ERROR: Damaged Shape File bad.fsh\n"));
  for (const e2e::Case& c : cases) e2e::RunCase(c);
}

// A package's compressed texture: exported and previewed from its decoded
// resource, imported back with one rebuild, compressed as before, the other
// entries' bytes as they were.
TEST(ImportCases, TheWholeChainOnAPackage) {
  namespace test = quorvel::test;
  // One compressed and one plain resource, so the test sees both the entry that is rebuilt and one
  // that must be copied as it stands.
  test::PackagePlan plan;
  plan.entries = {{0x7AB50E44, 0x0986135E, 0x1, 0, 0, Shapes(5), test::Stored::kQfs},
                  {0x6534284A, 0x1, 0x2, 0, 0, "exemplar", test::Stored::kPlain}};
  const std::string package = test::BuildPackage(plan);
  e2e::Scratch scratch;
  scratch.Write("pkg.dat", package);
  ASSERT_EQ(scratch.Run({"EXPORT", "pkg.dat"}).status, 0);
  // The folder is named after the entry's key: type, group and instance, each as eight hex digits.
  const std::string folder = "pkg/7AB50E44-0986135E-00000001.fsh/";
  const std::string edited = folder + "001-tex0.png";
  const std::string old_png = scratch.Read(edited);
  // Ends the test here if no picture was exported, before an empty string is decoded and edited.
  ASSERT_FALSE(old_png.empty());
  const e2e::RunResult previewed = scratch.Run({"PREVIEW", "pkg.dat"});
  EXPECT_EQ(previewed.status, 0) << previewed.output;
  // The preview counts all four shapes, which it can do only by unpacking the resource first.
  EXPECT_NE(scratch.Read("pkg.html").find("7AB50E44-0986135E-00000001.fsh  FSH  shapes 4"), std::string::npos);

  scratch.Write(edited, EditedPng(old_png, 3, 0x42));
  const e2e::RunResult imported = scratch.Run({"IMPORT", "pkg.dat"});
  EXPECT_EQ(imported.status, 0) << imported.output;
  EXPECT_NE(imported.output.find("Importing 7AB50E44-0986135E-00000001.fsh\n"), std::string::npos) << imported.output;
  // Read from the bytes in memory, because the import has already replaced the file on disk.
  const test::ReadBack before = test::ReadBackPackage(package);
  const test::ReadBack after = test::ReadBackPackage(scratch.Read("pkg.dat"));
  ASSERT_TRUE(after.ok()) << after.problem;
  // The two planned entries and the directory of compressed entries, which the builder adds
  // itself.
  ASSERT_EQ(after.entries.size(), 3u);
  // The signature stands at byte 4, behind a four-byte prefix, so the changed texture was stored
  // compressed again.
  EXPECT_EQ(after.entries[0].stored.substr(4, 2), "\x10\xFB");
  EXPECT_NE(after.entries[0].stored, before.entries[0].stored);
  EXPECT_EQ(after.entries[1].stored, "exemplar");
  // One item, for the texture; the plain entry has no place in this directory.
  EXPECT_EQ(after.dir.size(), 1u);

  // Without this second export the next line would read back the picture that the test itself
  // wrote.
  ASSERT_EQ(scratch.Run({"EXPORT", "pkg.dat"}).status, 0);
  const quorvel::test::DecodedPng again = quorvel::test::ReadPng(scratch.Read(edited));
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.rgba[12], 0x42);
}

}  // namespace
