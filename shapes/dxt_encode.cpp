#include "shapes/dxt_encode.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "shapes/pixel_encode.h"
#include "shapes/shape_file.h"
#include "support/byte_order.h"

#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#include "stb_dxt.h"

namespace quorvel::shapes {
namespace {

using Block = std::array<uint8_t, 64>;  // 16 RGBA pixels, row by row

// The block whose top-left pixel is (bx * 4, by * 4); pixels past the
// image's edge repeat the nearest edge pixel.
Block GatherBlock(const Picture& image, uint32_t bx, uint32_t by) {
  Block block{};
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      const uint32_t sx = std::min(bx * 4 + x, image.width - 1);
      const uint32_t sy = std::min(by * 4 + y, image.height - 1);
      std::memcpy(&block[(y * 4 + x) * 4], PixelAt(image, sx, sy), 4);
    }
  }
  return block;
}

void Widen565(uint16_t value, int rgb[3]) {
  rgb[0] = Widen5(value >> 11);
  rgb[1] = Widen6((value >> 5) & 63);
  rgb[2] = Widen5(value & 31);
}

// A four-colour block for opaque pixels, from the colour encoder.
void OpaqueColourBlock(Block block, uint8_t* out) {
  for (int i = 0; i < 16; ++i) block[i * 4 + 3] = 255;
  stb_compress_dxt_block(out, block.data(), 0, STB_DXT_HIGHQUAL);
}

uint16_t Pack565(const int rgb[3]) {
  return static_cast<uint16_t>((NearestLevel5(static_cast<uint8_t>(rgb[0])) << 11) |
                               (NearestLevel6(static_cast<uint8_t>(rgb[1])) << 5) |
                               NearestLevel5(static_cast<uint8_t>(rgb[2])));
}

// Indices of a three-colour block with endpoints c0 <= c1 (index 2 halfway
// between, index 3 transparent for every pixel with alpha below 128), and
// the squared error of its opaque pixels.
uint64_t ThreeColourIndices(const Block& block, uint16_t c0, uint16_t c1, uint32_t& indices) {
  int colours[3][3];
  Widen565(c0, colours[0]);
  Widen565(c1, colours[1]);
  for (int c = 0; c < 3; ++c) colours[2][c] = (colours[0][c] + colours[1][c]) / 2;
  uint64_t error = 0;
  indices = 0;
  for (int i = 0; i < 16; ++i) {
    const uint8_t* p = &block[i * 4];
    uint32_t index = 3;
    if (p[3] >= 128) {
      int best = 0x7FFFFFFF;
      for (uint32_t k = 0; k < 3; ++k) {
        int distance = 0;
        for (int c = 0; c < 3; ++c) distance += (p[c] - colours[k][c]) * (p[c] - colours[k][c]);
        if (distance < best) {
          best = distance;
          index = k;
        }
      }
      error += static_cast<uint64_t>(best);
    }
    indices |= index << (i * 2);
  }
  return error;
}

// A three-colour DXT1 block for a block with cut-out pixels. Two pairs of
// endpoints are tried, the one with the smaller error kept: the colour
// encoder's fit of the opaque pixels alone (its four-colour ends), and the
// corners of the box around them.
void ThreeColourBlock(const Block& block, uint8_t* out) {
  int first_opaque = -1;
  int low[3] = {255, 255, 255};
  int high[3] = {0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    if (block[i * 4 + 3] < 128) continue;
    if (first_opaque < 0) first_opaque = i;
    for (int c = 0; c < 3; ++c) {
      low[c] = std::min<int>(low[c], block[i * 4 + c]);
      high[c] = std::max<int>(high[c], block[i * 4 + c]);
    }
  }
  if (first_opaque < 0) {
    const uint8_t all_transparent[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(out, all_transparent, 8);
    return;
  }
  Block opaque = block;
  for (int i = 0; i < 16; ++i) {
    if (block[i * 4 + 3] < 128) std::memcpy(&opaque[i * 4], &block[first_opaque * 4], 4);
  }
  uint8_t fitted[8];
  OpaqueColourBlock(opaque, fitted);
  const uint16_t pairs[2][2] = {{static_cast<uint16_t>(GetLittle16(fitted)), static_cast<uint16_t>(GetLittle16(fitted + 2))}, {Pack565(low), Pack565(high)}};

  uint64_t best_error = UINT64_MAX;
  for (const auto& pair : pairs) {
    const uint16_t c0 = std::min(pair[0], pair[1]);
    const uint16_t c1 = std::max(pair[0], pair[1]);
    uint32_t indices = 0;
    const uint64_t error = ThreeColourIndices(block, c0, c1, indices);
    if (error >= best_error) continue;
    best_error = error;
    out[0] = static_cast<uint8_t>(c0);
    out[1] = static_cast<uint8_t>(c0 >> 8);
    out[2] = static_cast<uint8_t>(c1);
    out[3] = static_cast<uint8_t>(c1 >> 8);
    for (int k = 0; k < 4; ++k) out[4 + k] = static_cast<uint8_t>(indices >> (k * 8));
  }
}

void Dxt1Block(const Block& block, uint8_t* out) {
  const bool any_transparent = [&] {
    for (int i = 0; i < 16; ++i) {
      if (block[i * 4 + 3] < 128) return true;
    }
    return false;
  }();
  if (any_transparent) {
    ThreeColourBlock(block, out);
  } else {
    OpaqueColourBlock(block, out);
  }
}

// Explicit alpha: 16 nearest 4-bit levels, two a byte, the first pixel in
// the low half.
void Dxt3Block(const Block& block, uint8_t* out) {
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<uint8_t>(NearestLevel4(block[(i * 2) * 4 + 3]) |
                                  (NearestLevel4(block[(i * 2 + 1) * 4 + 3]) << 4));
  }
  OpaqueColourBlock(block, out + 8);
}

void Dxt5Block(const Block& block, uint8_t* out) {
  stb_compress_dxt_block(out, block.data(), 1, STB_DXT_HIGHQUAL);
}

}  // namespace

int BlockBytes(uint8_t image_code) {
  switch (image_code) {
    case 0x60: return 8;
    case 0x61:
    case 0x62: return 16;
    default: return 0;
  }
}

std::optional<std::vector<uint8_t>> EncodeBlocks(uint8_t image_code, const Picture& image) {
  const int block_bytes = BlockBytes(image_code);
  if (block_bytes == 0) return std::nullopt;
  std::vector<uint8_t> out(static_cast<size_t>(ImageBytes(image_code, image.width, image.height)));
  if (image.width <= 0 || image.height <= 0) return out;
  const uint32_t across = (image.width + 3) / 4;
  const uint32_t down = (image.height + 3) / 4;
  uint8_t* at = out.data();
  for (uint32_t by = 0; by < down; ++by) {
    for (uint32_t bx = 0; bx < across; ++bx, at += block_bytes) {
      const Block block = GatherBlock(image, bx, by);
      switch (image_code) {
        case 0x60: Dxt1Block(block, at); break;
        case 0x61: Dxt3Block(block, at); break;
        default: Dxt5Block(block, at); break;
      }
    }
  }
  return out;
}

}  // namespace quorvel::shapes
