// TGA files into RGBA pictures, for PREVIEW alone (a car's skin inside its
// archive). Every file is untrusted: anything the stb package's reader does
// not take, and any file whose header declares more pixels than its bytes
// can hold, gives nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "shapes/pixels.h"

namespace quorvel::shapes {

inline constexpr uint32_t kMaxTgaSide = 16384;

std::optional<Picture> ReadTga(std::span<const uint8_t> bytes);

}  // namespace quorvel::shapes
