/*
 * Decodes the pixels and palettes of shape records into RGBA pictures, and shrinks pictures to
 * thumbnails. DecodeEntryPicture checks the record's type and size, fetches the palette if the
 * pixels are indices, checks the data's length and then calls DecodePixels for the wanted level.
 * DecodePixels takes one of three ways: compressed blocks, palette indices, or colours stored
 * pixel by pixel. The inner decoders do not check the length of their input, so those checks must
 * come before them.
 */
#include "shapes/pixels.h"

#include <algorithm>

#include "shapes/mipmaps.h"
#include "support/byte_order.h"

namespace quorvel::shapes {
namespace {

using Colour = std::array<uint8_t, 4>;

// Repeats the top bits in the low ones so that the ends of the range are reached: 31 gives 248 | 7
// = 255. `v` must be within its bit count, or the cast cuts it.
uint8_t Widen5(uint32_t v) { return static_cast<uint8_t>(v << 3 | v >> 2); }
uint8_t Widen6(uint32_t v) { return static_cast<uint8_t>(v << 2 | v >> 4); }
uint8_t Widen4(uint32_t v) { return static_cast<uint8_t>(v * 17); }

// Shifts bind tighter than &, so each field is moved down first and masked after: 0xF800 gives red
// 31, widened to 255.
Colour From565(uint32_t v) { return {Widen5(v >> 11 & 31), Widen6(v >> 5 & 63), Widen5(v & 31), 255}; }

Colour From1555(uint32_t v) {
  return {Widen5(v >> 10 & 31), Widen5(v >> 5 & 31), Widen5(v & 31),
          static_cast<uint8_t>(v & 0x8000 ? 255 : 0)};
}

Colour From4444(uint32_t v) {
  return {Widen4(v >> 8 & 15), Widen4(v >> 4 & 15), Widen4(v & 15), Widen4(v >> 12 & 15)};
}

// Does no bounds check: an `x` past the width would land in the next row, so callers must clip.
void Put(Picture& picture, uint32_t x, uint32_t y, const Colour& colour) {
  std::copy(colour.begin(), colour.end(), picture.rgba.begin() + (size_t{y} * picture.width + x) * 4);
}

// The four colours of a colour block; DXT1 blocks with c0 <= c1 have three
// and transparent black.
std::array<Colour, 4> BlockColours(uint32_t c0, uint32_t c1, bool allow_three) {
  // The packed values themselves are compared, so the order of the two colours chooses the mode.
  // Red 0xF800 before blue 0x001F gives (170, 0, 85) and (85, 0, 170) in between. Swapped, with
  // `allow_three`, they give (127, 0, 127) and transparent black.
  const Colour a = From565(c0);
  const Colour b = From565(c1);
  std::array<Colour, 4> colours{a, b, {}, {}};
  for (int k = 0; k < 3; ++k) {
    // Without `allow_three` the order does not matter and there are always four opaque colours.
    if (c0 > c1 || !allow_three) {
      colours[2][k] = static_cast<uint8_t>((2 * a[k] + b[k]) / 3);
      colours[3][k] = static_cast<uint8_t>((a[k] + 2 * b[k]) / 3);
    } else {
      colours[2][k] = static_cast<uint8_t>((a[k] + b[k]) / 2);
    }
  }
  colours[2][3] = 255;
  colours[3][3] = (c0 > c1 || !allow_three) ? 255 : 0;
  return colours;
}

// The 16 alpha values of a DXT5 alpha block, in pixel order.
std::array<uint8_t, 16> Dxt5Alpha(std::span<const uint8_t> block) {
  const uint32_t a0 = block[0], a1 = block[1];
  std::array<uint8_t, 8> values{static_cast<uint8_t>(a0), static_cast<uint8_t>(a1)};
  // With a0 above a1, six values lie between them: 255 and 0 give 218 first (6 * 255 / 7).
  // Otherwise, equal ends included, four lie between and the last two are fixed at 0 and 255: ends
  // 0 and 255 give 51, 102, 153 and 204.
  if (a0 > a1) {
    for (uint32_t k = 1; k <= 6; ++k) values[k + 1] = static_cast<uint8_t>(((7 - k) * a0 + k * a1) / 7);
  } else {
    for (uint32_t k = 1; k <= 4; ++k) values[k + 1] = static_cast<uint8_t>(((5 - k) * a0 + k * a1) / 5);
    values[6] = 0;
    values[7] = 255;
  }
  // Six bytes, lowest first, make 48 bits: a 3-bit index for each of 16 pixels, pixel 0 in the
  // lowest bits.
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= uint64_t{block[2 + i]} << (8 * i);
  std::array<uint8_t, 16> alpha{};
  for (int i = 0; i < 16; ++i) alpha[i] = values[bits >> (3 * i) & 7];
  return alpha;
}

void DecodeBlocks(uint8_t type, Picture& picture, std::span<const uint8_t> data) {
  const uint32_t block_bytes = type == kDxt1 ? 8 : 16;
  // Rounds up, since a part block at the edge is stored whole: a 5 x 5 picture takes 2 x 2 blocks,
  // which is 32 bytes in DXT1. `data` must hold them all.
  const uint32_t across = (picture.width + 3) / 4;
  const uint32_t down = (picture.height + 3) / 4;
  for (uint32_t by = 0; by < down; ++by) {
    for (uint32_t bx = 0; bx < across; ++bx) {
      const std::span<const uint8_t> block =
          data.subspan((size_t{by} * across + bx) * block_bytes, block_bytes);
      // The colour part is the last 8 bytes; in a DXT1 block that is the whole block, in the
      // others the alpha part comes before it.
      const std::span<const uint8_t> colour = block.subspan(block_bytes - 8);
      const auto colours = BlockColours(GetLittle16(&colour[0]), GetLittle16(&colour[2]), type == kDxt1);
      std::array<uint8_t, 16> alpha{};
      if (type == kDxt3) {
        // Two pixels share a byte, the first in its low four bits.
        for (int i = 0; i < 16; ++i) alpha[i] = Widen4(block[i / 2] >> (4 * (i % 2)) & 15);
      } else if (type == kDxt5) {
        alpha = Dxt5Alpha(block);
      }
      for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        // Drops the pixels of edge blocks that lie outside the picture, which Put would write to
        // the wrong place.
        if (x >= picture.width || y >= picture.height) continue;
        // One byte holds a row of four 2-bit indices, leftmost pixel lowest: pixel 6 (row 1,
        // column 2) is in byte 5, shifted down by 4.
        Colour pixel = colours[colour[4 + i / 4] >> (2 * (i % 4)) & 3];
        if (type != kDxt1) pixel[3] = alpha[i];
        Put(picture, x, y, pixel);
      }
    }
  }
}

// `i` counts pixels, not bytes. A type without a case gives transparent black.
Colour PixelAt(uint8_t type, std::span<const uint8_t> data, size_t i) {
  switch (type) {
    case kBgra8888: return {data[i * 4 + 2], data[i * 4 + 1], data[i * 4], data[i * 4 + 3]};
    case kBgr888: return {data[i * 3 + 2], data[i * 3 + 1], data[i * 3], 255};
    case kRgb565: return From565(GetLittle16(&data[i * 2]));
    case kArgb1555: return From1555(GetLittle16(&data[i * 2]));
    case kArgb4444: return From4444(GetLittle16(&data[i * 2]));
    default: return {};
  }
}

}  // namespace

