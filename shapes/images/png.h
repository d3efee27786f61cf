// PNG files of pictures: the one place the program makes them.
#pragma once

#include <cstdint>
#include <vector>

#include "shapes/pixels.h"

namespace quorvel::shapes {

// The PNG file of `picture`: 8-bit RGBA when it has alpha, 8-bit RGB
// otherwise. Pure: bytes out, and the same bytes for the same picture.
std::vector<uint8_t> EncodePng(const Picture& picture);

}  // namespace quorvel::shapes
