// DDS files: the four bytes "DDS ", a 124-byte header with its 32-byte pixel
// format, then every mipmap level, the largest first. DXT1, DXT3 and DXT5
// levels are their 4x4 blocks as stored; uncompressed levels are rows of
// pixels, top to bottom. Every file read is untrusted: whatever does not
// hold together gives nothing and a reason, and no size in a header makes
// the reader take more memory than the file's own bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel::shapes {

inline constexpr uint32_t kMaxDdsSide = 16384;

enum class DdsKind : uint8_t { kDxt1, kDxt3, kDxt5, kRgba8 };

struct DdsImage {
  DdsKind kind = DdsKind::kRgba8;
  uint32_t width = 0, height = 0;
  std::vector<std::vector<uint8_t>> levels;  // level 0 first; DXT blocks as stored, or RGBA8 rows top to bottom
};

// The bytes of one level of `width` x `height` pixels: 8 bytes a 4x4 block
// for DXT1, 16 for DXT3 and DXT5 (a block at least), 4 bytes a pixel for
// RGBA8.
uint64_t DdsLevelBytes(DdsKind kind, uint32_t width, uint32_t height);

// Level K of a picture is LevelExtent(width, K) x LevelExtent(height, K)
// (shapes/mipmaps.h).

// The file, with a header that the common editors open: the DXT FourCC and
// the linear size, or 32-bit pixels with the masks of A8R8G8B8 (stored B, G,
// R, A) and the pitch; the mipmap count and the complex and mipmap caps when
// there is more than one level. Each level must hold DdsLevelBytes of its
// size; they are written as given.
std::vector<uint8_t> WriteDds(const DdsImage& image);

// Nothing, with `reason` set (for "Unreadable Image NAME: REASON"), when the
// bytes are not a DDS this program reads: the DXT1, DXT3 and DXT5 FourCCs,
// and uncompressed 32-bit and 24-bit pixels whose colour masks are whole
// bytes (32-bit with an alpha byte or none), which come out as RGBA8 (alpha
// 255 where there is none). Cube maps, volumes, the extended header and
// sides beyond kMaxDdsSide are refused; bytes after the last level are
// ignored.
std::optional<DdsImage> ReadDds(std::span<const uint8_t> bytes, std::string* reason);

}  // namespace quorvel::shapes
