// PNG files into RGBA pictures. Every file is untrusted: anything but a
// well-formed PNG of at most kMaxPngSide pixels a side gives nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "shapes/pixels.h"

namespace quorvel::shapes {

inline constexpr int32_t kMaxPngSide = 16384;

// The picture a PNG file holds, as 8-bit RGBA (alpha 255 where the file has
// none); nothing when the bytes are not a readable PNG within the limit.
std::optional<Picture> ReadPng(std::span<const uint8_t> bytes);

}  // namespace quorvel::shapes
