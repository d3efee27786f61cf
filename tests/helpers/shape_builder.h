// Shape files for tests, written field by field from the container's
// description and independent of the program's reader, with pixels made
// from tables of 8-bit colours.
//
// Self-contained (the standard library only), so the end-to-end runner can
// link it as well as the unit tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::test {

using Rgba = std::array<uint8_t, 4>;

struct ShapeRecord {
  uint8_t code = 0;  // without the compressed bit; `compress` sets it
  uint16_t width = 0;
  uint16_t height = 0;
  int16_t centre_x = 0;
  int16_t centre_y = 0;
  uint16_t position_x = 0;
  uint16_t position_y = 0;
  uint8_t flags = 0;
  uint8_t mipmaps = 0;
  std::string data;       // after the 16-byte header (or the 4 link bytes, when short)
  std::string padding;    // after the data, inside the record
  bool short_header = false;  // an attachment of the link bytes and `data` alone
  bool compress = false;      // `data` stored as one literal stream, bit 7 set
};

// An attachment: a record of the link bytes and `data` alone.
ShapeRecord ShortRecord(uint8_t code, std::string data);

struct ShapeEntry {
  std::string name;  // 4 bytes
  std::vector<ShapeRecord> chain;
};

struct ShapeLayout {
  std::string id = "GIMX";
  std::string after_directory;  // padding before the first record
  std::vector<size_t> order;    // the chains' order in the file (default: directory order)
  bool next_on_last = false;    // the next-offset set on every record, the last of a chain too
  std::string trailing;         // bytes after the last record
};

std::string Little16(uint32_t value);
std::string Little32(uint32_t value);

std::string ShapeFileBytes(const std::vector<ShapeEntry>& entries, const ShapeLayout& layout = {});

// The "Buy ERTS" padding up to the 16-byte boundary after a directory of
// `entry_count` entries.
std::string BuyErtsPadding(size_t entry_count);

// Pixels of a table in one of the plain image codes (7B takes the indices
// from the red channel), narrowed by dropping low bits; and a palette's
// colours in one of the palette codes.
std::string EncodePixels(uint8_t code, const std::vector<Rgba>& pixels);
std::string EncodePalette(uint8_t code, const std::vector<Rgba>& colours);

// Colours as the program must widen them back from a code: each channel's
// kept bits repeated (5 bits v<<3|v>>2, 6 bits v<<2|v>>4, 4 bits v*17),
// the alpha of codes without one 255.
Rgba Widened(uint8_t code, const Rgba& colour);

// An image record (or palette, width = colours, height 1) with its table.
ShapeRecord ImageRecord(uint8_t code, uint16_t width, uint16_t height, const std::vector<Rgba>& pixels);

// Seeded colours, the same on every build.
std::vector<Rgba> ColourTable(size_t count, uint32_t seed);

// One picture a shape file must export, as the rules fix it.
struct ExpectedPicture {
  std::string file;  // NNN-NAME.png
  int width = 0;
  int height = 0;
  int channels = 0;  // 3 RGB, 4 RGBA
  std::vector<Rgba> pixels;
};

// A shape file of every image code and every palette code (global and
// attached), attachments, a compressed record, mipmaps, "Buy ERTS" padding,
// two entries of one name, the chains in reverse directory order, and one
// record of a code out of scope; with the pictures it exports and the
// names of those it skips (NNN-NAME, no extension).
struct ShapeFixture {
  std::string bytes;
  std::vector<ExpectedPicture> pictures;
  std::vector<std::string> skipped;
};
ShapeFixture EveryCodeFixture();

// A small shape file of two 8888 pictures, for archives and sizes.
std::string TwoPictureShapeFile(uint32_t seed);

}  // namespace quorvel::test
