// PNG files of pictures: the one place the program makes them.
#pragma once

#include <cstdint>
#include <vector>

#include "shapes/pixels.h"

namespace quorvel::shapes {

// The PNG file of `picture`: 8-bit RGBA when it has alpha, 8-bit RGB
// otherwise. Pure: bytes out, and the same bytes for the same picture. Any
// picture within PictureTooLarge's limit can be written (one beyond what
// the writer can count gives std::length_error); std::bad_alloc when the
// writer's buffers cannot be had.
std::vector<uint8_t> EncodePng(Picture picture);

}  // namespace quorvel::shapes
