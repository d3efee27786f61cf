#include "shapes/images/png.h"

#include <zlib.h>

#include <cstdlib>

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

namespace quorvel::shapes {
namespace {

void Append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

std::vector<uint8_t> EncodePng(const Picture& picture) {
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