// Tells what the layout can hold, not whether a pixel is transparent. kIndexed gives false here;
// DecodePixels takes the answer from the palette instead.
bool TypeHasAlpha(uint8_t type) {
  switch (type) {
    case kBgra8888:
    case kArgb1555:
    case kArgb4444:
    case kDxt1:
    case kDxt3:
    case kDxt5:
    case kPaletteBgra:
    case kPalette1555: return true;
    default: return false;
  }
}

// `data` must hold `count` colours of this type. An unknown type reads nothing and gives
// transparent black throughout.
Palette DecodePalette(uint8_t type, uint32_t count, std::span<const uint8_t> data) {
  Palette palette;
  palette.has_alpha = TypeHasAlpha(type);
  palette.colours.resize(count);
  for (size_t i = 0; i < count; ++i) {
    Colour& c = palette.colours[i];
    switch (type) {
      case kPaletteRgb: c = {data[i * 3], data[i * 3 + 1], data[i * 3 + 2], 255}; break;
      case kPaletteRgb6:
        // The mask keeps the six bits that Widen6 expects, so 63 becomes 255 and higher bits in
        // the byte have no effect.
        c = {Widen6(data[i * 3] & 63), Widen6(data[i * 3 + 1] & 63), Widen6(data[i * 3 + 2] & 63), 255};
        break;
      case kPaletteBgra: c = PixelAt(kBgra8888, data, i); break;
      case kPalette1555: c = From1555(GetLittle16(&data[i * 2])); break;
      case kPalette565: c = From565(GetLittle16(&data[i * 2])); break;
      default: c = {0, 0, 0, 0}; break;
    }
  }
  return palette;
}

