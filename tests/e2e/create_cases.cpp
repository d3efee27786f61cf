// IMPORT that makes pictures end to end: a new picture after the last entry
// in every format, a shape file made from a folder, the errors that leave
// everything as it was, and the warning lines. Every result is read back by
// LIST and EXPORT and compared pixel for pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/helpers/archive_builder.h"
#include "tests/helpers/png_reader.h"
#include "tests/helpers/shape_builder.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

using quorvel::test::Rgba;
using quorvel::test::ShapeEntry;
using quorvel::test::ShapeRecord;

std::string Png(int width, int height, int channels, const std::vector<Rgba>& pixels) {
  std::vector<uint8_t> bytes;
  for (const Rgba& pixel : pixels) bytes.insert(bytes.end(), pixel.begin(), pixel.begin() + channels);
  std::string out;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), size); },
      &out, width, height, channels, bytes.data(), width * channels);
  return out;
}

// An 8x4 picture of two 4x4 blocks, each of two colours that every format
// holds exactly (channels 0 or 255), half of the pixels transparent where
// `alpha`: what a DXT block of two colours keeps without loss.
std::vector<Rgba> TwoBlockPicture(bool alpha) {
  std::vector<Rgba> pixels;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool odd = (x + y) % 2 == 1;
      Rgba colour = x < 4 ? (odd ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255})
                          : (odd ? Rgba{0, 255, 0, 255} : Rgba{255, 255, 255, 255});
      if (alpha && y == 1) colour[3] = 0;
      pixels.push_back(colour);
    }
  }
  return pixels;
}

// A record of zero bytes: black (or index 0) at that size.
ShapeRecord ZeroRecord(uint8_t code, uint16_t width, uint16_t height, size_t bytes, uint8_t mipmaps = 0) {
  ShapeRecord record;
  record.code = code;
  record.width = width;
  record.height = height;
  record.mipmaps = mipmaps;
  record.data.assign(bytes, '\0');
  return record;
}

// What a format makes of the transparent row.
enum class Alpha : uint8_t { kKept, kOpaque, kBlack };

struct Format {
  const char* word;  // as LIST shows it
  uint8_t code;
  size_t bytes_8x4;  // one 8x4 picture's data
  Alpha alpha;
};

const Format kFormats[] = {
    {"8888", 0x7D, 128, Alpha::kKept}, {"888", 0x7F, 96, Alpha::kOpaque},    {"565", 0x78, 64, Alpha::kOpaque},
    {"1555", 0x7E, 64, Alpha::kKept},  {"4444", 0x6D, 64, Alpha::kKept},     {"DXT1", 0x60, 16, Alpha::kBlack},
    {"DXT3", 0x61, 32, Alpha::kKept},  {"DXT5", 0x62, 32, Alpha::kKept},     {"indexed", 0x7B, 32, Alpha::kKept},
};

// A shape file whose one picture (entry "old0", and "!pal" before it for an
// indexed one) is of the format.
std::string OnePictureOf(const Format& format) {
  std::vector<ShapeEntry> entries;
  if (format.code == 0x7B) entries.push_back({"!pal", {quorvel::test::ImageRecord(0x24, 1, 1, {{9, 9, 9, 255}})}});
  entries.push_back({"old0", {ZeroRecord(format.code, 8, 4, format.bytes_8x4)}});
  return quorvel::test::ShapeFileBytes(entries);
}

// The picture as the format shows it: alpha dropped, or (DXT1's one bit)
// a transparent pixel black.
std::vector<Rgba> AsFormatShows(std::vector<Rgba> pixels, Alpha alpha) {
  for (Rgba& pixel : pixels) {
    if (alpha == Alpha::kOpaque) pixel[3] = 255;
    if (alpha == Alpha::kBlack && pixel[3] == 0) pixel = {0, 0, 0, 0};
  }
  return pixels;
}

// The line LIST shows for entry `index`.
std::string ListedLine(const std::string& listed, size_t index) {
  const std::string start = "\n  " + std::to_string(index) + "  ";
  const size_t at = listed.find(start);
  if (at == std::string::npos) return "";
  return listed.substr(at + 1, listed.find('\n', at + 1) - at - 1);
}

void ExpectPicture(const e2e::Scratch& scratch, const std::string& name, const std::vector<Rgba>& expected) {
  const quorvel::test::DecodedPng png = quorvel::test::ReadPng(scratch.Read(name));
  ASSERT_TRUE(png.ok) << name;
  ASSERT_EQ(png.width, 8);
  ASSERT_EQ(png.height, 4);
  std::vector<uint8_t> flat;
  for (const Rgba& pixel : expected) flat.insert(flat.end(), pixel.begin(), pixel.end());
  EXPECT_EQ(png.rgba, flat) << name;
}

