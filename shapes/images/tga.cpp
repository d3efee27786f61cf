#include "shapes/images/tga.h"

#include <cstring>
#include <memory>

#include "shapes/pixel_encode.h"
#include "support/byte_order.h"

// The stb package's reader, its TGA part alone, compiled here and nowhere
// else (PNG reading has its own copy, limited to PNG).
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 16384
#include "stb_image.h"

namespace quorvel::shapes {
namespace {

static_assert(kMaxTgaSide == STBI_MAX_DIMENSIONS);

constexpr size_t kHeaderSize = 18;
// A run-length packet of one byte and one pixel stands for 128 pixels.
constexpr uint64_t kMostPixelsARunByte = 128;

// The declared picture must be one the bytes after the header can fill:
// uncompressed, a whole pixel's bytes each; run-length coded, a byte at
// least for each 128 pixels. The decoder takes the memory for the picture
// before it reads the data, so this comes first.
bool PlausibleTga(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return false;
  const uint32_t width = GetLittle16(&bytes[12]);
  const uint32_t height = GetLittle16(&bytes[14]);
  const uint32_t bits = bytes[16];
  const uint8_t type = bytes[2];
  if (width == 0 || height == 0 || width > kMaxTgaSide || height > kMaxTgaSide) return false;
  const uint64_t pixels = uint64_t{width} * height;
  const uint64_t data = bytes.size() - kHeaderSize;
  if (type >= 9 && type <= 11) return pixels <= data * kMostPixelsARunByte;
  return pixels * ((bits + 7) / 8) <= data;
}

}  // namespace

std::optional<Picture> ReadTga(std::span<const uint8_t> bytes) {
  if (!PlausibleTga(bytes) || bytes.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
  int width = 0;
  int height = 0;
  int channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4),
      stbi_image_free);
  if (!pixels || width <= 0 || height <= 0) return std::nullopt;
  Picture image =
      BlankPicture(static_cast<uint32_t>(width), static_cast<uint32_t>(height), channels == 2 || channels == 4);
  std::memcpy(image.rgba.data(), pixels.get(), image.rgba.size());
  return image;
}

}  // namespace quorvel::shapes