// `data` must hold the whole picture in this layout. `palette` is read for kIndexed alone, and
// must not be null then.
Picture DecodePixels(uint8_t type, uint32_t width, uint32_t height, std::span<const uint8_t> data,
                     const Palette* palette) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.has_alpha = TypeHasAlpha(type);
  // Room for a filter byte per row beside the pixels, untouched until then:
  // the PNG writer filters the rows in place (EncodePng).
  picture.rgba.reserve(size_t{width} * height * 4 + height);
  picture.rgba.assign(size_t{width} * height * 4, 0);
  if (IsBlockType(type)) {
    DecodeBlocks(type, picture, data);
    return picture;
  }
  const size_t pixels = size_t{width} * height;
  if (type == kIndexed) {
    picture.has_alpha = palette->has_alpha;
    // The indices are kept as the file has them, even those past the palette, so whoever uses them
    // must compare them with the number of colours.
    picture.indexed = PaletteIndices{palette->colours, {data.begin(), data.begin() + static_cast<std::ptrdiff_t>(pixels)}};
    for (size_t i = 0; i < pixels; ++i) {
      const uint8_t index = data[i];
      if (index < palette->colours.size()) {
        std::copy_n(palette->colours[index].begin(), 4, picture.rgba.begin() + i * 4);
      } else {
        picture.has_alpha = true;  // stays transparent black
      }
    }
    return picture;
  }
  for (size_t i = 0; i < pixels; ++i) {
    const Colour c = PixelAt(type, data, i);
    std::copy(c.begin(), c.end(), picture.rgba.begin() + i * 4);
  }
  return picture;
}

// Gives nothing both when the entry has no palette record and when that record's data are too
// short.
std::optional<Palette> EntryPalette(const ShapeFile& file, std::span<const uint8_t> bytes, size_t entry_index) {
  const Record* record = PaletteFor(file, entry_index);
  if (record == nullptr) return std::nullopt;
  // Must outlive `colours`, which may point into it.
  std::vector<uint8_t> scratch;
  const std::span<const uint8_t> colours = RecordData(bytes, *record, scratch);
  // A compressed palette that does not decode (a file read without its
  // streams decoded) has none.
  if (colours.size() < ImageBytes(record->type(), record->header->width, 1)) return std::nullopt;
  // A palette record's width is its number of colours; the length test above treats it as a
  // picture one row high.
  return DecodePalette(record->type(), record->header->width, colours);
}