// The new picture takes the file's format: of the one picture there, or the
// one its name asks for in a file of 8888 pictures.
TEST(CreateCases, ANewPictureInEveryFormat) {
  for (const Format& format : kFormats) {
    for (const bool by_name : {false, true}) {
      SCOPED_TRACE(std::string(format.word) + (by_name ? " by name" : " the file's"));
      e2e::Scratch scratch;
      const Format& held = by_name ? kFormats[0] : format;
      const size_t old_index = held.code == 0x7B ? 1 : 0;
      scratch.Write("car.fsh", OnePictureOf(held));
      ASSERT_EQ(scratch.Run({"EXPORT", "car.fsh"}).status, 0);
      const std::string old_png = scratch.Read("car/00" + std::to_string(old_index) + "-old0.png");
      const std::string number = "00" + std::to_string(old_index + 1);
      const std::string asked = by_name ? std::string(".") + format.word : "";
      const std::vector<Rgba> picture = TwoBlockPicture(true);
      scratch.Write("car/" + number + "-new" + asked + ".png", Png(8, 4, 4, picture));

      const e2e::RunResult imported = scratch.Run({"IMPORT", "car.fsh"});
      ASSERT_EQ(imported.status, 0) << imported.output << imported.errors;
      EXPECT_EQ(imported.output, "Importing car.fsh\n");
      const e2e::RunResult listed = scratch.Run({"LIST", "car.fsh"});
      EXPECT_NE(listed.output.find("entries " + std::to_string(old_index + 2)), std::string::npos) << listed.output;
      const std::string line = ListedLine(listed.output, old_index + 1);
      EXPECT_NE(line.find(std::string(" ") + format.word + " "), std::string::npos) << listed.output;
      EXPECT_NE(line.find(" 8x4  mipmaps 0"), std::string::npos) << listed.output;

      for (const std::string& name : scratch.Files()) {
        if (name.rfind("car/", 0) == 0) scratch.Write(name, "");
      }
      ASSERT_EQ(scratch.Run({"EXPORT", "car.fsh"}).status, 0);
      EXPECT_EQ(scratch.Read("car/00" + std::to_string(old_index) + "-old0.png"), old_png);
      ExpectPicture(scratch, "car/" + number + "-new_.png", AsFormatShows(picture, format.alpha));
    }
  }
}

// Every format to every other: nine entries, one of each format, each
// asked for the format `shift` places on, for every shift; each keeps its
// entry, name, centre, position and attachment.
TEST(CreateCases, AFormatChangeFromEachFormatToEachOther) {
  constexpr size_t kCount = std::size(kFormats);
  std::vector<ShapeEntry> entries;
  for (size_t i = 0; i < kCount; ++i) {
    ShapeRecord record = ZeroRecord(kFormats[i].code, 8, 4, kFormats[i].bytes_8x4);
    record.centre_x = static_cast<int16_t>(-3 - i);
    record.centre_y = 7;
    record.position_x = static_cast<uint16_t>(100 + i);
    record.position_y = 200;
    entries.push_back({"fm" + std::to_string(i) + "_", {record, quorvel::test::ShortRecord(0x70, "tag" + std::to_string(i))}});
  }
  entries.push_back({"!pal", {quorvel::test::ImageRecord(0x24, 1, 1, {{9, 9, 9, 255}})}});
  const std::string original = quorvel::test::ShapeFileBytes(entries);
  const std::vector<Rgba> picture = TwoBlockPicture(true);
  for (size_t shift = 1; shift < kCount; ++shift) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    e2e::Scratch scratch;
    scratch.Write("car.fsh", original);
    for (size_t i = 0; i < kCount; ++i) {
      const Format& to = kFormats[(i + shift) % kCount];
      scratch.Write("car/00" + std::to_string(i) + "-fm" + std::to_string(i) + "_." + to.word + ".png",
                    Png(8, 4, 4, picture));
    }
    const e2e::RunResult imported = scratch.Run({"IMPORT", "car.fsh"});
    ASSERT_EQ(imported.status, 0) << imported.output << imported.errors;
    const std::string listed = scratch.Run({"LIST", "car.fsh"}).output;
    const std::string bytes = scratch.Read("car.fsh");
    for (size_t i = 0; i < kCount; ++i) {
      const Format& to = kFormats[(i + shift) % kCount];
      SCOPED_TRACE(std::string(kFormats[i].word) + " to " + to.word);
      const std::string line = ListedLine(listed, i);
      EXPECT_NE(line.find("fm" + std::to_string(i) + "_ "), std::string::npos) << listed;
      EXPECT_NE(line.find(std::string(" ") + to.word + " "), std::string::npos) << listed;
      const uint32_t offset = static_cast<uint8_t>(bytes[16 + i * 8 + 4]) |
                              static_cast<uint32_t>(static_cast<uint8_t>(bytes[16 + i * 8 + 5])) << 8;
      const std::string header = original.substr(
          static_cast<uint8_t>(original[16 + i * 8 + 4]) |
              static_cast<uint32_t>(static_cast<uint8_t>(original[16 + i * 8 + 5])) << 8,
          16);
      EXPECT_EQ(bytes.substr(offset + 8, 6), header.substr(8, 6));  // centre, position x
      EXPECT_EQ(bytes[offset + 14], header[14]);                     // position y's low bits
      EXPECT_NE(bytes.find("tag" + std::to_string(i)), std::string::npos);
    }
    for (const std::string& name : scratch.Files()) {
      if (name.rfind("car/", 0) == 0) scratch.Write(name, "");
    }
    ASSERT_EQ(scratch.Run({"EXPORT", "car.fsh"}).status, 0);
    for (size_t i = 0; i < kCount; ++i) {
      const Format& to = kFormats[(i + shift) % kCount];
      SCOPED_TRACE(std::string(kFormats[i].word) + " to " + to.word);
      ExpectPicture(scratch, "car/00" + std::to_string(i) + "-fm" + std::to_string(i) + "_.png",
                    AsFormatShows(picture, to.alpha));
    }
  }
}

TEST(CreateCases, NewPicturesKeepTheFilesMipmapCountAndOrder) {
  e2e::Scratch scratch;
  scratch.Write("car.fsh", quorvel::test::ShapeFileBytes({{"old0", {ZeroRecord(0x7D, 4, 4, 84, 2)}}}));
  scratch.Write("car/001-b.png", Png(8, 4, 4, TwoBlockPicture(false)));
  scratch.Write("car/002-c.png", Png(8, 4, 4, TwoBlockPicture(true)));
  ASSERT_EQ(scratch.Run({"IMPORT", "car.fsh"}).status, 0);
  EXPECT_EQ(scratch.Run({"LIST", "car.fsh"}).output,
            "car.fsh: SHPI GIMX, entries 3\n"
            "  0  old0           8888  4x4  mipmaps 2\n"
            "  1  b\\x00\\x00\\x00  8888  8x4  mipmaps 2\n"
            "  2  c\\x00\\x00\\x00  8888  8x4  mipmaps 2\n");
  ASSERT_EQ(scratch.Run({"EXPORT", "car.fsh"}).status, 0);
  ExpectPicture(scratch, "car/002-c___.png", TwoBlockPicture(true));
}

