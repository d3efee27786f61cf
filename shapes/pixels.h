// Pixel formats of the shape records, decoded to 8-bit RGBA: bytes in,
// pixels out, nothing else.
//
// Fewer bits widen by repeating them: 5 bits v become v<<3 | v>>2, 6 bits
// v<<2 | v>>4, 4 bits v*17, a 1-bit alpha 0 or 255. The block formats:
//  - colour endpoints widen as 565 does; with four colours c2 = (2c0 + c1)/3
//    and c3 = (c0 + 2c1)/3 per channel, rounding down; DXT1 with c0 <= c1
//    (as 16-bit values) has three: c2 = (c0 + c1)/2 and c3 transparent
//    black. DXT3 and DXT5 colour blocks always have four;
//  - DXT3 alpha is its 4 bits times 17;
//  - DXT5 alpha: a0 > a1 gives six values between them ((7-k)a0 + k a1)/7,
//    otherwise four ((5-k)a0 + k a1)/5 and then 0 and 255, rounding down.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "shapes/shape_file.h"

namespace quorvel::shapes {

// An indexed picture in its own terms: the colours of its palette (R, G,
// B, A) and the index of every pixel, rows top to bottom.
struct PaletteIndices {
  std::vector<std::array<uint8_t, 4>> colours;
  std::vector<uint8_t> indices;
};

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  bool has_alpha = false;     // written with its alpha channel
  std::vector<uint8_t> rgba;  // width * height * 4, rows top to bottom
  // Indexed pictures decoded from a shape file, and pictures read from a
  // palette PNG: the same pixels as their palette and indices. Whoever
  // changes `rgba` drops it.
  std::optional<PaletteIndices> indexed;
};

struct Palette {
  std::vector<std::array<uint8_t, 4>> colours;  // R, G, B, A
  bool has_alpha = false;
};

// The colours of a palette record's data (`count` of them; the data hold
// at least that many).
Palette DecodePalette(uint8_t type, uint32_t count, std::span<const uint8_t> data);

// The full-size image of an image type (IsImageType) from data holding at
// least ImageBytes of it. Indexed images need `palette`; an index beyond its
// colours is transparent black.
Picture DecodePixels(uint8_t type, uint32_t width, uint32_t height, std::span<const uint8_t> data,
                     const Palette* palette = nullptr);

// Whether a format keeps an alpha channel (indexed: decided by the palette).
bool TypeHasAlpha(uint8_t type);

// The picture of a directory entry of a checked shape file.
enum class PictureOutcome : uint8_t {
  kDecoded,
  kUnsupported,  // not one of the image types (a palette, or a rarer code)
  kNoPalette,    // an indexed image with no palette to take
  kEmpty,        // no pixels: a width or height of 0
  kTooLarge,     // beyond the largest picture made (PictureTooLarge): never decoded
  kDamaged,      // compressed data that do not decode to their length (a file
                 // read without decoding its streams)
};

struct EntryPicture {
  PictureOutcome outcome = PictureOutcome::kUnsupported;
  Picture picture;
};

// Level `level` (0 the full-size image; at most the record's mipmap count)
// of the entry's picture.
EntryPicture DecodeEntryPicture(const ShapeFile& file, std::span<const uint8_t> bytes,
                                size_t entry_index, uint32_t level = 0);

// The palette an indexed image of the entry takes, decoded; nothing when
// there is none.
std::optional<Palette> EntryPalette(const ShapeFile& file, std::span<const uint8_t> bytes, size_t entry_index);

// The picture scaled down (averaging boxes of pixels) to at most
// `max_width` pixels wide, the height in proportion, at least 1; a picture
// that is narrow enough is returned as it is.
Picture Thumbnail(const Picture& picture, uint32_t max_width);

}  // namespace quorvel::shapes
