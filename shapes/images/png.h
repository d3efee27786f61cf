// PNG files of pictures: the one place the program makes them.
#pragma once

#include <cstdint>
#include <vector>

#include "shapes/pixels.h"

namespace quorvel::shapes {

// The PNG file of `picture`: 8-bit RGBA when it has alpha, 8-bit RGB
// otherwise, each row with the filter whose bytes add up to the least, in
// one image data chunk; a picture with palette indices (Picture::indexed) as
// a palette PNG of 8-bit indices, whose PLTE holds its palette's first 256
// colours (and transparent black up to its highest index past them) and,
// when the picture has alpha, whose tRNS holds their alpha up to the last
// below 255. Pure: bytes out, and the same bytes for the same picture. Sizes
// are counted in 64 bits, so any picture that can be held can be written;
// its rows are filtered in its own bytes (a picture whose room holds a byte
// more per row, as DecodePixels leaves it, is never copied).
// std::length_error for a picture without pixels or whose bytes are not
// width x height x 4.
std::vector<uint8_t> EncodePng(Picture picture);

}  // namespace quorvel::shapes