TEST(CreateCases, AShapeFileMadeFromItsFolder) {
  e2e::Scratch scratch;
  scratch.Write("new/000-one.png", Png(8, 4, 4, TwoBlockPicture(true)));
  scratch.Write("new/001-two.dxt1.png", Png(8, 4, 3, TwoBlockPicture(false)));
  const e2e::RunResult made = scratch.Run({"--shape-id=ABCD", "IMPORT", "new.fsh"});
  ASSERT_EQ(made.status, 0) << made.output << made.errors;
  EXPECT_EQ(made.output, "Importing new.fsh\n");
  const std::string bytes = scratch.Read("new.fsh");
  ASSERT_GE(bytes.size(), 48u);
  EXPECT_EQ(bytes.substr(0, 4), "SHPI");
  EXPECT_EQ(bytes.substr(4, 4), quorvel::test::Little32(static_cast<uint32_t>(bytes.size())));
  EXPECT_EQ(bytes.substr(8, 8), quorvel::test::Little32(2) + "ABCD");
  EXPECT_EQ(bytes.substr(32, 16), std::string("Buy ERTS\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(scratch.Run({"LIST", "new.fsh"}).output,
            "new.fsh: SHPI ABCD, entries 2\n"
            "  0  one\\x00  8888  8x4  mipmaps 0\n"
            "  1  two\\x00  DXT1  8x4  mipmaps 0\n");
  scratch.Write("new/000-one.png", "");
  ASSERT_EQ(scratch.Run({"EXPORT", "new.fsh"}).status, 0);
  ExpectPicture(scratch, "new/000-one_.png", TwoBlockPicture(true));
  ExpectPicture(scratch, "new/001-two_.png", AsFormatShows(TwoBlockPicture(false), Alpha::kOpaque));

  // Without --shape-id the directory id is GIMX.
  scratch.Write("gimx/000-a.png", Png(8, 4, 4, TwoBlockPicture(true)));
  ASSERT_EQ(scratch.Run({"IMPORT", "gimx.fsh"}).status, 0);
  EXPECT_EQ(scratch.Read("gimx.fsh").substr(12, 4), "GIMX");
}

// A folder NAME.fsh/ that names no entry of the archive becomes a new
// entry after the others: stored plain, or as one stream with "+".
TEST(CreateCases, AShapeFileMadeInsideAnArchive) {
  for (const bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "+car.viv" : "car.viv");
    e2e::Scratch scratch;
    scratch.Write("car.viv", quorvel::test::BigfArchive({{"car.fsh", OnePictureOf(kFormats[0])},
                                                          {"readme.txt", "not a picture"}}));
    ASSERT_EQ(scratch.Run({"EXPORT", "car.viv"}).status, 0);
    scratch.Write("car/dash.fsh/000-a.png", Png(8, 4, 4, TwoBlockPicture(true)));
    scratch.Write("car/dash.fsh/001-b.565.png", Png(8, 4, 3, TwoBlockPicture(false)));
    scratch.Write("car/skip/000-a.png", Png(8, 4, 4, TwoBlockPicture(true)));  // no shape file's name
    const e2e::RunResult imported = scratch.Run({"IMPORT", plus ? "+car.viv" : "car.viv"});
    ASSERT_EQ(imported.status, 0) << imported.output << imported.errors;
    EXPECT_NE(imported.output.find("Adding dash.fsh\n"), std::string::npos) << imported.output;
    EXPECT_EQ(imported.output.find("Compressing dash.fsh") != std::string::npos, plus) << imported.output;
    const e2e::RunResult verified = scratch.Run({"VERIFY", "car.viv"});
    EXPECT_NE(verified.output.find(plus ? "entries 3, streams 1, problems 0" : "entries 3, streams 0, problems 0"),
              std::string::npos)
        << verified.output;
    scratch.Write("car/dash.fsh/000-a.png", "");
    ASSERT_EQ(scratch.Run({"EXPORT", "car.viv"}).status, 0);
    ExpectPicture(scratch, "car/dash.fsh/000-a___.png", TwoBlockPicture(true));
    ExpectPicture(scratch, "car/dash.fsh/001-b___.png", AsFormatShows(TwoBlockPicture(false), Alpha::kOpaque));
    EXPECT_FALSE(scratch.Exists("car/skip.fsh"));
  }
}

// A DDS file as the common editors write it: the DXT FourCC and linear
// size, or 32-bit B, G, R, A pixels with their masks; the mipmap count and
// caps when there is more than one level.
std::string Dds(const std::string& four_cc, uint32_t width, uint32_t height, const std::vector<std::string>& levels) {
  using quorvel::test::Little32;
  const bool pixels = four_cc.empty();
  const uint32_t many = levels.size() > 1 ? 1 : 0;
  std::string out = "DDS " + Little32(124) + Little32(0x1007 | (pixels ? 0x8 : 0x80000) | many * 0x20000) +
                    Little32(height) + Little32(width) +
                    Little32(pixels ? width * 4 : static_cast<uint32_t>(levels[0].size())) + Little32(0) +
                    Little32(static_cast<uint32_t>(levels.size())) + std::string(44, '\0');
  out += Little32(32) + Little32(pixels ? 0x41 : 0x4) + (pixels ? Little32(0) : four_cc) +
         Little32(pixels ? 32 : 0) + Little32(pixels ? 0x00FF0000 : 0) + Little32(pixels ? 0x0000FF00 : 0) +
         Little32(pixels ? 0x000000FF : 0) + Little32(pixels ? 0xFF000000 : 0);
  out += Little32(0x1000 | many * 0x400008) + std::string(16, '\0');
  for (const std::string& level : levels) out += level;
  return out;
}

