// PNG files into RGBA pictures. Every file is untrusted: anything but a
// well-formed PNG of at most kMaxPngSide pixels a side gives nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "shapes/pixels.h"

namespace quorvel::shapes {

inline constexpr int32_t kMaxPngSide = 16384;

// The bytes of the RGBA picture a PNG file declares in its header, from its
// first 24 bytes or more; 0 when they do not begin a PNG file or declare a
// side beyond the limit (ReadPng refuses those before it keeps any pixel).
// For planning memory: nothing else is checked.
uint64_t DeclaredPictureBytes(std::span<const uint8_t> first_bytes);

// The picture a PNG file holds, as 8-bit RGBA (alpha 255 where the file has
// none); nothing when the bytes are not a readable PNG within the limit.
// A palette PNG that is not interlaced (1, 2, 4 or 8 bits an index) also
// gives its palette and the index of every pixel (Picture::indexed): the
// PLTE colours with the alpha of tRNS (255 past it). An index past the
// palette stays as it is.
std::optional<Picture> ReadPng(std::span<const uint8_t> bytes);

}  // namespace quorvel::shapes
