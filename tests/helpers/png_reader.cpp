/*
 * Decodes a PNG held in memory through a private, PNG-only copy of stb_image, copies the pixels
 * into the result and frees the library's buffer; when decoding fails, the result returns with ok
 * still false.
 */
#include "tests/helpers/png_reader.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

namespace quorvel::test {

DecodedPng ReadPng(const std::string& bytes) {
  DecodedPng png;
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                          static_cast<int>(bytes.size()), &png.width, &png.height,
                                          &png.channels, 4);
  if (pixels == nullptr) return png;
  png.ok = true;
  png.rgba.assign(pixels, pixels + static_cast<size_t>(png.width) * png.height * 4);
  stbi_image_free(pixels);
  return png;
}

}  // namespace quorvel::test
