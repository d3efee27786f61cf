#include "shapes/images/png_read.h"

#include "shapes/pixel_encode.h"
#include "support/byte_order.h"

#include <cstring>
#include <memory>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 16384
#include "stb_image.h"

namespace quorvel::shapes {
namespace {

static_assert(kMaxPngSide == STBI_MAX_DIMENSIONS);

// No deflate stream expands by more than this: its longest copy command
// makes 258 bytes from under two bits.
constexpr uint64_t kMaxDeflateRatio = 1032;

// A first look at the chunks, before the decoder allocates anything: the
// signature, a header within the size limit, chunks up to the end chunk
// inside the file, and image data enough to fill the picture it declares. A file that claims a large picture from a few
// bytes is refused here instead of taking memory for pixels it cannot have.
bool PlausiblePng(std::span<const uint8_t> bytes) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 8 + 25 || std::memcmp(bytes.data(), kSignature, 8) != 0) return false;
  const uint8_t* header = bytes.data() + 8;
  if (GetBig32(header) != 13 || std::memcmp(header + 4, "IHDR", 4) != 0) return false;
  const uint32_t width = GetBig32(header + 8);
  const uint32_t height = GetBig32(header + 12);
  const uint32_t depth = header[16];
  const uint32_t colour_type = header[17];
  if (width == 0 || height == 0 || width > kMaxPngSide || height > kMaxPngSide) return false;
  uint32_t samples = 0;
  switch (colour_type) {
    case 0: samples = 1; break;  // grey
    case 2: samples = 3; break;  // RGB
    case 3: samples = 1; break;  // palette
    case 4: samples = 2; break;  // grey and alpha
    case 6: samples = 4; break;  // RGBA
    default: return false;
  }
  if (depth == 0 || depth > 16) return false;

  // Every chunk must lie inside the file: the decoder sizes its buffers
  // from the chunk lengths before it reads the data.
  uint64_t data_bytes = 0;
  bool ended = false;
  for (size_t at = 8; !ended;) {
    if (bytes.size() - at < 12) return false;
    const uint64_t length = GetBig32(bytes.data() + at);
    if (length > bytes.size() - at - 12) return false;
    if (std::memcmp(bytes.data() + at + 4, "IDAT", 4) == 0) data_bytes += length;
    ended = std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0;
    at += 12 + static_cast<size_t>(length);
  }
  const uint64_t row_bytes = (uint64_t{width} * samples * depth + 7) / 8;
  return uint64_t{height} * row_bytes <= data_bytes * kMaxDeflateRatio;
}

}  // namespace

uint64_t DeclaredPictureBytes(std::span<const uint8_t> first_bytes) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (first_bytes.size() < 24 || std::memcmp(first_bytes.data(), kSignature, 8) != 0) return 0;
  const uint64_t width = GetBig32(first_bytes.data() + 16);
  const uint64_t height = GetBig32(first_bytes.data() + 20);
  if (width > kMaxPngSide || height > kMaxPngSide) return 0;  // refused before any pixel is kept
  return width * height * 4;
}

std::optional<Picture> ReadPng(std::span<const uint8_t> bytes) {
  if (!PlausiblePng(bytes) || bytes.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
  int width = 0;
  int height = 0;
  int channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4),
      stbi_image_free);
  if (!pixels || width <= 0 || height <= 0) return std::nullopt;
  Picture image = BlankPicture(static_cast<uint32_t>(width), static_cast<uint32_t>(height), channels == 2 || channels == 4);
  std::memcpy(image.rgba.data(), pixels.get(), image.rgba.size());
  return image;
}

}  // namespace quorvel::shapes
