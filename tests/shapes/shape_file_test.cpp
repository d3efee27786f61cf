#include "shapes/shape_file.h"

#include <gtest/gtest.h>

#include "tests/helpers/shape_builder.h"

namespace quorvel::shapes {
namespace {

using test::ShapeEntry;
using test::ShapeLayout;
using test::ShapeRecord;

// A view into the string, not a copy: the string must still exist when RecordData is called with
// the same bytes later.
std::span<const uint8_t> Span(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// Five entries: a global "!pal", indexed images with and without a palette
// of their own, attachments (a name, an 8-byte 0x7C), two entries of one
// name, "Buy ERTS" padding, and the chains out of directory order in the
// file.
std::vector<ShapeEntry> FeatureEntries() {
  const auto colours = test::ColourTable(4, 9);
  ShapeRecord named = test::ImageRecord(0x7D, 2, 2, colours);
  // A negative centre shows that the field is read as signed; an unsigned reading would give
  // 65533.
  named.centre_x = -3;
  named.centre_y = 7;
  ShapeRecord small = test::ImageRecord(0x78, 1, 1, {colours[0]});
  return {
      {"img0", {named, test::ShortRecord(0x70, std::string("abcd\0\0\0\0", 8))}},
      {"!pal", {test::ImageRecord(0x24, 4, 1, colours)}},
      {"ind0", {test::ImageRecord(0x7B, 2, 2, {{0}, {1}, {2}, {3}})}},
      {"ind1", {test::ImageRecord(0x7B, 2, 2, {{3}, {2}, {1}, {0}}), test::ImageRecord(0x2A, 4, 1, colours)}},
      {"img0", {small, test::ShortRecord(0x7C, std::string(4, '\0'))}},
  };
}

// The directory ends at 16 + 5 * 8 = 56 and the eight bytes of padding bring the first chain to
// 64. The order lists directory positions as they follow one another in the file, so entry 4 comes
// first and entry 3 last.
ShapeLayout FeatureLayout() {
  ShapeLayout layout;
  layout.id = "G354";
  layout.after_directory = test::BuyErtsPadding(5);
  layout.order = {4, 2, 0, 1, 3};
  return layout;
}

TEST(ShapeFile, ReadsDirectoryChainsAndTheByteRangeOfEveryRecord) {
  for (const bool next_on_last : {false, true}) {
    SCOPED_TRACE(next_on_last);
    ShapeLayout layout = FeatureLayout();
    layout.next_on_last = next_on_last;
    const std::string bytes = test::ShapeFileBytes(FeatureEntries(), layout);
    const ReadResult result = ReadShapeFile(Span(bytes));
    ASSERT_EQ(result.status, ReadStatus::kOk);
    const ShapeFile& file = result.file;
    EXPECT_EQ(std::string(file.directory_id.begin(), file.directory_id.end()), "G354");
    ASSERT_EQ(file.entries.size(), 5u);
    EXPECT_EQ(file.entries[0].NameText(), "img0");
    EXPECT_EQ(file.entries[4].NameText(), "img0");
    // The first chain in the file starts after the padding; each chain's
    // records run back to back and end where the next chain begins.
    EXPECT_EQ(file.entries[4].offset, 16 + 5 * 8 + 8u);
    size_t at = file.entries[4].offset;
    for (const size_t i : layout.order) {
      const Entry& entry = file.entries[i];
      EXPECT_EQ(entry.offset, at) << i;
      for (const Record& record : entry.chain) {
        EXPECT_EQ(record.bytes.offset, at) << i;
        at = record.bytes.end();
      }
    }
    EXPECT_EQ(at, bytes.size());
    ASSERT_EQ(file.entries[0].chain.size(), 2u);
    EXPECT_EQ(file.entries[0].chain[1].code, 0x70);
    EXPECT_EQ(file.entries[0].first().header->centre_x, -3);
    EXPECT_EQ(file.entries[0].first().header->centre_y, 7);
    ASSERT_EQ(file.entries[4].chain.size(), 2u);
    EXPECT_EQ(file.entries[4].chain[1].bytes.size, 8u);
    EXPECT_EQ(file.entries[2].chain.size(), 1u);
    std::vector<uint8_t> scratch;
    EXPECT_EQ(RecordData(Span(bytes), file.entries[2].first(), scratch).size(), 4u);
  }
}

TEST(ShapeFile, PaletteOfItsOwnChainComesBeforeTheGlobalOne) {
  const std::string bytes = test::ShapeFileBytes(FeatureEntries(), FeatureLayout());
  const ShapeFile file = ReadShapeFile(Span(bytes)).file;
  // Each palette in the file has a different code, so the type tells which one was chosen: entry 3
  // uses the 0x2A in its own chain, and entry 2, having none, falls back on the 0x24 of "!pal".
  ASSERT_NE(PaletteFor(file, 3), nullptr);
  EXPECT_EQ(PaletteFor(file, 3)->type(), kPaletteBgra);
  ASSERT_NE(PaletteFor(file, 2), nullptr);
  EXPECT_EQ(PaletteFor(file, 2)->type(), kPaletteRgb);

  // "!pal" is preferred over an earlier palette entry; no palette at all is nothing.
  std::vector<ShapeEntry> entries = {
      {"pal1", {test::ImageRecord(0x29, 2, 1, test::ColourTable(2, 1))}},
      {"!pal", {test::ImageRecord(0x22, 2, 1, test::ColourTable(2, 1))}},
      {"ind0", {test::ImageRecord(0x7B, 1, 1, {{0}})}},
  };
  const std::string two = test::ShapeFileBytes(entries);
  // The palette is looked at within the same expression, while the temporary file it was looked up
  // in still exists; keeping the pointer for a later line would not do.
  EXPECT_EQ(PaletteFor(ReadShapeFile(Span(two)).file, 2)->type(), kPaletteRgb6);
  // Removing both palettes moves "ind0" to position 0, hence the different entry number below.
  entries.erase(entries.begin(), entries.begin() + 2);
  const std::string none = test::ShapeFileBytes(entries);
  EXPECT_EQ(PaletteFor(ReadShapeFile(Span(none)).file, 0), nullptr);
}

// 4 x 4 565 with two levels: 32 + 8 + 2 bytes packed (padded at the end to
// 48), or 32 + 16 + 16 with each level padded.
TEST(ShapeFile, MipmapsInBothLayouts) {
  struct Case { size_t data_size; MipmapLayout layout; };
  const Case cases[] = {{42, MipmapLayout::kPacked}, {48, MipmapLayout::kPacked}, {64, MipmapLayout::kPadded}};
  for (const Case& c : cases) {
    ShapeRecord image = test::ImageRecord(0x78, 4, 4, test::ColourTable(16, 2));
    image.mipmaps = 2;
    // The first 32 bytes stay the real top level; only the bytes added for the smaller levels are
    // filler.
    image.data.resize(c.data_size, '\x55');
    // The second entry gives the image a neighbour, so its size has to come from where the next
    // chain starts and not from the end of the file.
    const std::string bytes =
        test::ShapeFileBytes({{"mip0", {image}}, {"next", {test::ImageRecord(0x7F, 1, 1, {{1, 2, 3, 4}})}}});
    const ReadResult result = ReadShapeFile(Span(bytes));
    ASSERT_EQ(result.status, ReadStatus::kOk) << c.data_size;
    EXPECT_EQ(result.file.entries[0].first().mipmap_layout, c.layout) << c.data_size;
  }
  // Block types take no padding between levels even when the padded layout is asked for: 4 x 4, 2
  // x 2 and 1 x 1 each need one block of 8 bytes, which would otherwise grow to 16.
  EXPECT_EQ(ImageAndMipmapBytes(kDxt1, 8, 8, 3, MipmapLayout::kPadded), 32u + 8 + 8 + 8);
}

TEST(ShapeFile, CompressedRecordIsDecodedToItsPixels) {
  ShapeRecord image = test::ImageRecord(0x7D, 3, 3, test::ColourTable(9, 4));
  const std::string pixels = image.data;
  image.compress = true;
  const std::string bytes = test::ShapeFileBytes({{"z000", {image}}});
  const ReadResult result = ReadShapeFile(Span(bytes));
  ASSERT_EQ(result.status, ReadStatus::kOk);
  const Record& record = result.file.entries[0].first();
  EXPECT_TRUE(record.compressed());
  EXPECT_EQ(record.type(), kBgra8888);
  std::vector<uint8_t> scratch;
  const std::span<const uint8_t> data = RecordData(Span(bytes), record, scratch);
  EXPECT_EQ(std::string(data.begin(), data.end()), pixels);
}

// The file of FeatureEntries with the global palette's chain last, a record
// of its own whose colours reach the file's end: every cut loses bytes some
// record needs. (A cut at the end of an attachment would not: a chain may
// end at the file's end.)
// A compressed record whose stream declares the right length but copies
// from before its first byte: only a depth that decodes it can tell.
TEST(ShapeFile, EachDepthDecodesTheStreamsItPromises) {
  struct Row {
    uint16_t width;
    ReadDepth depth;
    ReadStatus status;
  };
  const Row rows[] = {
      {4, ReadDepth::kHeaders, ReadStatus::kOk},
      {4, ReadDepth::kPictures, ReadStatus::kBadCompressedData},
      {4, ReadDepth::kEvery, ReadStatus::kBadCompressedData},
      // Wider than any picture made: decoded for VERIFY alone.
      {16385, ReadDepth::kHeaders, ReadStatus::kOk},
      {16385, ReadDepth::kPictures, ReadStatus::kOk},
      {16385, ReadDepth::kEvery, ReadStatus::kBadCompressedData},
  };
  for (const Row& row : rows) {
    ShapeRecord image = test::ImageRecord(0x7D, row.width, 1, test::ColourTable(row.width, 3));
    image.compress = true;
    std::string bytes = test::ShapeFileBytes({{"a000", {image}}});
    const ReadResult sound = ReadShapeFile(Span(bytes), row.depth);
    ASSERT_EQ(sound.status, ReadStatus::kOk);
    const size_t stream = sound.file.entries[0].first().data.offset;
    EXPECT_EQ(sound.file.entries[0].first().decoded_size, uint64_t{row.width} * 4);
    bytes[stream + 5] = '\0';  // the first command: a copy from one byte back
    EXPECT_EQ(ReadShapeFile(Span(bytes), row.depth).status, row.status)
        << row.width << " wide, depth " << static_cast<int>(row.depth);
  }
}

TEST(ShapeFile, EntriesSharingARecordSeeItAlike) {
  ShapeRecord image = test::ImageRecord(0x7D, 3, 3, test::ColourTable(9, 4));
  const std::string pixels = image.data;
  image.compress = true;
  std::string bytes =
      test::ShapeFileBytes({{"z000", {image}}, {"z001", {test::ImageRecord(0x7D, 1, 1, {{1, 2, 3, 4}})}}});
  // The second entry points at the first one's record; its own is left
  // behind, inside the first one's bytes.
  bytes.replace(16 + 8 + 4, 4, bytes.substr(16 + 4, 4));
  const ReadResult result = ReadShapeFile(Span(bytes));
  ASSERT_EQ(result.status, ReadStatus::kOk);
  ASSERT_EQ(result.file.entries.size(), 2u);
  for (const Entry& entry : result.file.entries) {
    std::vector<uint8_t> scratch;
    const std::span<const uint8_t> data = RecordData(Span(bytes), entry.first(), scratch);
    EXPECT_EQ(std::string(data.begin(), data.end()), pixels) << entry.NameText();
  }
}

// The file of FeatureEntries with the global palette's chain last, a record
// of its own whose colours reach the file's end: every cut loses bytes some
// record needs. (A cut at the end of an attachment would not: a chain may
// end at the file's end.)
TEST(ShapeFile, EveryShorterCutIsRefused) {
  ShapeLayout layout = FeatureLayout();
  layout.order = {4, 0, 2, 3, 1};
  const std::string bytes = test::ShapeFileBytes(FeatureEntries(), layout);
  ASSERT_EQ(ReadShapeFile(Span(bytes)).status, ReadStatus::kOk);
  for (size_t length = 0; length < bytes.size(); ++length) {
    const ReadStatus status = ReadShapeFile(Span(bytes.substr(0, length))).status;
    // With fewer than four bytes the file cannot be recognised at all; from four on it counts as a
    // shape file and must fail for another reason. The full length is left out because it is the
    // valid case checked above.
    EXPECT_EQ(status == ReadStatus::kNotAShapeFile, length < 4) << length;
    EXPECT_NE(status, ReadStatus::kOk) << length;
  }
}

// Overwrites as many bytes as the field has, so the file keeps its size and everything after it
// stays in place. The field must lie wholly inside the bytes: a position past the end throws, and
// a field reaching over the end would lengthen the file.
std::string WithAt(std::string bytes, size_t at, const std::string& field) {
  bytes.replace(at, field.size(), field);
  return bytes;
}

TEST(ShapeFile, ForgedFieldsAreRefused) {
  const ShapeRecord image = test::ImageRecord(0x7D, 2, 2, test::ColourTable(4, 1));
  // Positions used below: entry count at 8, the entry's offset at 20, and in the record the code
  // at 24, next-offset at 25, width at 28, height at 30, mipmap count in the top four bits at 38,
  // data from 40.
  const std::string good = test::ShapeFileBytes({{"a000", {image}}});  // record at 24
  ShapeRecord compressed = image;
  compressed.compress = true;
  const std::string packed = test::ShapeFileBytes({{"a000", {compressed}}});
  ShapeRecord short_stream = compressed;
  // Twelve bytes are packed where 2 x 2 pixels need 16, so the stream itself unpacks but yields
  // too little.
  short_stream.data.resize(12);
  ShapeRecord palette = test::ImageRecord(0x2A, 4, 1, test::ColourTable(4, 1));
  struct Case { const char* what; std::string bytes; ReadStatus status; };
  // Each case changes one thing in a valid file, so the status names the check that caught it. A
  // next-offset of 8 lands inside the 16-byte header, and 255 lies beyond the whole file. The
  // largest sides need 65535 * 65535 * 4 = 17179344900 bytes, more than 32 bits can hold.
  const Case cases[] = {
      {"entry count", WithAt(good, 8, test::Little32(0xFFFFFFFF)), ReadStatus::kDirectoryOutside},
      {"offset past the end", WithAt(good, 20, test::Little32(1000)), ReadStatus::kRecordOutside},
      {"offset into the directory", WithAt(good, 20, test::Little32(4)), ReadStatus::kRecordOutside},
      {"65535 x 65535", WithAt(good, 28, test::Little32(0xFFFFFFFF)), ReadStatus::kDataDoNotFit},
      {"mipmaps without data", WithAt(good, 38, test::Little16(0xF000)), ReadStatus::kDataDoNotFit},
      {"next inside the header", WithAt(good, 25, "\x08"), ReadStatus::kRecordOverlap},
      {"next past the end", WithAt(good, 25, "\xFF"), ReadStatus::kRecordOutside},
      {"palette colours", WithAt(test::ShapeFileBytes({{"!pal", {palette}}}), 28, test::Little16(5)),
       ReadStatus::kDataDoNotFit},
      {"stream of the wrong length", test::ShapeFileBytes({{"a000", {short_stream}}}),
       ReadStatus::kBadCompressedData},
      {"stream declaring 4 GiB", WithAt(packed, 40, "\x90\xFB\xFF\xFF\xFF\xFF"), ReadStatus::kBadCompressedData},
      {"no stream", WithAt(packed, 40, std::string(2, '\0')), ReadStatus::kBadCompressedData},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadShapeFile(Span(c.bytes)).status, c.status) << c.what;
  }
}

}  // namespace
}  // namespace quorvel::shapes
