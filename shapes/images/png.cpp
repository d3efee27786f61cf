#include "shapes/images/png.h"

#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "shapes/images/deflate.h"

namespace {

// The writer's own deflate uses fixed Huffman codes alone, which leaves
// filtered pixels some 40% larger than they need be; the chunks, filters
// and checksums stay the writer's, the compressed data are ours.
unsigned char* CompressForPng(unsigned char* data, int data_len, int* out_len, int /*quality*/) {
  const std::vector<uint8_t> stream =
      quorvel::shapes::ZlibCompress({data, static_cast<size_t>(data_len)});
  auto* out = static_cast<unsigned char*>(std::malloc(stream.size()));
  if (out == nullptr) return nullptr;
  std::memcpy(out, stream.data(), stream.size());
  *out_len = static_cast<int>(stream.size());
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

std::vector<uint8_t> EncodePng(Picture picture) {
  const size_t channels = picture.has_alpha ? 4 : 3;
  // The writer counts in int: the filtered rows (a filter byte before each
  // row) and their compressed form, a little larger at worst, must fit.
  const uint64_t filtered = (uint64_t{picture.width} * channels + 1) * picture.height;
  if (filtered > uint64_t{INT32_MAX} / 4 * 3 || picture.rgba.size() != uint64_t{picture.width} * picture.height * 4) {
    throw std::length_error("picture beyond the PNG writer's sizes");
  }
  // RGB is packed in place, in the picture's own bytes: a large picture is
  // not held twice.
  if (!picture.has_alpha) {
    for (size_t i = 0, j = 0; i < picture.rgba.size(); i += 4, j += 3) {
      picture.rgba[j] = picture.rgba[i];
      picture.rgba[j + 1] = picture.rgba[i + 1];
      picture.rgba[j + 2] = picture.rgba[i + 2];
    }
  }
  const uint8_t* pixels = picture.rgba.data();
  std::vector<uint8_t> png;
  const int width = static_cast<int>(picture.width);
  const int stride = static_cast<int>(size_t{picture.width} * channels);
  if (stbi_write_png_to_func(Append, &png, width, static_cast<int>(picture.height), static_cast<int>(channels),
                             pixels, stride) == 0) {
    throw std::bad_alloc();  // the writer's buffers could not be had
  }
  return png;
}

}  // namespace quorvel::shapes
