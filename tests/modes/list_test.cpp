// LIST: the line formats, and a listing run in-process.
#include "modes/list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/console.h"
#include "support/stop.h"
#include "tests/helpers/archive_builder.h"
#include "tests/helpers/shape_builder.h"
#include "tests/helpers/temp_folder.h"

namespace quorvel {
namespace {

// Control characters in a file name come out as \x and two hex digits, so the newline in "a\nb"
// can't break the one-line format, while the backslash of a path is kept as it is.
TEST(ListFormat, ArchiveLineNamesMagicAndCount) {
  EXPECT_EQ(ArchiveLine("car.viv", "BIG4", false, 3), "car.viv: BIG4, entries 3");
  EXPECT_EQ(ArchiveLine("sub\\c.viv", "BIGF", true, 1), "sub\\c.viv: compressed BIGF, entries 1");
  EXPECT_EQ(ArchiveLine("a\nb", "C0FB", false, 1), "a\\x0Ab: C0FB, entries 1");
  // Of the four values in the last argument only 16 and true reach the line, as the alignment and
  // the byte order of the size; 36 and 8 leave no trace in it.
  EXPECT_EQ(ArchiveLine("t.big", "BIG4", false, 2, {16, true, 36, 8}),
            "t.big: BIG4, entries 2, aligned 16, little-endian size");
}

TEST(ListFormat, MagicIsShownAsStored) {
  Directory bigf;
  std::memcpy(bigf.header, "BIGH", 4);
  EXPECT_EQ(MagicText(bigf), "BIGH");
  // The length is given to memcpy because the text has a zero byte in its middle, which a copy as
  // a C string would stop at. Both unprintable bytes must show up escaped, and the zero must not
  // end the result early.
  std::memcpy(bigf.header, "BI\x00\x1B", 4);
  EXPECT_EQ(MagicText(bigf), "BI\\x00\\x1B");
  Directory c0fb;
  // With this layout the text comes from the layout and not from the header bytes, which the test
  // leaves unset here.
  c0fb.layout = Layout::kC0fb;
  EXPECT_EQ(MagicText(c0fb), "C0FB");
}

// The last row sets the widths: 4294967295 takes 10 digits, and 4294967295 * 257 = 1103806594815
// takes 13, so the shorter values above are padded on the left to 10, 10 and 13. Two spaces go
// before each column.
TEST(ListFormat, ColumnsAreAsWideAsTheirWidestValue) {
  const std::vector<ListedEntry> entries = {
      {70, 1339, 3086, "car.fsh", "shapes 3"},
      {1409, 0, std::nullopt, "empty", {}},
      {4294967295, 4294967295, 4294967295ull * 257, "big \x01", {}},
  };
  // An entry without a note ends right after its name, with no trailing blanks, and a missing
  // unpacked size is a "-" aligned like a number.
  EXPECT_EQ(EntryLines(entries), (std::vector<std::string>{
                                     "          70        1339           3086  car.fsh  shapes 3",
                                     "        1409           0              -  empty",
                                     "  4294967295  4294967295  1103806594815  big \\x01",
                                 }));
  // An empty name still gets its two-space separator, so this line ends in blanks.
  EXPECT_EQ(EntryLines({{5, 0, std::nullopt, "", {}}}), std::vector<std::string>{"  5  0  -  "});
  EXPECT_TRUE(EntryLines({}).empty());
}

class ListTest : public test::InTempFolderTest {
 protected:
  // The output of listing `names`, and the stop's status (0 when none).
  int List(const std::vector<std::string>& names, std::string& output) {
    // CaptureOutput hands back the target that was set before, which is kept here so that it can
    // be put back once the listing is over.
    std::string* const previous = console::CaptureOutput(&output);
    int status = 0;
    try {
      // Text written before a stop stays in `output`, which lets the tests check both the status
      // and what was listed up to that point.
      ListArchives(names);
    } catch (const ProgramStop& stop) {
      status = stop.status();
    }
    // Placed after the catch so that a stop restores the console too; otherwise later output would
    // still go to the caller's string.
    console::CaptureOutput(previous);
    return status;
  }
};

// The first offset follows from the directory: 16 bytes of header, then 8 bytes plus the name and
// its zero for each entry, 14 + 14 + 10, which makes 54. The 19 stored bytes of the stream put the
// next entry at 73.
TEST_F(ListTest, ShowsUnpackedSizesOfStreamsAndStopsAtANonArchive) {
  const std::string stream = test::LiteralStream("hello, hello");
  // The name s.fsh ends like a shape file, but its content unpacks to plain text, so its line has
  // no shape note.
  folder_.Put("a.viv", test::BigfArchive({{"s.fsh", stream}, {"p.bin", "plain"}, {"e", ""}}));
  // Here the archive itself is the stream, so offset 14 counts from the start of the unpacked
  // archive, not of the file on disk.
  folder_.Put("b.viv", test::LiteralStream(test::C0fbArchive({{"x", "\x10\xFB"}})));
  folder_.Put("c.txt", "text");
  std::string output;
  // a.viv is named again after c.txt to show that the stop ends the run: the expected output has
  // it once.
  EXPECT_EQ(List({"a.viv", "b.viv", "c.txt", "a.viv"}, output), kExitUnsupportedTarget);
  EXPECT_EQ(output,
            "a.viv: BIGF, entries 3\n"
            "  54  19  12  s.fsh\n"
            "  73   5   -  p.bin\n"
            "  78   0   -  e\n"
            "b.viv: compressed C0FB, entries 1\n"
            "  14  2  -  x\n");  // a signature without its whole header is no stream
}

// Shared by the plain and the compressed file, whose entry lines must not differ. The name column
// is 7 wide because of 565\x01, where one stored byte takes four characters.
const char kEveryCodeListing[] =
    "   0  !pal     palette           4x1  mipmaps 0\n"
    "   1  ind0     indexed           3x2  mipmaps 0\n"
    "   2  ind1     indexed           2x2  mipmaps 0  attachments 2A 70\n"
    "   3  ind2     indexed           2x2  mipmaps 0  attachments 22\n"
    "   4  ind3     indexed           2x2  mipmaps 0  attachments 2D\n"
    "   5  ind4     indexed           2x2  mipmaps 0  attachments 29\n"
    "   6  8888     8888              5x3  mipmaps 0  z\n"
    "   7  888      888               3x3  mipmaps 0\n"
    "   8  565\\x01  565               4x4  mipmaps 2\n"
    "   9  1555     1555              3x2  mipmaps 0\n"
    "  10  4444     4444              2x3  mipmaps 0  attachments 6F\n"
    "  11  dxt1     DXT1              4x4  mipmaps 0\n"
    "  12  dxt3     DXT3              4x4  mipmaps 0\n"
    "  13  dxt5     DXT5              4x4  mipmaps 0\n"
    "  14  img0     8888              1x1  mipmaps 0\n"
    "  15  IMG0     8888              1x1  mipmaps 0\n"
    "  16  4bit     unsupported 0x79  2x2  mipmaps 0\n";

TEST_F(ListTest, ShapeFilesPlainAndCompressed) {
  const std::string bytes = test::EveryCodeFixture().bytes;
  folder_.Put("car.fsh", bytes);
  folder_.Put("car.qfs", test::LiteralStream(bytes));
  std::string output;
  EXPECT_EQ(List({"car.fsh", "car.qfs"}, output), 0);
  EXPECT_EQ(output, std::string("car.fsh: SHPI G354, entries 17\n") + kEveryCodeListing +
                        "car.qfs: compressed SHPI G354, entries 17\n" + kEveryCodeListing);
  // One missing byte at the end is enough for a shape file named directly to count as damaged.
  folder_.Put("cut.fsh", bytes.substr(0, bytes.size() - 1));
  // The capture adds to the string, so the earlier listing has to go before the start of the new
  // one is compared.
  output.clear();
  EXPECT_EQ(List({"car.fsh", "cut.fsh"}, output), kExitDamagedArchive);
  // 31 is the length of this first line with its newline. It shows that car.fsh was listed before
  // cut.fsh stopped the run.
  EXPECT_EQ(output.substr(0, 31), "car.fsh: SHPI G354, entries 17\n");
}

TEST_F(ListTest, ShapeEntriesOfAnArchiveShowTheirShapeCount) {
  const std::string shape = test::TwoPictureShapeFile(1);
  folder_.Put("a.viv", test::BigfArchive({{"a.fsh", shape},
                                          {"b.qfs", test::LiteralStream(shape)},
                                          {"c.fsh", shape.substr(0, 30)},
                                          {"d.txt", "SHPI"}}));
  folder_.Put("z.viv", test::LiteralStream(test::BigfArchive({{"a.fsh", shape}})));
  std::string output;
  // Damaged shapes inside an archive only change the note on their line, and the status stays 0,
  // unlike a damaged shape file that is named directly.
  EXPECT_EQ(List({"a.viv", "z.viv"}, output), 0);
  EXPECT_EQ(output,
            "a.viv: BIGF, entries 4\n"
            "   72  92   -  a.fsh  shapes 2\n"
            "  164  99  92  b.qfs  shapes 2\n"
            "  263  30   -  c.fsh  shapes damaged\n"
            "  293   4   -  d.txt  shapes damaged\n"
            "z.viv: compressed BIGF, entries 1\n"
            "  30  92  -  a.fsh  shapes 2\n");
}

}  // namespace
}  // namespace quorvel