// `entry_index` must be within `file.entries`. The first check that fails decides the outcome, so
// an indexed image with neither palette nor enough data reports kNoPalette.
EntryPicture DecodeEntryPicture(const ShapeFile& file, std::span<const uint8_t> bytes,
                                size_t entry_index, uint32_t level) {
  EntryPicture result;
  const Record& image = file.entries[entry_index].first();
  // Leaves the outcome at its default value, as no picture was looked for.
  if (!IsImageType(image.type())) return result;
  const RecordHeader& header = *image.header;
  if (header.width == 0 || header.height == 0) {
    result.outcome = PictureOutcome::kEmpty;
    return result;
  }
  // Comes before the record's data are fetched and before memory is taken for the pixels.
  if (PictureTooLarge(header.width, header.height)) {
    result.outcome = PictureOutcome::kTooLarge;
    return result;
  }
  std::optional<Palette> palette;
  if (image.type() == kIndexed) {
    palette = EntryPalette(file, bytes, entry_index);
    if (!palette) {
      result.outcome = PictureOutcome::kNoPalette;
      return result;
    }
  }
  std::vector<uint8_t> scratch;
  const std::span<const uint8_t> data = RecordData(bytes, image, scratch);
  // Data shorter than the header's full size needs stop here as damaged, before anything is
  // decoded.
  if (data.size() < ImageBytes(image.type(), header.width, header.height)) {
    result.outcome = PictureOutcome::kDamaged;
    return result;
  }
  result.outcome = PictureOutcome::kDecoded;
  const int k = static_cast<int>(level);
  result.picture = DecodePixels(image.type(), LevelExtent(header.width, k), LevelExtent(header.height, k),
                                LevelData(data, image, level), palette ? &*palette : nullptr);
  return result;
}

Picture Thumbnail(const Picture& picture, uint32_t max_width) {
  // A picture already narrow enough is returned whole, never enlarged. A shrunken one carries no
  // palette or indices, since its averaged colours need not be in the palette.
  if (picture.width <= max_width) return picture;
  Picture small;
  small.width = max_width;
  // The height keeps the proportions, rounded down but at least 1: 1000 x 2 at width 100 gives 100
  // x 1.
  small.height = std::max<uint32_t>(
      1, static_cast<uint32_t>(uint64_t{picture.height} * max_width / picture.width));
  small.has_alpha = picture.has_alpha;
  small.rgba.resize(size_t{small.width} * small.height * 4);
  for (uint32_t y = 0; y < small.height; ++y) {
    const uint32_t y0 = static_cast<uint32_t>(uint64_t{y} * picture.height / small.height);
    const uint32_t y1 = std::max(y0 + 1, static_cast<uint32_t>(uint64_t{y + 1} * picture.height / small.height));
    for (uint32_t x = 0; x < small.width; ++x) {
      // Each span starts where the one before it ended, so no source column is skipped or counted
      // twice: 10 columns into 4 gives 0-2, 2-5, 5-7 and 7-10, ends not included. Rows are divided
      // in the same way.
      const uint32_t x0 = static_cast<uint32_t>(uint64_t{x} * picture.width / small.width);
      const uint32_t x1 = std::max(x0 + 1, static_cast<uint32_t>(uint64_t{x + 1} * picture.width / small.width));
      uint64_t sum[4] = {};
      for (uint32_t sy = y0; sy < y1; ++sy) {
        for (uint32_t sx = x0; sx < x1; ++sx) {
          const uint8_t* p = &picture.rgba[(size_t{sy} * picture.width + sx) * 4];
          for (int k = 0; k < 4; ++k) sum[k] += p[k];
        }
      }
      // At least 1, because both spans are held to one pixel or more, so the division below cannot
      // be by zero.
      const uint64_t n = uint64_t{y1 - y0} * (x1 - x0);
      for (int k = 0; k < 4; ++k) {
        // Rounds down and averages the four channels apart, without weighting colour by alpha:
        // opaque white beside transparent black gives 127 in all four.
        small.rgba[(size_t{y} * small.width + x) * 4 + k] = static_cast<uint8_t>(sum[k] / n);
      }
    }
  }
  return small;
}

}  // namespace quorvel::shapes
