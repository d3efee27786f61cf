#include "shapes/images/png_read.h"

#include "shapes/pixel_encode.h"
#include "support/byte_order.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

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

// The chunks a palette picture's indices are read from.
struct PaletteChunks {
  std::span<const uint8_t> palette;        // PLTE
  std::span<const uint8_t> transparency;   // tRNS
  std::vector<uint8_t> image_data;         // every IDAT, joined
};

// The chunks of a file PlausiblePng took (every chunk inside it).
PaletteChunks FindPaletteChunks(std::span<const uint8_t> bytes) {
  PaletteChunks chunks;
  for (size_t at = 8; at + 12 <= bytes.size();) {
    const size_t length = GetBig32(bytes.data() + at);
    const uint8_t* type = bytes.data() + at + 4;
    const std::span<const uint8_t> data = bytes.subspan(at + 8, length);
    if (std::memcmp(type, "PLTE", 4) == 0) chunks.palette = data;
    if (std::memcmp(type, "tRNS", 4) == 0) chunks.transparency = data;
    if (std::memcmp(type, "IDAT", 4) == 0) chunks.image_data.insert(chunks.image_data.end(), data.begin(), data.end());
    if (std::memcmp(type, "IEND", 4) == 0) break;
    at += 12 + length;
  }
  return chunks;
}

// Exactly `size` bytes inflated from a zlib stream; nothing when it holds
// fewer or is damaged.
std::optional<std::vector<uint8_t>> Inflate(std::span<const uint8_t> stream, size_t size) {
  std::vector<uint8_t> out(size);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const bool whole = (status == Z_STREAM_END || status == Z_BUF_ERROR || status == Z_OK) && z.avail_out == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

uint8_t Paeth(int left, int up, int up_left) {
  const int p = left + up - up_left;
  const int pa = std::abs(p - left);
  const int pb = std::abs(p - up);
  const int pc = std::abs(p - up_left);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(left);
  return static_cast<uint8_t>(pb <= pc ? up : up_left);
}

// Undoes the row filters in place (one byte a pixel step, as packed
// indices have); false on a filter that is none of the five.
bool Unfilter(std::vector<uint8_t>& rows, uint32_t height, size_t row_bytes) {
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = &rows[size_t{y} * (row_bytes + 1)];
    const uint8_t* up = y > 0 ? row - (row_bytes + 1) : nullptr;
    const uint8_t filter = row[0];
    if (filter > 4) return false;
    for (size_t x = 1; x <= row_bytes; ++x) {
      const int left = x > 1 ? row[x - 1] : 0;
      const int above = up ? up[x] : 0;
      const int up_left = up && x > 1 ? up[x - 1] : 0;
      switch (filter) {
        case 1: row[x] = static_cast<uint8_t>(row[x] + left); break;
        case 2: row[x] = static_cast<uint8_t>(row[x] + above); break;
        case 3: row[x] = static_cast<uint8_t>(row[x] + (left + above) / 2); break;
        case 4: row[x] = static_cast<uint8_t>(row[x] + Paeth(left, above, up_left)); break;
        default: break;
      }
    }
  }
  return true;
}

// The palette and indices of a palette PNG that is not interlaced, read
// after the decoder has taken the file whole; nothing for other files.
std::optional<PaletteIndices> ReadPaletteIndices(std::span<const uint8_t> bytes) {
  const uint8_t* header = bytes.data() + 16;
  const uint32_t width = GetBig32(header);
  const uint32_t height = GetBig32(header + 4);
  const uint32_t depth = header[8];
  if (header[9] != 3 || header[12] != 0 || (depth != 1 && depth != 2 && depth != 4 && depth != 8)) {
    return std::nullopt;
  }
  const PaletteChunks chunks = FindPaletteChunks(bytes);
  if (chunks.palette.empty() || chunks.palette.size() % 3 != 0) return std::nullopt;
  const size_t row_bytes = (size_t{width} * depth + 7) / 8;
  std::optional<std::vector<uint8_t>> rows = Inflate(chunks.image_data, size_t{height} * (row_bytes + 1));
  if (!rows || !Unfilter(*rows, height, row_bytes)) return std::nullopt;
  PaletteIndices read;
  for (size_t i = 0; i < chunks.palette.size() / 3; ++i) {
    const uint8_t alpha = i < chunks.transparency.size() ? chunks.transparency[i] : 255;
    read.colours.push_back({chunks.palette[i * 3], chunks.palette[i * 3 + 1], chunks.palette[i * 3 + 2], alpha});
  }
  read.indices.reserve(size_t{width} * height);
  const uint32_t per_byte = 8 / depth;
  const uint32_t mask = (1u << depth) - 1;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = &(*rows)[size_t{y} * (row_bytes + 1) + 1];
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t shift = 8 - depth * (x % per_byte + 1);
      read.indices.push_back(static_cast<uint8_t>((row[x / per_byte] >> shift) & mask));
    }
  }
  return read;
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
  pixels.reset();
  image.indexed = ReadPaletteIndices(bytes);
  return image;
}

}  // namespace quorvel::shapes
