/*
 * Turns RGBA pictures and palettes into the bytes of record layouts, and works out what those
 * layouts lose. Three tables, filled at compile time, give the nearest 5-, 6- or 4-bit level of a
 * byte. The encoders check the code first, then send each colour through PutColour; the reducing
 * functions send it through Reduce, which rounds with the same tables and widens again. Nothing
 * here changes shared state, so calls may come in any order.
 */
#include "shapes/pixel_encode.h"

#include <array>

#include "support/byte_order.h"

namespace quorvel::shapes {
namespace {

// For each 8-bit value, the level whose widened value lies closest (the
// lower one on a tie). Widening is one-to-one, so a widened value finds its
// own level at distance 0.
template <int kBits>
constexpr std::array<uint8_t, 256> NearestTable(uint8_t (*widen)(uint32_t)) {
  std::array<uint8_t, 256> table{};
  for (int value = 0; value < 256; ++value) {
    int best = 0;
    // 256 is more than any distance between two bytes, so level 0 is taken first and `best` is set
    // by a real comparison.
    int best_distance = 256;
    for (int level = 0; level < (1 << kBits); ++level) {
      const int difference = widen(static_cast<uint32_t>(level)) - value;
      const int distance = difference < 0 ? -difference : difference;
      // Strictly less keeps the lower level on a tie: with 6 bits, value 2 lies 2 from both level
      // 0 (widened 0) and level 1 (widened 4), and gets 0.
      if (distance < best_distance) {
        best = level;
        best_distance = distance;
      }
    }
    table[value] = static_cast<uint8_t>(best);
  }
  return table;
}

constexpr uint8_t Widen5Fn(uint32_t v) { return Widen5(v); }
constexpr uint8_t Widen6Fn(uint32_t v) { return Widen6(v); }
constexpr uint8_t Widen4Fn(uint32_t v) { return Widen4(v); }

constexpr std::array<uint8_t, 256> kNearest5 = NearestTable<5>(Widen5Fn);
constexpr std::array<uint8_t, 256> kNearest6 = NearestTable<6>(Widen6Fn);
constexpr std::array<uint8_t, 256> kNearest4 = NearestTable<4>(Widen4Fn);

// Stops the build if a widened level no longer finds itself: Widen5(19) is 152 | 4 = 156, and
// entry 156 must be 19.
static_assert(kNearest5[Widen5(19)] == 19 && kNearest6[Widen6(45)] == 45 && kNearest4[Widen4(9)] == 9);

// Red takes the top five bits and blue the lowest, so pure red gives 0xF800. Alpha is dropped.
uint16_t Pack565(const uint8_t* p) {
  return static_cast<uint16_t>((kNearest5[p[0]] << 11) | (kNearest6[p[1]] << 5) | kNearest5[p[2]]);
}
uint16_t Pack1555(const uint8_t* p) {
  // Alpha 127 leaves the top bit clear and 128 sets it; the colour bits are written either way.
  const uint16_t opaque = p[3] >= 128 ? 0x8000 : 0;
  return static_cast<uint16_t>(opaque | (kNearest5[p[0]] << 10) | (kNearest5[p[1]] << 5) |
                               kNearest5[p[2]]);
}
// Alpha goes in the top four bits: red 255 with alpha 136 (level 8) gives 0x8F00.
uint16_t Pack4444(const uint8_t* p) {
  return static_cast<uint16_t>((kNearest4[p[3]] << 12) | (kNearest4[p[0]] << 8) |
                               (kNearest4[p[1]] << 4) | kNearest4[p[2]]);
}

// Appends one RGBA colour in a layout shared by image and palette records.
// `layout` is an image code (0x7D, 0x7F, 0x78, 0x7E, 0x6D) or a palette
// code (0x2A, 0x24, 0x22, 0x2D, 0x29).
void PutColour(std::vector<uint8_t>& out, uint8_t layout, const uint8_t* p) {
  // A code without a case appends nothing, so callers refuse unknown codes before they come here.
  // A change to a case needs the same change in Reduce, or the predicted colours part from the
  // written ones.
  switch (layout) {
    case 0x7D:
    case 0x2A:
      out.insert(out.end(), {p[2], p[1], p[0], p[3]});
      break;
    case 0x7F:
      out.insert(out.end(), {p[2], p[1], p[0]});
      break;
    case 0x24:
      out.insert(out.end(), {p[0], p[1], p[2]});
      break;
    case 0x22:
      // Each byte holds a level from 0 to 63, not a widened value.
      out.insert(out.end(), {kNearest6[p[0]], kNearest6[p[1]], kNearest6[p[2]]});
      break;
    case 0x78:
    case 0x29:
      AppendLittle16(out, Pack565(p));
      break;
    case 0x7E:
    case 0x2D:
      AppendLittle16(out, Pack1555(p));
      break;
    case 0x6D:
      AppendLittle16(out, Pack4444(p));
      break;
  }
}

// One colour brought to a layout's levels and widened again.
void Reduce(uint8_t layout, uint8_t* p) {
  // Works in place on four bytes. An unknown code leaves the colour as it was.
  switch (layout) {
    case 0x7D:
    case 0x2A:
      break;
    case 0x7F:
    case 0x24:
      p[3] = 255;
      break;
    case 0x22:
      for (int c = 0; c < 3; ++c) p[c] = Widen6(kNearest6[p[c]]);
      p[3] = 255;
      break;
    case 0x78:
    case 0x29:
      p[0] = Widen5(kNearest5[p[0]]);
      p[1] = Widen6(kNearest6[p[1]]);
      p[2] = Widen5(kNearest5[p[2]]);
      p[3] = 255;
      break;
    case 0x7E:
    case 0x2D:
      for (int c = 0; c < 3; ++c) p[c] = Widen5(kNearest5[p[c]]);
      p[3] = p[3] >= 128 ? 255 : 0;
      break;
    case 0x6D:
      for (int c = 0; c < 4; ++c) p[c] = Widen4(kNearest4[p[c]]);
      break;
  }
}

}  // namespace

Picture BlankPicture(uint32_t width, uint32_t height, bool has_alpha) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.has_alpha = has_alpha;
  // The cast comes first so that the product is worked out in size_t, not in 32 bits.
  picture.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
  return picture;
}

