// A shape file as it is stored: plain ("SHPI" first), or whole as one
// compressed stream whose decoded bytes begin "SHPI" (a .qfs file).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "shapes/shape_file.h"

namespace quorvel::shapes {

struct StoredShape {
  bool compressed = false;
  std::vector<uint8_t> decoded;  // a stream's decoded bytes (empty when plain)
  ReadResult read;               // of the plain or decoded bytes

  // The shape file's bytes: `stored` itself, or the decoded ones.
  std::span<const uint8_t> Bytes(std::span<const uint8_t> stored) const {
    return compressed ? std::span<const uint8_t>(decoded) : stored;
  }
  bool sound() const { return read.status == ReadStatus::kOk; }
};

// Nothing when the bytes are no shape file: neither "SHPI" nor a stream that
// decodes to bytes beginning "SHPI" (a stream that does not decode counts as
// none: what it held cannot be told). Otherwise the file as read, sound or
// not.
std::optional<StoredShape> ReadStoredShape(std::span<const uint8_t> stored,
                                           ReadDepth depth = ReadDepth::kPictures);

}  // namespace quorvel::shapes
