// PNG files into RGBA pictures. Every file is untrusted: anything but a
// well-formed PNG of at most kMaxPngSide pixels a side gives nothing, and
// the reason why.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "shapes/pixels.h"

namespace quorvel::shapes {

inline constexpr int32_t kMaxPngSide = 16384;

// The bytes of the RGBA picture a PNG file declares in its header, from its
// first 24 bytes or more; 0 when they do not begin a PNG file or declare a
// side beyond the limit (ReadPng refuses those before it keeps any pixel).
// For planning memory: nothing else is checked.
uint64_t DeclaredPictureBytes(std::span<const uint8_t> first_bytes);

// Why a PNG file could not be read.
struct PngProblem {
  enum class Kind : uint8_t {
    kNone,
    kNotAPng,           // no PNG signature, or a header that is not one
    kBadCrc,            // a chunk whose CRC does not match: `chunk` names it
    kCutShort,          // a chunk past the end, no end chunk, or too few image data
    kTooLarge,          // wider or higher than kMaxPngSide, or more than kMaxPicturePixels
    kIndexPastPalette,  // a palette index at or beyond the PLTE chunk's colours
    kBadImageData,      // image data that do not decode to the picture
  };
  Kind kind = Kind::kNone;
  std::array<char, 4> chunk{};
};

// Words for a problem, for messages: "not a PNG file", "bad CRC in chunk
// IDAT", "cut short", "too large", "palette index past the palette",
// "damaged image data".
std::string DescribePngProblem(const PngProblem& problem);

// The picture a PNG file holds, as 8-bit RGBA (alpha 255 where the file has
// none); nothing when the bytes are not a readable PNG within the limit,
// and then `problem`, when given, says why. Every chunk is checked, its CRC
// included, before any pixel is decoded, and a palette picture's indices
// against its palette (an index past it is refused). A palette PNG that is
// not interlaced (1, 2, 4 or 8 bits an index) also gives its palette and the
// index of every pixel (Picture::indexed): the PLTE colours with the alpha
// of tRNS (255 past it).
std::optional<Picture> ReadPng(std::span<const uint8_t> bytes, PngProblem* problem = nullptr);

}  // namespace quorvel::shapes