// Seeded bytes: DXT blocks of any value are valid blocks.
std::string SeededBytes(size_t size, uint32_t seed) {
  std::string bytes;
  for (const quorvel::test::Rgba& colour : quorvel::test::ColourTable((size + 3) / 4, seed)) {
    bytes.append(colour.begin(), colour.end());
  }
  bytes.resize(size);
  return bytes;
}

// An 8x8 block record's levels: 8x8, 4x4, 2x2 and 1x1, one block each
// below the first.
std::vector<std::string> BlockLevels(size_t block_bytes, uint32_t seed) {
  return {SeededBytes(4 * block_bytes, seed), SeededBytes(block_bytes, seed + 1), SeededBytes(block_bytes, seed + 2),
          SeededBytes(block_bytes, seed + 3)};
}

std::string Joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces) out += piece;
  return out;
}

// The data of the record entry `entry` points at: `size` bytes after its header.
std::string RecordData(const std::string& shape, size_t entry, size_t size) {
  const size_t at = 16 + entry * 8 + 4;
  const uint32_t offset = static_cast<uint8_t>(shape[at]) | static_cast<uint32_t>(static_cast<uint8_t>(shape[at + 1])) << 8 |
                          static_cast<uint32_t>(static_cast<uint8_t>(shape[at + 2])) << 16;
  return shape.substr(offset + 16, size);
}

// The blocks of a DDS in the record's own format go in as they are, with
// the DDS's levels; for a new entry too.
TEST(CreateCases, DdsBlocksOfTheRecordsFormatAreCopiedUnchanged) {
  const struct {
    const char* four_cc;
    uint8_t code;
    size_t block;
  } kinds[] = {{"DXT1", 0x60, 8}, {"DXT3", 0x61, 16}, {"DXT5", 0x62, 16}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.four_cc);
    e2e::Scratch scratch;
    ShapeRecord record = ZeroRecord(kind.code, 8, 8, 0, 3);
    record.data = Joined(BlockLevels(kind.block, 1));
    scratch.Write("car.fsh", quorvel::test::ShapeFileBytes({{"tex0", {record}}}));
    const std::vector<std::string> levels = BlockLevels(kind.block, 50);
    scratch.Write("car/000-tex0.dds", Dds(kind.four_cc, 8, 8, levels));
    scratch.Write("car/001-new.dds", Dds(kind.four_cc, 8, 8, {levels[0], levels[1]}));
    const e2e::RunResult imported = scratch.Run({"IMPORT", "car.fsh"});
    ASSERT_EQ(imported.status, 0) << imported.output << imported.errors;
    const std::string shape = scratch.Read("car.fsh");
    EXPECT_EQ(RecordData(shape, 0, Joined(levels).size()), Joined(levels));
    EXPECT_EQ(RecordData(shape, 1, 5 * kind.block), levels[0] + levels[1]);
    const std::string listed = scratch.Run({"LIST", "car.fsh"}).output;
    EXPECT_NE(ListedLine(listed, 0).find(std::string(kind.four_cc) + "  8x8  mipmaps 3"), std::string::npos) << listed;
    EXPECT_NE(ListedLine(listed, 1).find(std::string(kind.four_cc) + "  8x8  mipmaps 1"), std::string::npos) << listed;
    ASSERT_EQ(scratch.Run({"EXPORT", "car.fsh"}).status, 0);
    EXPECT_TRUE(quorvel::test::ReadPng(scratch.Read("car/001-new_.png")).ok);

    // EXPORT --dds gives the blocks back as they are, and they change
    // nothing when imported again.
    for (const std::string& name : scratch.Files()) {
      if (name.rfind("car/", 0) == 0) std::filesystem::remove(scratch.path() + "/" + name);
    }
    ASSERT_EQ(scratch.Run({"--dds", "EXPORT", "car.fsh"}).status, 0);
    EXPECT_EQ(scratch.Read("car/000-tex0.dds").substr(128), Joined(levels));
    EXPECT_EQ(scratch.Read("car/001-new_.dds").substr(128), levels[0] + levels[1]);
    const e2e::RunResult again = scratch.Run({"IMPORT", "car.fsh"});
    EXPECT_EQ(again.output, "Nothing To Import For car.fsh\n") << again.errors;
  }
}

