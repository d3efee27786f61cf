// New entries appended to a shape file, and a shape file made from nothing.
//
// The directory grows by one entry for each new picture, in order after its
// last one. What lay between the directory and the first record (zeros, or
// "Buy ERTS" and zeros) keeps its bytes, followed by as many zeros as keep
// the first record on its old 16-byte phase, so every record moves by the
// same whole number of 16-byte steps; the old directory offsets and a length
// field inside the file follow them. The new records go after everything
// else, each on a 16-byte boundary: an image record whose next-offset is 0,
// centre and position 0, and for an indexed picture its own palette (0x24,
// or 0x2A when the picture has transparency) as the one attachment.
// Mipmap levels of per-pixel formats are each padded to 16 bytes, the layout
// a reader can tell from the record's size alone.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "shapes/pixels.h"
#include "shapes/shape_file.h"

namespace quorvel::shapes {

// An image record's format: its type and how many mipmap levels follow the
// full-size image (fewer when the picture is too small for them).
struct ImageFormat {
  uint8_t type = kBgra8888;
  uint32_t mipmaps = 0;
};

// The format and mipmap count most used among the file's image records
// (entries whose first record is an image), the earliest in directory order
// on a tie; 8888 without mipmaps when the file has no image.
ImageFormat MostUsedFormat(const ShapeFile& file);

// Whether any pixel of a picture with alpha is not opaque.
bool HasTransparency(const Picture& picture);

struct AddedPicture {
  std::array<uint8_t, 4> name{};
  ImageFormat format;
  Picture picture;  // 8-bit RGBA
  std::vector<Picture> levels = {};                 // mipmap levels given, as NewPicture's
  std::vector<std::vector<uint8_t>> blocks = {};    // DXT blocks of `format`, as NewPicture's
};

// "SHPI", the length, no entries, `id`, and "Buy ERTS" with zeros to the
// 16-byte boundary after the directory.
std::vector<uint8_t> EmptyShapeFile(const std::array<uint8_t, 4>& id);

enum class AppendStatus : uint8_t {
  kOk,
  kTooLarge,  // the file would pass its 32-bit offsets, a record its 24-bit next-offset
  kTangled,   // a record starts inside the directory
};

// `out` is a sound shape file (the rebuild's output, or the file as read);
// the pictures become its entries `count`, `count` + 1, ...
AppendStatus AppendEntries(std::vector<uint8_t>& out, std::span<const AddedPicture> added);

}  // namespace quorvel::shapes
