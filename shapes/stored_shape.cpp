/*
 * Tests for a plain shape file first, so only other bytes with a stream signature are ever
 * decoded.
 */
#include "shapes/stored_shape.h"

#include "codec/decoder.h"

namespace quorvel::shapes {

std::optional<StoredShape> ReadStoredShape(std::span<const uint8_t> stored, ReadDepth depth) {
  StoredShape shape;
  if (!BeginsShapeFile(stored)) {
    if (stored.size() < 2 || !IsStreamSignature(stored[0], stored[1])) return std::nullopt;
    if (DecodeStream(stored, shape.decoded) != DecodeStatus::kOk) return std::nullopt;
    if (!BeginsShapeFile(shape.decoded)) return std::nullopt;
    shape.compressed = true;
  }
  // Bytes chooses the buffer by `compressed`, so the flag must be set before this call.
  shape.read = ReadShapeFile(shape.Bytes(stored), depth);
  return shape;
}

}  // namespace quorvel::shapes
