#include "shapes/images/png.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

namespace {

// The writer's own deflate uses fixed Huffman codes alone, which leaves
// filtered pixels some 40% larger than they need be; the chunks, filters
// and checksums stay the writer's, the compressed data are zlib's.
constexpr int kPngCompressionLevel = 6;

unsigned char* CompressForPng(unsigned char* data, int data_len, int* out_len, int /*quality*/) {
  uLongf size = compressBound(static_cast<uLong>(data_len));
  auto* out = static_cast<unsigned char*>(std::malloc(size));
  if (out == nullptr) return nullptr;
  if (compress2(out, &size, data, static_cast<uLong>(data_len), kPngCompressionLevel) != Z_OK) {
    std::free(out);
    return nullptr;
  }
  *out_len = static_cast<int>(size);
  return out;
}

}  // namespace

// The PNG writer comes from one header of the system's stb package; its
// implementation is compiled here and nowhere else, without its file
// functions (the program's file layer writes every file).
#define STBIW_ZLIB_COMPRESS CompressForPng
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

#include "support/byte_order.h"

namespace quorvel::shapes {
namespace {

void Append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

void AppendChunk(std::vector<uint8_t>& png, const char (&type)[5], std::span<const uint8_t> data) {
  const size_t start = png.size();
  png.resize(start + 8);
  PutBig32(&png[start], static_cast<uint32_t>(data.size()));
  std::memcpy(&png[start + 4], type, 4);
  png.insert(png.end(), data.begin(), data.end());
  const uLong crc = crc32(0, &png[start + 4], static_cast<uInt>(data.size() + 4));
  png.resize(png.size() + 4);
  PutBig32(&png[png.size() - 4], static_cast<uint32_t>(crc));
}

// Rows of indices, each after its filter byte 0: the filters that predict
// from neighbours seldom help indices, which are names, not levels.
std::vector<uint8_t> PalettePng(const Picture& picture) {
  const PaletteIndices& indexed = *picture.indexed;
  size_t colours = std::min<size_t>(indexed.colours.size(), 256);
  for (const uint8_t index : indexed.indices) colours = std::max<size_t>(colours, size_t{index} + 1);
  std::vector<uint8_t> palette;
  std::vector<uint8_t> alpha;
  size_t alpha_used = 0;
  for (size_t i = 0; i < colours; ++i) {
    const std::array<uint8_t, 4> colour =
        i < indexed.colours.size() ? indexed.colours[i] : std::array<uint8_t, 4>{0, 0, 0, 0};
    palette.insert(palette.end(), colour.begin(), colour.begin() + 3);
    alpha.push_back(colour[3]);
    if (colour[3] != 255) alpha_used = i + 1;
  }
  std::vector<uint8_t> rows;
  rows.reserve(indexed.indices.size() + picture.height);
  for (uint32_t y = 0; y < picture.height; ++y) {
    rows.push_back(0);
    const auto row = indexed.indices.begin() + static_cast<std::ptrdiff_t>(size_t{y} * picture.width);
    rows.insert(rows.end(), row, row + picture.width);
  }
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::vector<uint8_t> data(size);
  if (compress2(data.data(), &size, rows.data(), static_cast<uLong>(rows.size()), kPngCompressionLevel) != Z_OK) {
    throw std::bad_alloc();  // the one way it fails with room enough for the bound
  }
  data.resize(size);

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t header[13] = {};
  PutBig32(header, picture.width);
  PutBig32(header + 4, picture.height);
  header[8] = 8;  // bits per index
  header[9] = 3;  // palette
  AppendChunk(png, "IHDR", header);
  AppendChunk(png, "PLTE", palette);
  if (picture.has_alpha && alpha_used > 0) AppendChunk(png, "tRNS", std::span(alpha).first(alpha_used));
  AppendChunk(png, "IDAT", data);
  AppendChunk(png, "IEND", {});
  return png;
}

}  // namespace

std::vector<uint8_t> EncodePng(const Picture& picture) {
  if (picture.indexed) return PalettePng(picture);
  const int channels = picture.has_alpha ? 4 : 3;
  std::vector<uint8_t> rgb;
  const uint8_t* pixels = picture.rgba.data();
  if (!picture.has_alpha) {
    rgb.resize(picture.rgba.size() / 4 * 3);
    for (size_t i = 0, j = 0; i < picture.rgba.size(); i += 4, j += 3) {
      rgb[j] = picture.rgba[i];
      rgb[j + 1] = picture.rgba[i + 1];
      rgb[j + 2] = picture.rgba[i + 2];
    }
    pixels = rgb.data();
  }
  std::vector<uint8_t> png;
  const int width = static_cast<int>(picture.width);
  stbi_write_png_to_func(Append, &png, width, static_cast<int>(picture.height), channels, pixels,
                         width * channels);
  return png;
}

}  // namespace quorvel::shapes
