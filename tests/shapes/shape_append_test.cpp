// New entries after a shape file's last one, and a shape file made from
// nothing: every old record keeps its bytes and its 16-byte phase, the
// directory and the length follow, and every new picture reads back.
#include "shapes/shape_append.h"

#include <gtest/gtest.h>

#include <string>

#include "shapes/pixel_encode.h"
#include "shapes/shape_rebuild.h"
#include "tests/helpers/shape_builder.h"

namespace quorvel::shapes {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The colours are copied over the buffer that BlankPicture has already sized, so the table must
// not hold more than width * height of them.
Picture Seeded(uint32_t width, uint32_t height, uint32_t seed) {
  Picture picture = BlankPicture(width, height);
  const std::vector<test::Rgba> colours = test::ColourTable(size_t{width} * height, seed);
  for (size_t i = 0; i < colours.size(); ++i) std::copy(colours[i].begin(), colours[i].end(), &picture.rgba[i * 4]);
  return picture;
}

TEST(ShapeAppend, AnEmptyFileIsItsHeaderAndBuyErts) {
  const Bytes empty = EmptyShapeFile({'A', 'B', 'C', 'D'});
  // The length 32 must be passed explicitly, since a plain C string would end at the first zero.
  // The bytes are the 16-byte header, whose length field is 0x20 = 32 and whose entry count is 0,
  // then the eight letters and eight zeros.
  EXPECT_EQ(std::string(empty.begin(), empty.end()),
            std::string("SHPI\x20\0\0\0\0\0\0\0ABCDBuy ERTS\0\0\0\0\0\0\0\0", 32));
  EXPECT_EQ(ReadShapeFile(empty).status, ReadStatus::kOk);
}

// Whatever lay before the first record, and however many entries come, the
// old records keep their bytes and phase and the new pictures read back.
TEST(ShapeAppend, OldRecordsKeepTheirBytesAndPhase) {
  // Each old record takes 32 bytes: a 16-byte header and 2 x 2 pixels of four bytes.
  const test::ShapeRecord old = test::ImageRecord(0x7D, 2, 2, test::ColourTable(4, 1));
  const std::string paddings[] = {"", std::string(8, '\0'), test::BuyErtsPadding(2), "Buy ERTS"};
  for (const std::string& padding : paddings) {
    // Each added entry lengthens the directory by 8 bytes. One or three entries would therefore
    // shift the old records by half a 16-byte step unless the gap is adjusted, while two shift
    // them by a whole one.
    for (size_t count = 1; count <= 3; ++count) {
      SCOPED_TRACE(std::to_string(padding.size()) + " bytes before the records, " + std::to_string(count) + " added");
      test::ShapeLayout layout;
      layout.after_directory = padding;
      layout.trailing = "end!";
      Bytes bytes = ToBytes(test::ShapeFileBytes({{"one0", {old}}, {"two0", {old}}}, layout));
      const ShapeFile before = ReadShapeFile(bytes).file;
      std::vector<AddedPicture> added;
      for (size_t i = 0; i < count; ++i) {
        const uint8_t types[] = {kBgra8888, kIndexed, kDxt5};
        added.push_back({{'n', static_cast<uint8_t>('0' + i), 0, 0}, {types[i], 1}, Seeded(4, 4, 10 + static_cast<uint32_t>(i))});
      }
      // AppendEntries changes its argument in place, so the original stays in bytes for the
      // comparison below.
      Bytes grown = bytes;
      ASSERT_EQ(AppendEntries(grown, added), AppendStatus::kOk);
      const ReadResult read = ReadShapeFile(grown);
      ASSERT_EQ(read.status, ReadStatus::kOk) << DescribeReadStatus(read.status);
      ASSERT_EQ(read.file.entries.size(), 2 + count);
      EXPECT_EQ(read.file.length_field, grown.size());
      // What lay between the directory and the first record is still there.
      const size_t directory_end = 16 + 8 * (2 + count);
      // Only the part up to the last nonzero byte is compared. For empty or all-zero padding
      // find_last_not_of gives npos, and npos + 1 wraps to 0, so two empty strings are compared.
      EXPECT_EQ(std::string(grown.begin() + directory_end, grown.begin() + directory_end + padding.find_last_not_of('\0') + 1),
                padding.substr(0, padding.find_last_not_of('\0') + 1));
      for (size_t e = 0; e < 2; ++e) {
        const size_t from = before.entries[e].offset;
        const size_t to = read.file.entries[e].offset;
        EXPECT_EQ(from % 16, to % 16);
        // The 32 bytes include the record's header, so its link field must also be unchanged.
        EXPECT_TRUE(std::equal(bytes.begin() + from, bytes.begin() + from + 32, grown.begin() + to));
      }
      for (size_t i = 0; i < count; ++i) {
        const Entry& entry = read.file.entries[2 + i];
        EXPECT_EQ(entry.offset % 16, 0u);
        EXPECT_EQ(entry.name, added[i].name);
        EXPECT_EQ(entry.first().type(), added[i].format.type);
        EXPECT_EQ(entry.first().header->mipmaps, 1);
        const EntryPicture shown = DecodeEntryPicture(read.file, grown, 2 + i);
        ASSERT_EQ(shown.outcome, PictureOutcome::kDecoded);
        // DXT5 is lossy, so for it decoding is enough. The indexed picture can match exactly
        // because its 16 pixels have at most 16 colours.
        if (added[i].format.type != kDxt5) {
          EXPECT_TRUE(SamePicture(shown.picture, added[i].picture));
        }
      }
    }
  }
}

TEST(ShapeAppend, TheMostUsedFormatWinsTheEarliestOnATie) {
  // The bytes are gone once the lambda returns, so MostUsedFormat has to work from the parsed
  // entries alone. The leading palette entry must not count as a picture: with a single RGB565
  // image it would tie and, being earlier, win.
  const auto file = [](std::vector<std::pair<uint8_t, uint8_t>> formats) {
    std::vector<test::ShapeEntry> entries = {{"!pal", {test::ImageRecord(0x24, 1, 1, {{1, 2, 3, 255}})}}};
    for (const auto& [code, mipmaps] : formats) {
      test::ShapeRecord record = test::ImageRecord(code, 1, 1, {{1, 2, 3, 255}});
      record.mipmaps = mipmaps;
      entries.push_back({"img0", {record}});
    }
    const Bytes bytes = ToBytes(test::ShapeFileBytes(entries));
    return ReadShapeFile(bytes).file;
  };
  struct Row {
    std::vector<std::pair<uint8_t, uint8_t>> formats;
    uint8_t type;
    uint32_t mipmaps;
  };
  // The first row has no picture and gets the default, BGRA8888. In the last row both formats
  // occur twice; BGR888 reaches two first, but kIndexed appears first in the directory and wins,
  // so ties are settled on the final counts.
  const Row rows[] = {
      {{}, kBgra8888, 0},
      {{{kRgb565, 0}}, kRgb565, 0},
      {{{kRgb565, 0}, {kArgb4444, 0}}, kRgb565, 0},
      {{{kRgb565, 0}, {kArgb4444, 0}, {kArgb4444, 0}}, kArgb4444, 0},
      {{{kIndexed, 0}, {kBgr888, 0}, {kBgr888, 0}, {kIndexed, 0}}, kIndexed, 0},
  };
  for (const Row& row : rows) {
    const ImageFormat format = MostUsedFormat(file(row.formats));
    EXPECT_EQ(format.type, row.type);
    EXPECT_EQ(format.mipmaps, row.mipmaps);
  }
}

}  // namespace
}  // namespace quorvel::shapes