// A DDS of other pixels is taken as the pixels it holds: 32-bit pixels
// with their level into an 8888 record (whose layout is the DDS's own),
// and a DXT1 of two exact colours into a DXT5 record.
TEST(CreateCases, DdsOfAnotherFormatIsTakenAsItsPixels) {
  e2e::Scratch scratch;
  ShapeRecord wide = ZeroRecord(0x7D, 4, 2, 32 + 8, 1);
  ShapeRecord dxt5 = ZeroRecord(0x62, 4, 4, 16);
  scratch.Write("car.fsh", quorvel::test::ShapeFileBytes({{"wide", {wide}}, {"dxt5", {dxt5}}}));
  const std::string full = SeededBytes(32, 7);
  const std::string level = SeededBytes(8, 8);
  scratch.Write("car/000-wide.dds", Dds("", 4, 2, {full, level}));
  // c0 red, c1 blue (c0 > c1: four colours); every index 0 or 1.
  const std::string block = std::string("\x00\xF8\x1F\x00", 4) + std::string("\x44\x44\x11\x11", 4);
  scratch.Write("car/001-dxt5.dds", Dds("DXT1", 4, 4, {block}));
  const e2e::RunResult imported = scratch.Run({"IMPORT", "car.fsh"});
  ASSERT_EQ(imported.status, 0) << imported.output << imported.errors;
  const std::string shape = scratch.Read("car.fsh");
  EXPECT_EQ(RecordData(shape, 0, 40), full + level);
  EXPECT_EQ(scratch.Run({"LIST", "car.fsh"}).output,
            "car.fsh: SHPI GIMX, entries 2\n"
            "  0  wide  8888  4x2  mipmaps 1\n"
            "  1  dxt5  DXT5  4x4  mipmaps 0\n");
  ASSERT_EQ(scratch.Run({"EXPORT", "car.fsh"}).status, 0);
  const quorvel::test::DecodedPng png = quorvel::test::ReadPng(scratch.Read("car/001-dxt5.png"));
  ASSERT_TRUE(png.ok);
  for (size_t i = 0; i < 16; ++i) {
    const bool blue = (i / 4 < 2) ? (i % 4) % 2 == 0 : false;  // rows 0-1: 0x44 = indices 0,1,0,1
    const Rgba expected = (i / 4 < 2) ? (blue ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255})
                                      : ((i % 4) % 2 == 0 ? Rgba{0, 0, 255, 255} : Rgba{255, 0, 0, 255});
    EXPECT_EQ(Rgba({png.rgba[i * 4], png.rgba[i * 4 + 1], png.rgba[i * 4 + 2], png.rgba[i * 4 + 3]}), expected) << i;
  }
}

// Each mipmap level edited in turn lands as given; the others keep their
// bytes, a DXT record's blocks too.
TEST(CreateCases, MipmapLevelsEditedOneByOne) {
  e2e::Scratch scratch;
  ShapeRecord plain = ZeroRecord(0x7D, 8, 8, 0, 3);
  plain.data = SeededBytes((64 + 16 + 4 + 1) * 4, 3);
  ShapeRecord blocks = ZeroRecord(0x60, 8, 8, 0, 3);
  blocks.data = Joined(BlockLevels(8, 20));
  scratch.Write("car.fsh", quorvel::test::ShapeFileBytes({{"rgba", {plain}}, {"dxt1", {blocks}}}));
  std::string expected_plain = plain.data;
  std::string expected_blocks = blocks.data;
  const size_t starts[] = {0, 256, 320, 336};
  for (unsigned k = 1; k <= 3; ++k) {
    SCOPED_TRACE("level " + std::to_string(k));
    const int side = 8 >> k;
    std::vector<Rgba> pixels = quorvel::test::ColourTable(static_cast<size_t>(side * side), 90 + k);
    scratch.Write("car/000-rgba.mip" + std::to_string(k) + ".png", Png(side, side, 4, pixels));
    std::string stored;
    for (const Rgba& p : pixels) stored += std::string{static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0]), static_cast<char>(p[3])};
    expected_plain.replace(starts[k], stored.size(), stored);
    const e2e::RunResult imported = scratch.Run({"IMPORT", "car.fsh"});
    ASSERT_EQ(imported.status, 0) << imported.output << imported.errors;
    // The levels above and the one given as expected; those below are
    // made from it, and the last one given ends the record as given.
    const std::string data = RecordData(scratch.Read("car.fsh"), 0, expected_plain.size());
    const size_t given_end = k == 3 ? expected_plain.size() : starts[k + 1];
    EXPECT_EQ(data.substr(0, given_end), expected_plain.substr(0, given_end));
    if (k < 3) {
      EXPECT_NE(data.substr(given_end), plain.data.substr(given_end));
    }
  }
  // Level 2 of the DXT1 record, of one colour: the levels above keep their
  // blocks, level 3 is made from it (the same colour), and all read back.
  const Rgba red = {255, 0, 0, 255};
  scratch.Write("car/001-dxt1.mip2.png", Png(2, 2, 3, std::vector<Rgba>(4, red)));
  ASSERT_EQ(scratch.Run({"IMPORT", "car.fsh"}).status, 0);
  const std::string data = RecordData(scratch.Read("car.fsh"), 1, expected_blocks.size());
  EXPECT_EQ(data.substr(0, 40), expected_blocks.substr(0, 40));
  EXPECT_NE(data.substr(40, 8), expected_blocks.substr(40, 8));
  // Both lower blocks of one red colour: c0 (or c1) is 0xF800 and every
  // index picks it.
  for (const size_t at : {size_t{40}, size_t{48}}) {
    const std::string block = data.substr(at, 8);
    EXPECT_TRUE(block.substr(0, 2) == std::string("\x00\xF8", 2) || block.substr(2, 2) == std::string("\x00\xF8", 2))
        << at;
  }
  const std::string listed = scratch.Run({"LIST", "car.fsh"}).output;
  EXPECT_NE(ListedLine(listed, 1).find("DXT1  8x8  mipmaps 3"), std::string::npos) << listed;

  // What EXPORT --mipmaps writes comes back unchanged, and its level 1 of the
  // DXT1 record edited lands there and in the levels made from it only.
  const std::string before = scratch.Read("car.fsh");
  for (const std::string& name : scratch.Files()) {
    if (name.rfind("car/", 0) == 0) std::filesystem::remove(scratch.path() + "/" + name);
  }
  ASSERT_EQ(scratch.Run({"--mipmaps", "EXPORT", "car.fsh"}).status, 0);
  EXPECT_EQ(scratch.Run({"IMPORT", "car.fsh"}).output, "Nothing To Import For car.fsh\n");
  scratch.Write("car/001-dxt1.mip1.png", Png(4, 4, 3, std::vector<Rgba>(16, Rgba{0, 0, 255, 255})));
  ASSERT_EQ(scratch.Run({"IMPORT", "car.fsh"}).status, 0);
  const std::string after = RecordData(scratch.Read("car.fsh"), 1, expected_blocks.size());
  const std::string old_blocks = RecordData(before, 1, expected_blocks.size());
  EXPECT_EQ(after.substr(0, 32), old_blocks.substr(0, 32));
  EXPECT_NE(after.substr(32, 8), old_blocks.substr(32, 8));
  EXPECT_EQ(RecordData(scratch.Read("car.fsh"), 0, expected_plain.size()), RecordData(before, 0, expected_plain.size()));
}

