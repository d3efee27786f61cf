// Rebuilding shape files with new pictures: unchanged pictures change no
// byte, edits land exactly in the record's own format, and everything the
// edit does not touch keeps its bytes while offsets follow the sizes.
#include "shapes/shape_rebuild.h"

#include <gtest/gtest.h>

#include <string>

#include "shapes/mipmaps.h"
#include "shapes/pixel_encode.h"
#include "shapes/images/png.h"
#include "shapes/images/png_read.h"
#include "tests/helpers/shape_builder.h"

namespace quorvel::shapes {
namespace {

using test::Rgba;
using test::ShapeEntry;
using test::ShapeLayout;
using test::ShapeRecord;
using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Uses EXPECT because ASSERT needs a function that returns void. After a failed read the test
// therefore goes on with whatever the reader returned. The returned ShapeFile describes positions
// in `bytes`, so callers keep that same buffer at hand when they look at its records.
ShapeFile Read(const Bytes& bytes) {
  ReadResult read = ReadShapeFile(bytes);
  EXPECT_EQ(read.status, ReadStatus::kOk) << DescribeReadStatus(read.status);
  return std::move(read.file);
}

// Parses the whole file again on each call. A rebuilt file is thus judged from its bytes alone,
// not from anything the rebuild still holds in memory.
Picture Shown(const Bytes& bytes, size_t entry) {
  const ShapeFile file = Read(bytes);
  const EntryPicture shown = DecodeEntryPicture(file, bytes, entry);
  EXPECT_EQ(shown.outcome, PictureOutcome::kDecoded);
  return shown.picture;
}

// The record's range counts from the start of the buffer it was read from. Pass the matching pair:
// `result.bytes` with records of the file read from it, `bytes` with records of the file before
// the edit.
Bytes RecordBytes(const Bytes& bytes, const Record& record) {
  return Bytes(bytes.begin() + static_cast<ptrdiff_t>(record.bytes.offset),
               bytes.begin() + static_cast<ptrdiff_t>(record.bytes.end()));
}

// Colours of a table as a picture.
Picture Pixels(uint32_t width, uint32_t height, const std::vector<Rgba>& colours) {
  // Starting from a blank picture settles both mismatches: with too few colours the remaining
  // pixels stay blank, and colours beyond width * height are ignored. Colours fill the rows from
  // the first pixel on, four bytes each, so colour 3 starts at byte 12.
  Picture picture = BlankPicture(width, height);
  for (size_t i = 0; i < colours.size() && i < size_t{width} * height; ++i) {
    std::copy(colours[i].begin(), colours[i].end(), picture.rgba.begin() + static_cast<ptrdiff_t>(i * 4));
  }
  return picture;
}

// Runs each colour through `test::Widened` for the code. The edit test compares the decoded
// picture with the edit exactly, which holds only for colours the record's format can store
// without loss.
std::vector<Rgba> WidenedTable(uint8_t code, size_t count, uint32_t seed) {
  std::vector<Rgba> table = test::ColourTable(count, seed);
  for (Rgba& colour : table) colour = test::Widened(code, colour);
  return table;
}

// An image record with mipmaps in a layout: each level's pixels from the
// table, each level padded to 16 bytes in the padded layout.
ShapeRecord WithMipmaps(uint8_t code, uint16_t side, uint8_t levels, bool padded) {
  ShapeRecord record;
  record.code = code;
  record.width = side;
  record.height = side;
  record.mipmaps = levels;
  // Level 0 is the full picture, so the loop runs to `levels` inclusive: a count of 3 writes four
  // images.
  for (uint32_t n = 0; n <= levels; ++n) {
    const uint32_t extent = LevelExtent(side, static_cast<int>(n));
    // Block types get a constant filler of the right size, since only the length matters for them
    // here. Other codes get colours seeded with the level number, not a halved copy of the level
    // above, so these mipmaps are not what a rebuild would make.
    std::string level = IsBlockType(code) ? std::string(static_cast<size_t>(ImageBytes(code, extent, extent)), '\x5A')
                                          : test::EncodePixels(code, test::ColourTable(extent * extent, n));
    // Rounds up to the next multiple of 16: a level of 4 bytes becomes 16, one of 64 stays as it
    // is.
    if (padded) level.resize((level.size() + 15) / 16 * 16, '\0');
    record.data += level;
  }
  // In the packed layout the levels touch and only the end of the record is filled up. The outer %
  // 16 turns a full 16 into 0. A 0x7D record of side 4 with 2 mipmaps has 64 + 16 + 4 = 84 bytes
  // of data and gets 12 of padding, while 80 bytes would get none.
  if (!padded) record.padding = std::string((16 - record.data.size() % 16) % 16, '\0');
  return record;
}

// Every kind of record and layout feature in one file: each image code,
// attached and global palettes, a compressed record, mipmaps in both
// layouts, an unsupported code, attachments, "Buy ERTS" padding, chains out
// of directory order, duplicate names and trailing bytes.
std::vector<ShapeEntry> EveryKind() {
  // The count doubles as the seed, so tables of different lengths come from different seeds.
  const auto colours = [](size_t count) { return test::ColourTable(count, static_cast<uint32_t>(count)); };
  ShapeRecord named = test::ImageRecord(0x7D, 3, 2, colours(6));
  named.centre_x = -3;
  named.position_y = 0x123;
  named.flags = 0xA;
  ShapeRecord compressed = test::ImageRecord(0x7E, 2, 2, colours(4));
  compressed.compress = true;
  ShapeRecord unsupported = test::ImageRecord(0x79, 2, 2, {});
  // With no colours given, the data is set by hand. The tests rely on this entry having no picture
  // that can be decoded.
  unsupported.data = "\x12\x34";
  ShapeRecord dxt1 = test::ImageRecord(0x60, 5, 3, {});
  // The length is given because the bytes contain zeros, at which a plain literal would end. A 5x3
  // picture covers two blocks of 4x4 pixels, at 8 bytes each in DXT1, which makes the 16 bytes.
  dxt1.data = std::string("\x10\x84\xFF\xFF\x1B\xE4\x00\x55\x00\xF8\x1F\x00\xE4\xE4\x1B\x1B", 16);
  ShapeRecord dxt3 = test::ImageRecord(0x61, 4, 4, {});
  dxt3.data = std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF\x00\xF8\x1F\x00\xE4\xE4\x1B\x1B", 16);
  // Other tests depend on the positions in this list. Entry 5 (the palette) and entry 12 (the
  // unsupported code) have no picture, the other 11 do, and index 13 is just past the end. The
  // last index of "ind0", 7, lies beyond the four colours of "!pal", and such a picture must still
  // come back without changing a byte.
  return {
      {"8888", {named, test::ShortRecord(0x70, std::string("name\0\0\0\0", 8))}},
      {"888 ", {test::ImageRecord(0x7F, 2, 2, colours(4))}},
      {"565p", {WithMipmaps(0x78, 8, 3, true), test::ShortRecord(0x6F, "text")}},
      {"4444", {test::ImageRecord(0x6D, 2, 1, colours(2))}},
      {"1555", {compressed}},
      {"!pal", {test::ImageRecord(0x24, 4, 1, colours(4))}},
      {"ind0", {test::ImageRecord(0x7B, 2, 2, {{0}, {1}, {2}, {7}})}},
      {"ind1", {test::ImageRecord(0x7B, 2, 2, {{3}, {2}, {1}, {0}}), test::ImageRecord(0x2A, 4, 1, colours(4))}},
      {"dxt1", {dxt1}},
      {"dxt3", {dxt3}},
      {"dxt5", {WithMipmaps(0x62, 8, 2, false)}},
      {"8888", {WithMipmaps(0x7D, 4, 2, false), test::ShortRecord(0x7C, std::string(4, '\0'))}},
      {"odd ", {unsupported}},
  };
}

ShapeLayout EveryLayout(bool next_on_last) {
  ShapeLayout layout;
  layout.id = "G359";
  layout.after_directory = test::BuyErtsPadding(13);
  // Names each of the 13 entries of EveryKind once, in the order their chains stand in the file.
  // An entry added there needs its place here too.
  layout.order = {12, 3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11};
  layout.next_on_last = next_on_last;
  // Trailing bytes only where the last next-offset is 0: after a set one
  // they would read as one more record.
  if (!next_on_last) layout.trailing = "TRAILING";
  return layout;
}

TEST(ShapeRebuild, PicturesAsExportWritesThemChangeNoByte) {
  for (const bool next_on_last : {false, true}) {
    SCOPED_TRACE(next_on_last);
    const Bytes bytes = ToBytes(test::ShapeFileBytes(EveryKind(), EveryLayout(next_on_last)));
    const ShapeFile file = Read(bytes);
    std::vector<NewPicture> pictures;
    for (size_t i = 0; i < file.entries.size(); ++i) {
      const EntryPicture shown = DecodeEntryPicture(file, bytes, i);
      // Skips the palette and the unsupported record, which have no picture to export.
      if (shown.outcome != PictureOutcome::kDecoded) continue;
      // Through the PNG file, as EXPORT writes it and IMPORT reads it.
      const auto png = ReadPng(EncodePng(shown.picture));
      ASSERT_TRUE(png);
      pictures.push_back({i, *png});
    }
    // Guards against a hollow pass: if decoding failed for some kind, its picture would be left
    // out above and the checks below would still succeed.
    EXPECT_EQ(pictures.size(), 11u);
    const RebuildResult result = RebuildShapeFile(bytes, file, pictures, CompressionLevel::kRules);
    // An unchanged file is reported as kOk with nothing in `changed` and no bytes at all. Refusals
    // leave `bytes` empty as well, so a caller has to look at the status before it takes empty
    // bytes to mean that the old file stands.
    EXPECT_EQ(result.status, RebuildStatus::kOk);
    EXPECT_TRUE(result.changed.empty());
    EXPECT_TRUE(result.bytes.empty());
  }
}

TEST(ShapeRebuild, EditsLandExactlyAndTheRestKeepsItsBytes) {
  const uint8_t codes[] = {0x7D, 0x7F, 0x78, 0x7E, 0x6D};
  struct Size {
    uint32_t width, height;
  };
  for (const uint8_t code : codes) {
    // The record starts at 3x2, so the sizes cover an edit that fits exactly, one that grows and
    // one that shrinks.
    for (const Size size : {Size{3, 2}, Size{5, 3}, Size{1, 1}}) {
      SCOPED_TRACE(testing::Message() << std::hex << int{code} << std::dec << " " << size.width << "x" << size.height);
      ShapeRecord image = test::ImageRecord(code, 3, 2, test::ColourTable(6, 1));
      // Each field gets its own value other than zero, one of them negative and one too large for
      // a byte. A field that is dropped, swapped or cut short then shows in the checks after the
      // rebuild.
      image.centre_x = -7;
      image.centre_y = 300;
      image.position_x = 0xABC;
      image.flags = 0x5;
      image.position_y = 0x321;
      std::vector<ShapeEntry> entries = {
          {"keep", {test::ImageRecord(0x7D, 2, 1, test::ColourTable(2, 2))}},
          {"edit", {image, test::ShortRecord(0x70, std::string("abcdefgh", 8))}},
          {"last", {test::ImageRecord(0x78, 1, 2, test::ColourTable(2, 3))}},
      };
      ShapeLayout layout;
      layout.after_directory = test::BuyErtsPadding(3);
      layout.order = {1, 0, 2};  // the edited chain first in the file, so the others move
      layout.trailing = std::string("\x01\x02\x03", 3);
      const Bytes bytes = ToBytes(test::ShapeFileBytes(entries, layout));
      const ShapeFile before = Read(bytes);

      // Seed 9 differs from the record's seed 1, so even the 3x2 picture counts as an edit.
      const Picture edit = Pixels(size.width, size.height, WidenedTable(code, size.width * size.height, 9));
      const RebuildResult result = RebuildShapeFile(bytes, before, std::vector<NewPicture>{{1, edit}}, CompressionLevel::kRules);
      ASSERT_EQ(result.status, RebuildStatus::kOk);
      ASSERT_EQ(result.changed, std::vector<size_t>{1});
      const ShapeFile after = Read(result.bytes);

      EXPECT_TRUE(SamePicture(Shown(result.bytes, 1), edit));
      const Record& record = after.entries[1].first();
      EXPECT_EQ(record.code, code);
      EXPECT_EQ(record.header->centre_x, -7);
      EXPECT_EQ(record.header->centre_y, 300);
      EXPECT_EQ(record.header->position_x, 0xABC);
      EXPECT_EQ(record.header->flags, 0x5);
      EXPECT_EQ(record.header->position_y, 0x321);
      EXPECT_EQ(RecordBytes(result.bytes, after.entries[1].chain.at(1)),
                RecordBytes(bytes, before.entries[1].chain.at(1)));
      for (const size_t kept : {size_t{0}, size_t{2}}) {
        EXPECT_EQ(RecordBytes(result.bytes, after.entries[kept].first()), RecordBytes(bytes, before.entries[kept].first()));
        // Moved records must keep their place relative to 16 bytes. In 0x7D the picture grows from
        // 24 bytes at 3x2 to 60 at 5x3; those 36 bytes alone would shift what follows by 4 past a
        // multiple of 16, so padding has to make up the difference.
        EXPECT_EQ(after.entries[kept].offset % 16, before.entries[kept].offset % 16);
      }
      for (size_t i = 0; i < 3; ++i) EXPECT_EQ(after.entries[i].name, before.entries[i].name);
      EXPECT_EQ(after.directory_id, before.directory_id);
      // With three entries the directory ends at byte 40, and the padding written straight after
      // it fills the bytes up to 48. Another entry in this test would move the range.
      EXPECT_EQ(Bytes(result.bytes.begin() + 40, result.bytes.begin() + 48), ToBytes(test::BuyErtsPadding(3)));
      // The length field counts the whole file, trailing bytes included.
      EXPECT_EQ(after.length_field, result.bytes.size());
      EXPECT_EQ(Bytes(result.bytes.end() - 3, result.bytes.end()), (Bytes{1, 2, 3}));
    }
  }
}

// The levels of an image record as a reader sees them.
std::vector<Picture> DecodedLevels(const Bytes& bytes, const ShapeFile& file, size_t entry) {
  const Record& record = file.entries[entry].first();
  const RecordHeader& header = *record.header;
  std::vector<uint8_t> scratch;
  // `scratch` is declared first and lives to the end of the function, because the returned span
  // may refer to it.
  const std::span<const uint8_t> data = RecordData(bytes, record, scratch);
  // Gaps between levels are expected only when there are mipmaps and the code is not a block type.
  // In the other cases the levels are read back to back, whatever layout the record reports.
  const bool pad = record.mipmap_layout == MipmapLayout::kPadded && !IsBlockType(record.type()) && header.mipmaps > 0;
  std::vector<Picture> levels;
  size_t at = 0;
  for (int n = 0; n <= header.mipmaps; ++n) {
    const uint32_t width = LevelExtent(header.width, n);
    const uint32_t height = LevelExtent(header.height, n);
    const size_t size = static_cast<size_t>(ImageBytes(record.type(), width, height));
    levels.push_back(DecodePixels(record.type(), width, height, data.subspan(at, size)));
    // Only the step is rounded up, not the part that is decoded. A 1x1 level in 0x7D is decoded
    // from 4 bytes, and the next position is 16 further in the padded layout but 4 in the packed
    // one.
    at += pad ? (size + 15) / 16 * 16 : size;
  }
  return levels;
}

TEST(ShapeRebuild, MipmapsAreMadeAnewInTheRecordsLayout) {
  struct Case {
    uint8_t code;
    bool padded;
    uint32_t width, height;
    int levels;  // after the edit
  };
  // Each record starts with 3 mipmaps, and halving stops at 1x1. 8x8 allows all three. 6x5 goes to
  // 3x2 and 1x1, the remainder being dropped, so two are left; 4x2 goes to 2x1 and 1x1, also two.
  const Case cases[] = {
      {0x7D, true, 8, 8, 3},  {0x7F, false, 8, 8, 3}, {0x78, true, 8, 8, 3},
      {0x6D, false, 6, 5, 2},  // odd sides
      {0x7E, true, 4, 2, 2},   // a smaller picture: the count shrinks to what it allows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.code} << std::dec << (c.padded ? " padded " : " packed ")
                                    << c.width << "x" << c.height);
    const Bytes bytes = ToBytes(test::ShapeFileBytes({{"mips", {WithMipmaps(c.code, 8, 3, c.padded)}},
                                                      {"next", {test::ImageRecord(0x7F, 1, 1, {{1, 2, 3, 4}})}}}));
    const ShapeFile before = Read(bytes);
    // The reader has to recognise the layout of the starting file first. Otherwise the later check
    // that the layout is kept would compare two wrong answers.
    ASSERT_EQ(before.entries[0].first().mipmap_layout, c.padded ? MipmapLayout::kPadded : MipmapLayout::kPacked);
    const Picture edit = Pixels(c.width, c.height, test::ColourTable(c.width * c.height, 4));
    const RebuildResult result = RebuildShapeFile(bytes, before, std::vector<NewPicture>{{0, edit}}, CompressionLevel::kRules);
    ASSERT_EQ(result.status, RebuildStatus::kOk);
    const ShapeFile after = Read(result.bytes);
    const Record& record = after.entries[0].first();
    EXPECT_EQ(record.header->mipmaps, c.levels);
    EXPECT_EQ(record.mipmap_layout, before.entries[0].first().mipmap_layout);
    const std::vector<Picture> levels = DecodedLevels(result.bytes, after, 0);
    // These colours are not widened beforehand, so the expected picture is the edit after
    // reduction to the code's format, not the edit itself.
    EXPECT_EQ(levels[0].rgba, ReduceToLayout(c.code, edit).rgba);
    for (size_t n = 1; n < levels.size(); ++n) {
      // Each level is expected to come from the stored level above it, already reduced, and not
      // from the full-precision edit. Halving first and reducing only at the end could round
      // differently.
      EXPECT_EQ(levels[n].rgba, ReduceToLayout(c.code, HalveByBox(levels[n - 1])).rgba) << "level " << n;
    }
    EXPECT_EQ(RecordBytes(result.bytes, after.entries[1].first()), RecordBytes(bytes, before.entries[1].first()));
  }
}

TEST(ShapeRebuild, BlockAndCompressedRecordsKeepTheirForm) {
  ShapeRecord compressed = WithMipmaps(0x7D, 4, 2, true);
  compressed.compress = true;
  const Bytes bytes = ToBytes(test::ShapeFileBytes({{"dxt5", {WithMipmaps(0x62, 8, 2, false)}}, {"zipd", {compressed}}}));
  const ShapeFile before = Read(bytes);
  // 12x12 would allow three mipmaps (6, 3, 1), but both records have two and must keep two: a
  // larger picture does not raise the count. The sides are multiples of 4, as suits the block
  // type.
  const Picture edit = Pixels(12, 12, test::ColourTable(144, 6));
  const RebuildResult result = RebuildShapeFile(bytes, before, std::vector<NewPicture>{{0, edit}, {1, edit}}, CompressionLevel::kRules);
  ASSERT_EQ(result.status, RebuildStatus::kOk);
  EXPECT_EQ(result.changed, (std::vector<size_t>{0, 1}));
  const ShapeFile after = Read(result.bytes);

  const Record& blocks = after.entries[0].first();
  EXPECT_EQ(blocks.code, 0x62);
  EXPECT_EQ(blocks.header->mipmaps, 2);
  // Compares the size only, since block compression does not return the colours exactly. In DXT5,
  // at 16 bytes a block, 12x12, 6x6 and 3x3 take 9, 4 and 1 blocks, together 224 bytes.
  EXPECT_EQ(blocks.data.size, ImageAndMipmapBytes(0x62, 12, 12, 2, MipmapLayout::kPacked));

  const Record& zipped = after.entries[1].first();
  // A compressed record carries its code with 0x80 added, so 0x7D reads as 0xFD, and 0x2A as 0xAA
  // in the palette test.
  EXPECT_EQ(zipped.code, 0xFD);
  EXPECT_EQ(zipped.header->mipmaps, 2);
  EXPECT_EQ(zipped.mipmap_layout, MipmapLayout::kPadded);
  EXPECT_TRUE(SamePicture(Shown(result.bytes, 1), edit));
}

TEST(ShapeRebuild, PalettesSharedStayOwnAreRebuilt) {
  const std::vector<Rgba> global = {{0, 0, 0, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
  const std::vector<Rgba> own = {{9, 9, 9, 9}, {8, 8, 8, 8}, {7, 7, 7, 7}, {6, 6, 6, 6}};
  // The own palette stored plain, then compressed.
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed);
    ShapeRecord own_palette = test::ImageRecord(0x2A, 4, 1, own);
    own_palette.compress = compressed;
    const std::vector<ShapeEntry> entries = {
        {"!pal", {test::ImageRecord(0x24, 4, 1, global)}},
        {"shar", {test::ImageRecord(0x7B, 2, 2, {{0}, {1}, {2}, {3}})}},
        {"also", {test::ImageRecord(0x7B, 1, 1, {{1}})}},
        {"mine", {test::ImageRecord(0x7B, 2, 2, {{0}, {1}, {2}, {3}}), own_palette}},
    };
    const Bytes bytes = ToBytes(test::ShapeFileBytes(entries));
    const ShapeFile before = Read(bytes);

    // Colours of the palette, in a new order: indices map exactly.
    const Picture reordered = Pixels(2, 2, {global[3], global[3], global[0], global[2]});
    RebuildResult result = RebuildShapeFile(bytes, before, std::vector<NewPicture>{{1, reordered}}, CompressionLevel::kRules);
    ASSERT_EQ(result.status, RebuildStatus::kOk);
    EXPECT_TRUE(result.inexact.empty());
    EXPECT_TRUE(SamePicture(Shown(result.bytes, 1), reordered));
    // The file read here lives until the end of this statement, long enough for RecordBytes to
    // copy from it. A reference to the record kept for later lines would dangle.
    const Bytes indexed = RecordBytes(result.bytes, Read(result.bytes).entries[1].first());
    // The first 16 bytes are the record's header; after it comes one index per pixel. The picture
    // used the global colours 3, 3, 0 and 2, and those are the indices.
    EXPECT_EQ(Bytes(indexed.begin() + 16, indexed.end()), (Bytes{3, 3, 0, 2}));

    // New colours with a shared palette: the palette keeps its bytes, each
    // pixel takes the nearest colour, and the inexact pixels are counted.
    const Picture foreign = Pixels(2, 2, {{250, 10, 10, 255}, global[2], {10, 10, 200, 255}, {1, 2, 3, 255}});
    result = RebuildShapeFile(bytes, before, std::vector<NewPicture>{{1, foreign}}, CompressionLevel::kRules);
    ASSERT_EQ(result.status, RebuildStatus::kOk);
    ASSERT_EQ(result.inexact.size(), 1u);
    EXPECT_EQ(result.inexact[0].entry_index, 1u);
    EXPECT_EQ(result.inexact[0].pixels, 3);
    ShapeFile after = Read(result.bytes);
    EXPECT_EQ(RecordBytes(result.bytes, after.entries[0].first()), RecordBytes(bytes, before.entries[0].first()));
    EXPECT_TRUE(SamePicture(Shown(result.bytes, 1), Pixels(2, 2, {global[1], global[2], global[3], global[0]})));
    // "also" draws on the same palette, so it would change its look if the edit of "shar" had
    // touched the palette.
    EXPECT_TRUE(SamePicture(Shown(result.bytes, 2), Shown(bytes, 2)));

    // New colours with a palette of its own: the palette is made anew, same
    // code and colour count, and the picture comes back exactly.
    const Picture fresh = Pixels(2, 2, {{1, 2, 3, 4}, {200, 100, 50, 25}, {1, 2, 3, 4}, {0, 0, 0, 0}});
    result = RebuildShapeFile(bytes, before, std::vector<NewPicture>{{3, fresh}}, CompressionLevel::kRules);
    ASSERT_EQ(result.status, RebuildStatus::kOk);
    EXPECT_TRUE(result.inexact.empty());
    after = Read(result.bytes);
    const Record& palette = after.entries[3].chain.at(1);
    EXPECT_EQ(palette.code, compressed ? 0xAA : 0x2A);
    EXPECT_EQ(palette.header->width, 4);
    EXPECT_NE(RecordBytes(result.bytes, palette), RecordBytes(bytes, before.entries[3].chain.at(1)));
    EXPECT_TRUE(SamePicture(Shown(result.bytes, 3), fresh));
    EXPECT_EQ(RecordBytes(result.bytes, after.entries[0].first()), RecordBytes(bytes, before.entries[0].first()));

    // More colours than the palette holds: at most its count, nearest colours.
    const Picture crowded = Pixels(3, 2, test::ColourTable(6, 12));
    result = RebuildShapeFile(bytes, before, std::vector<NewPicture>{{3, crowded}}, CompressionLevel::kRules);
    ASSERT_EQ(result.status, RebuildStatus::kOk);
    after = Read(result.bytes);
    EXPECT_EQ(after.entries[3].chain.at(1).header->width, 4);
    EXPECT_EQ(after.entries[3].first().header->width, 3);
  }
}

TEST(ShapeRebuild, PicturesWithoutAnImageRecordAreRefused) {
  const Bytes bytes = ToBytes(test::ShapeFileBytes(EveryKind(), EveryLayout(false)));
  const ShapeFile file = Read(bytes);
  const Picture picture = Pixels(1, 1, {{1, 2, 3, 4}});
  // The palette entry, the unsupported record, an index past the directory.
  for (const size_t entry : {size_t{5}, size_t{12}, size_t{13}}) {
    const RebuildResult result =
        RebuildShapeFile(bytes, file, std::vector<NewPicture>{{0, Shown(bytes, 0)}, {entry, picture}}, CompressionLevel::kRules);
    EXPECT_EQ(result.status, RebuildStatus::kNoImage) << entry;
    // `failed` is the position in the list of pictures, not the entry index: the refused picture
    // comes second in the list, whichever entry it names.
    EXPECT_EQ(result.failed, 1u);
    EXPECT_TRUE(result.bytes.empty());
  }
}

TEST(ShapeRebuild, ARecordTooLargeForItsNextOffsetIsRefused) {
  // A picture of 18 MB in a record whose next-offset (24 bits) must reach
  // its attachment.
  const Bytes bytes = ToBytes(test::ShapeFileBytes(
      {{"big ", {test::ImageRecord(0x7D, 1, 1, {{1, 2, 3, 4}}), test::ShortRecord(0x70, "name")}}}));
  const ShapeFile file = Read(bytes);
  // At four bytes a pixel the picture takes 4096 * 1100 * 4 = 18,022,400 bytes, above the
  // 16,777,215 that 24 bits can hold.
  const RebuildResult result = RebuildShapeFile(bytes, file, std::vector<NewPicture>{{0, BlankPicture(4096, 1100)}},
                                                CompressionLevel::kRules);
  EXPECT_EQ(result.status, RebuildStatus::kTooLarge);
  EXPECT_TRUE(result.bytes.empty());
}

// Records of new sizes one after another: every entry after them points at
// its own record, however the growths add up.
TEST(ShapeRebuild, EntriesAfterSeveralResizedRecordsPointAtTheirRecords) {
  const Bytes bytes = ToBytes(test::ShapeFileBytes({{"one0", {test::ImageRecord(0x7D, 2, 2, test::ColourTable(4, 1))}},
                                                    {"two0", {test::ImageRecord(0x7D, 2, 2, test::ColourTable(4, 2))}},
                                                    {"six0", {test::ImageRecord(0x7D, 2, 2, test::ColourTable(4, 3))}},
                                                    {"end0", {test::ImageRecord(0x7D, 1, 1, {{9, 8, 7, 6}})}}}));
  const ShapeFile file = Read(bytes);
  const struct {
    uint32_t first, second, third;
  } sizes[] = {{4, 4, 4}, {1, 1, 1}, {4, 1, 8}, {1, 8, 2}};
  // The numbers are widths, combined below with heights 1, 3 and 2, against 16 bytes of pixels in
  // each original. {1, 1, 1} shrinks all three to 4, 12 and 8 bytes, while {1, 8, 2} gives 4, 96
  // and 16: one shrinks, one grows and one keeps its size, so an offset moved by only the latest
  // change would miss.
  for (const auto& size : sizes) {
    const std::vector<NewPicture> pictures = {{0, BlankPicture(size.first, 1)},
                                              {1, BlankPicture(size.second, 3)},
                                              {2, BlankPicture(size.third, 2)}};
    const RebuildResult result = RebuildShapeFile(bytes, file, pictures, CompressionLevel::kRules);
    ASSERT_EQ(result.status, RebuildStatus::kOk);
    const ShapeFile rebuilt = Read(result.bytes);
    // The pictures are listed in entry order, so `e` serves as the index for both.
    for (size_t e = 0; e < 3; ++e) EXPECT_TRUE(SamePicture(Shown(result.bytes, e), pictures[e].picture)) << e;
    EXPECT_TRUE(SamePicture(Shown(result.bytes, 3), Shown(bytes, 3)));
    EXPECT_EQ(rebuilt.entries[3].NameText(), "end0");
  }
}

}  // namespace
}  // namespace quorvel::shapes
