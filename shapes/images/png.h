// PNG files of pictures: the one place the program makes them.
#pragma once

#include <cstdint>
#include <vector>

#include "shapes/pixels.h"

namespace quorvel::shapes {

// The PNG file of `picture`: 8-bit RGBA when it has alpha, 8-bit RGB
// otherwise; a picture with palette indices (Picture::indexed) as a palette
// PNG of 8-bit indices, whose PLTE holds its palette's first 256 colours
// (and transparent black up to its highest index past them) and, when the
// picture has alpha, whose tRNS holds their alpha up to the last below 255.
// Pure: bytes out, and the same bytes for the same picture.
std::vector<uint8_t> EncodePng(const Picture& picture);

}  // namespace quorvel::shapes