// Three pictures share the global palette of four colours; new colours in
// them, four in all, are made a new palette with --new-palette, and each
// picture comes back exactly. Without the option the palette stays and the
// line says so; with a picture missing nothing changes.
// A new picture has the levels its files give (level files, or a DDS's own
// levels) even in a file whose most used count is less, so a folder EXPORT
// wrote with --mipmaps or --dds makes a shape file with every level.
TEST(CreateCases, ANewPictureHasTheLevelsItsFilesGive) {
  e2e::Scratch scratch;
  scratch.Write("new/000-a.png", Png(8, 4, 4, TwoBlockPicture(true)));
  scratch.Write("new/000-a.mip1.png", Png(4, 2, 4, std::vector<Rgba>(8, Rgba{1, 2, 3, 255})));
  scratch.Write("new/001-b.dds", Dds("", 8, 4, {SeededBytes(128, 1), SeededBytes(32, 2), SeededBytes(8, 3)}));
  const e2e::RunResult made = scratch.Run({"IMPORT", "new.fsh"});
  ASSERT_EQ(made.status, 0) << made.output << made.errors;
  EXPECT_EQ(scratch.Run({"LIST", "new.fsh"}).output,
            "new.fsh: SHPI GIMX, entries 2\n"
            "  0  a\\x00\\x00\\x00  8888  8x4  mipmaps 1\n"
            "  1  b\\x00\\x00\\x00  8888  8x4  mipmaps 2\n");
  ASSERT_EQ(scratch.Run({"--mipmaps", "EXPORT", "new.fsh"}).status, 0);
  const quorvel::test::DecodedPng png = quorvel::test::ReadPng(scratch.Read("new/000-a___.mip1.png"));
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, 4);
  EXPECT_EQ(png.rgba, std::vector<uint8_t>({1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255,
                                            1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255}));
}

TEST(CreateCases, NewPaletteOverThreePicturesSharingIt) {
  const std::vector<Rgba> old_colours = {{10, 20, 30, 255}, {40, 50, 60, 255}, {70, 80, 90, 255}, {1, 2, 3, 255}};
  std::vector<ShapeEntry> entries = {{"!pal", {quorvel::test::ImageRecord(0x24, 4, 1, old_colours)}}};
  for (const char* name : {"ind1", "ind2", "ind3"}) {
    entries.push_back({name, {quorvel::test::ImageRecord(0x7B, 2, 1, {{0, 0, 0, 0}, {1, 0, 0, 0}})}});
  }
  const std::string original = quorvel::test::ShapeFileBytes(entries);
  const std::vector<std::vector<Rgba>> pictures = {
      {{255, 0, 0, 255}, {0, 255, 0, 255}}, {{0, 255, 0, 255}, {0, 0, 255, 255}}, {{255, 255, 255, 255}, {255, 0, 0, 255}}};
  const auto edited = [&](e2e::Scratch& scratch) {
    scratch.Write("car.fsh", original);
    for (size_t i = 0; i < 3; ++i) {
      scratch.Write("car/00" + std::to_string(i + 1) + "-ind" + std::to_string(i + 1) + ".png", Png(2, 1, 3, pictures[i]));
    }
  };
  {
    e2e::Scratch scratch;
    edited(scratch);
    const e2e::RunResult imported = scratch.Run({"--new-palette", "IMPORT", "car.fsh"});
    ASSERT_EQ(imported.status, 0) << imported.output << imported.errors;
    EXPECT_EQ(imported.output, "Importing car.fsh\n");
    EXPECT_EQ(scratch.Run({"LIST", "car.fsh"}).output,
              "car.fsh: SHPI GIMX, entries 4\n"
              "  0  !pal  palette  4x1  mipmaps 0\n"
              "  1  ind1  indexed  2x1  mipmaps 0\n"
              "  2  ind2  indexed  2x1  mipmaps 0\n"
              "  3  ind3  indexed  2x1  mipmaps 0\n");
    ASSERT_EQ(scratch.Run({"EXPORT", "car.fsh"}).status, 0);
    for (size_t i = 0; i < 3; ++i) {
      const quorvel::test::DecodedPng png =
          quorvel::test::ReadPng(scratch.Read("car/00" + std::to_string(i + 1) + "-ind" + std::to_string(i + 1) + ".png"));
      ASSERT_TRUE(png.ok);
      std::vector<uint8_t> flat;
      for (const Rgba& pixel : pictures[i]) flat.insert(flat.end(), pixel.begin(), pixel.end());
      EXPECT_EQ(png.rgba, flat) << i;
    }
  }
  {
    e2e::Scratch scratch;
    edited(scratch);
    const e2e::RunResult kept = scratch.Run({"IMPORT", "car.fsh"});
    ASSERT_EQ(kept.status, 0);
    EXPECT_NE(kept.output.find("car.fsh entry 1: 2 pixels not in the shared palette took the nearest colour "
                               "(--new-palette makes it anew)"),
              std::string::npos)
        << kept.output;
  }
  e2e::Case missing = e2e::Unchanged("a picture of the palette missing", {"--new-palette", "IMPORT", "car.fsh"},
                                     {{"car.fsh", original}, {"car/001-ind1.png", Png(2, 1, 3, pictures[0])},
                                      {"car/003-ind3.png", Png(2, 1, 3, pictures[2])}},
                                     10, "QUORVEL ERROR: New Palette Needs Every Picture Of It, Missing car/002-ind2.png\n");
  missing.check_output = false;
  e2e::RunCase(missing);
}