uint8_t NearestLevel5(uint8_t value) { return kNearest5[value]; }
uint8_t NearestLevel6(uint8_t value) { return kNearest6[value]; }
uint8_t NearestLevel4(uint8_t value) { return kNearest4[value]; }

int PixelBytes(uint8_t image_code) {
  switch (image_code) {
    case 0x7D: return 4;
    case 0x7F: return 3;
    case 0x78:
    case 0x7E:
    case 0x6D: return 2;
    case 0x7B: return 1;
    default: return 0;
  }
}

std::optional<std::vector<uint8_t>> EncodePixels(uint8_t image_code, const Picture& image) {
  // PixelBytes gives 1 for 0x7B, but PutColour has no case for it; without this line the result
  // would be an empty vector instead of nothing.
  if (image_code == 0x7B) return std::nullopt;
  const int bytes = PixelBytes(image_code);
  if (bytes == 0) return std::nullopt;
  const size_t count = static_cast<size_t>(image.width) * image.height;
  std::vector<uint8_t> out;
  out.reserve(count * bytes);
  // Reads four bytes a pixel, so `rgba` must hold width * height * 4 bytes.
  for (size_t i = 0; i < count; ++i) PutColour(out, image_code, &image.rgba[i * 4]);
  return out;
}

Picture ReduceToLayout(uint8_t image_code, const Picture& image) {
  Picture reduced = image;
  // The copied palette and indices describe the colours before reduction and could disagree with
  // the new pixels.
  reduced.indexed.reset();
  for (size_t i = 0; i + 4 <= reduced.rgba.size(); i += 4) Reduce(image_code, &reduced.rgba[i]);
  return reduced;
}

int PaletteColourBytes(uint8_t palette_code) {
  switch (palette_code) {
    case 0x2A: return 4;
    case 0x24:
    case 0x22: return 3;
    case 0x2D:
    case 0x29: return 2;
    default: return 0;
  }
}

std::optional<std::vector<uint8_t>> EncodePaletteColours(uint8_t palette_code,
                                                         std::span<const uint8_t> rgba) {
  if (PaletteColourBytes(palette_code) == 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(rgba.size() / 4 * PaletteColourBytes(palette_code));
  // Bytes after the last whole colour are ignored: 10 bytes give two colours.
  for (size_t i = 0; i + 4 <= rgba.size(); i += 4) PutColour(out, palette_code, &rgba[i]);
  return out;
}

void ReduceColourToPalette(uint8_t palette_code, uint8_t rgba[4]) { Reduce(palette_code, rgba); }

}  // namespace quorvel::shapes
