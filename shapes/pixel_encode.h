// RGBA pixels into the per-pixel layouts of image and palette records.
//
// Fewer bits take the nearest level, so a value that widening wrote (5 bits
// v<<3|v>>2, 6 bits v<<2|v>>4, 4 bits v*17) comes back exactly; a 1-bit
// alpha is opaque from 128 up.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "shapes/pixels.h"

namespace quorvel::shapes {

// A picture of that size, every pixel transparent black.
Picture BlankPicture(uint32_t width, uint32_t height, bool has_alpha = true);

inline uint8_t* PixelAt(Picture& picture, uint32_t x, uint32_t y) {
  return picture.rgba.data() + (static_cast<size_t>(y) * picture.width + x) * 4;
}
inline const uint8_t* PixelAt(const Picture& picture, uint32_t x, uint32_t y) {
  return picture.rgba.data() + (static_cast<size_t>(y) * picture.width + x) * 4;
}

// The nearest 5-, 6- and 4-bit levels of an 8-bit value, and the widening
// that reverses them.
uint8_t NearestLevel5(uint8_t value);
uint8_t NearestLevel6(uint8_t value);
uint8_t NearestLevel4(uint8_t value);
constexpr uint8_t Widen5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
constexpr uint8_t Widen6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }
constexpr uint8_t Widen4(uint32_t v) { return static_cast<uint8_t>(v * 17); }

// Bytes per pixel of a per-pixel image code (0x7D, 0x7F, 0x78, 0x7E, 0x6D,
// and 0x7B's one index), 0 for any other code.
int PixelBytes(uint8_t image_code);

// The pixels of `image` in the layout of an image record of code 0x7D, 0x7F,
// 0x78, 0x7E or 0x6D (the code without its compression bit); nothing for
// any other code.
std::optional<std::vector<uint8_t>> EncodePixels(uint8_t image_code, const Picture& image);

// What a record of that code makes of the pixels when read back: each pixel
// brought to the levels the layout holds, widened again. Alpha is 255 for
// layouts without it.
Picture ReduceToLayout(uint8_t image_code, const Picture& image);

// Bytes per colour of a palette code (0x24, 0x22, 0x2A, 0x2D, 0x29), 0 for
// any other code.
int PaletteColourBytes(uint8_t palette_code);

// RGBA colours (four bytes each) in the layout of a palette record's
// colours; nothing for an unknown palette code.
std::optional<std::vector<uint8_t>> EncodePaletteColours(uint8_t palette_code,
                                                         std::span<const uint8_t> rgba);

// One RGBA colour as a palette of that code holds it, widened again (alpha
// 255 for palettes without alpha).
void ReduceColourToPalette(uint8_t palette_code, uint8_t rgba[4]);

}  // namespace quorvel::shapes