// A palette PNG of the record's own palette maps its indices as they are:
// with a colour twice in the palette, an index moved to the other copy is
// kept, though the pixels look the same.
TEST(CreateCases, APalettePngInKeepsItsIndices) {
  const std::vector<Rgba> colours = {{10, 20, 30, 255}, {40, 50, 60, 255}, {10, 20, 30, 255}, {1, 2, 3, 255}};
  ShapeRecord indexed = quorvel::test::ImageRecord(0x7B, 2, 2, {{0, 0, 0, 0}, {1, 0, 0, 0}, {3, 0, 0, 0}, {1, 0, 0, 0}});
  const std::string original = quorvel::test::ShapeFileBytes(
      {{"!pal", {quorvel::test::ImageRecord(0x24, 4, 1, colours)}}, {"ind0", {indexed}}});
  e2e::Scratch scratch;
  scratch.Write("car.fsh", original);
  ASSERT_EQ(scratch.Run({"EXPORT", "car.fsh"}).status, 0);
  std::string png = scratch.Read("car/001-ind0.png");
  // The exported PNG is a palette PNG of 8-bit indices: its one IDAT holds a
  // zlib stream; the indices are written anew with the first pixel's index
  // 0 -> 2 (the same colour).
  const size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  ASSERT_NE(png.find("PLTE"), std::string::npos);
  const std::vector<uint8_t> rows = {0, 2, 1, 0, 3, 1};  // filter 0, two indices a row
  std::string stored = "\x78\x01";
  stored += '\x01';
  stored += quorvel::test::Little16(6).substr(0, 2) + quorvel::test::Little16(0xFFFF ^ 6).substr(0, 2);
  stored.append(rows.begin(), rows.end());
  uint32_t a = 1, b = 0;
  for (const uint8_t byte : rows) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  const uint32_t adler = b << 16 | a;
  for (int shift = 24; shift >= 0; shift -= 8) stored += static_cast<char>(adler >> shift);
  const std::string chunk = "IDAT" + stored;
  uint32_t crc = 0xFFFFFFFF;
  for (const char c : chunk) {
    crc ^= static_cast<uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  crc ^= 0xFFFFFFFF;
  std::string big_length, big_crc;
  for (int shift = 24; shift >= 0; shift -= 8) big_length += static_cast<char>(stored.size() >> shift);
  for (int shift = 24; shift >= 0; shift -= 8) big_crc += static_cast<char>(crc >> shift);
  const uint32_t old_length = static_cast<uint8_t>(png[idat - 4]) << 24 | static_cast<uint8_t>(png[idat - 3]) << 16 |
                              static_cast<uint8_t>(png[idat - 2]) << 8 | static_cast<uint8_t>(png[idat - 1]);
  png.replace(idat - 4, 4 + 4 + old_length + 4, big_length + chunk + big_crc);
  scratch.Write("car/001-ind0.png", png);

  const e2e::RunResult imported = scratch.Run({"IMPORT", "car.fsh"});
  ASSERT_EQ(imported.status, 0) << imported.output << imported.errors;
  EXPECT_EQ(imported.output, "Importing car.fsh\n");
  EXPECT_EQ(RecordData(scratch.Read("car.fsh"), 1, 4), std::string("\x02\x01\x03\x01", 4));
  ASSERT_EQ(scratch.Run({"EXPORT", "car.fsh"}).status, 0);
  const quorvel::test::DecodedPng again = quorvel::test::ReadPng(scratch.Read("car/001-ind0.png"));
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.rgba, std::vector<uint8_t>({10, 20, 30, 255, 40, 50, 60, 255, 1, 2, 3, 255, 40, 50, 60, 255}));
}

// IMPORT writes its streams with the smallest parse; --fast gives the
// rules' stream, the one COMPRESS writes for the same bytes.
TEST(CreateCases, StreamsAreTheSmallestUnlessFast) {
  std::vector<Rgba> repeated;
  for (int i = 0; i < 64 * 16; ++i) repeated.push_back(quorvel::test::ColourTable(7, 5)[static_cast<size_t>(i * i % 7)]);
  const std::string shape = quorvel::test::ShapeFileBytes({{"tex0", {quorvel::test::ImageRecord(0x7D, 64, 16, repeated)}}});
  std::string streams[2];
  for (const bool fast : {false, true}) {
    e2e::Scratch scratch;
    scratch.Write("car.qfs", quorvel::test::LiteralStream(shape));
    scratch.Write("car/000-tex0.png", Png(2, 2, 4, TwoBlockPicture(true)));
    std::vector<std::string> arguments = {"IMPORT", "car.qfs"};
    if (fast) arguments.insert(arguments.begin(), "--fast");
    ASSERT_EQ(scratch.Run(arguments).status, 0);
    streams[fast] = scratch.Read("car.qfs");
    ASSERT_EQ(scratch.Run({"DECOMPRESS", "car.qfs"}).status, 0);
    const std::string decoded = scratch.Read("car.qfs");
    ASSERT_EQ(scratch.Run({"COMPRESS", "car.qfs"}).status, 0);
    EXPECT_EQ(streams[fast] == scratch.Read("car.qfs"), fast);
    EXPECT_EQ(decoded.substr(0, 4), "SHPI");
  }
  EXPECT_LT(streams[0].size(), streams[1].size());
}

TEST(CreateCases, ErrorsChangeNothing) {
  const std::string shapes = OnePictureOf(kFormats[0]);
  const std::string png = Png(8, 4, 4, TwoBlockPicture(true));
  std::vector<e2e::Case> cases;
  cases.push_back(e2e::Unchanged("a gap after the last entry", {"IMPORT", "car.fsh"},
                                 {{"car.fsh", shapes}, {"car/001-a.png", png}, {"car/003-c.png", png}}, 10,
                                 "QUORVEL ERROR: No Shape For Image car/003-c.png\n"));
  cases.push_back(e2e::Unchanged("a gap in a new shape file", {"IMPORT", "new.fsh"},
                                 {{"new/000-a.png", png}, {"new/002-c.png", png}}, 10,
                                 "QUORVEL ERROR: No Shape For Image new/002-c.png\n"));
  cases.push_back(e2e::Unchanged("a new entry's name too long", {"IMPORT", "car.fsh"},
                                 {{"car.fsh", shapes}, {"car/001-abcde.png", png}}, 10,
                                 "QUORVEL ERROR: Unreadable Image car/001-abcde.png: the entry name abcde is "
                                 "longer than 4 bytes\n"));
  cases.push_back(e2e::Unchanged("a new picture that is no PNG", {"IMPORT", "new.fsh"},
                                 {{"new/000-a.png", "GIF89a"}}, 10,
                                 "QUORVEL ERROR: Unreadable Image new/000-a.png\n"));
  ShapeRecord mipmapped = ZeroRecord(0x7D, 8, 4, (32 + 8 + 2) * 4, 2);
  const std::string with_levels = quorvel::test::ShapeFileBytes({{"old0", {mipmapped}}});
  cases.push_back(e2e::Unchanged("a level of the wrong size", {"IMPORT", "car.fsh"},
                                 {{"car.fsh", with_levels}, {"car/000-old0.mip1.png", Png(2, 2, 4, TwoBlockPicture(true))}},
                                 10, "QUORVEL ERROR: Unreadable Image car/000-old0.mip1.png: level 1 is 2x2, not 4x2\n"));
  cases.push_back(e2e::Unchanged("a level past the record's", {"IMPORT", "car.fsh"},
                                 {{"car.fsh", with_levels}, {"car/000-old0.mip3.png", Png(1, 1, 4, {{1, 2, 3, 4}})}},
                                 10, "QUORVEL ERROR: Unreadable Image car/000-old0.mip3.png: level 3 of a picture of 2 "
                                     "mipmap levels\n"));
  cases.push_back(e2e::Unchanged("two pictures for one number", {"IMPORT", "car.fsh"},
                                 {{"car.fsh", shapes}, {"car/000-old0.png", png},
                                  {"car/000-old0.dds", Dds("", 8, 4, {SeededBytes(128, 1)})}},
                                 10, "QUORVEL ERROR: Unreadable Image car/000-old0.dds: two pictures for entry 0\n"));
  cases.push_back(e2e::Unchanged("a DDS that is none", {"IMPORT", "car.fsh"},
                                 {{"car.fsh", shapes}, {"car/000-old0.dds", "DDS "}}, 10, ""));
  for (e2e::Case& c : cases) {
    c.check_output = false;
    e2e::RunCase(c);
  }
}

TEST(CreateCases, WarningsSayWhatItDid) {
  const std::string shapes = OnePictureOf(kFormats[0]);
  std::vector<Rgba> see_through(32, Rgba{1, 2, 3, 0});
  const std::string transparent =
      quorvel::test::ShapeFileBytes({{"old0", {quorvel::test::ImageRecord(0x7D, 8, 4, see_through)}}});
  struct Row {
    const char* title;
    std::vector<e2e::FileSpec> before;
    std::string output;
    std::string message;
  };
  const Row rows[] = {
      {"a size change", {{"car.fsh", shapes}, {"car/000-old0.png", Png(2, 1, 4, {{1, 2, 3, 4}, {5, 6, 7, 8}})}},
       "Importing car.fsh\n", "quorvel: warning: car/000-old0.png: 8x4 becomes 2x1"},
      {"transparency lost", {{"car.fsh", transparent}, {"car/000-old0.png", Png(8, 4, 3, TwoBlockPicture(false))}},
       "Importing car.fsh\n",
       "quorvel: warning: car/000-old0.png: no alpha in the PNG, so every pixel of a picture that had "
       "transparency becomes opaque"},
      {"no folder", {{"car.fsh", shapes}}, "Nothing To Import For car.fsh\n",
       "quorvel: warning: car: no such folder, nothing imported from it"},
      {"no numbered picture", {{"car.fsh", shapes}, {"car/a.png", "x"}}, "Nothing To Import For car.fsh\n",
       "quorvel: warning: car: no numbered picture, nothing imported from it"},
      {"files not read", {{"car.fsh", shapes}, {"car/000-old0.png", Png(8, 4, 4, TwoBlockPicture(true))},
                           {"car/notes.txt", "x"}},
       "Importing car.fsh\n",
       "quorvel: warning: car: not read, as their names do not begin with a number: notes.txt"},
  };
  for (const Row& row : rows) {
    e2e::Case c;
    c.title = row.title;
    c.arguments = {"IMPORT", "car.fsh"};
    c.before = row.before;
    c.output = row.output;
    c.messages = {row.message};
    if (row.title == std::string("no numbered picture")) {
      c.messages = {"quorvel: warning: car: not read, as their names do not begin with a number: a.png", row.message};
    }
    e2e::RunCase(c);
  }
}

}  // namespace
