/*
 * Draws pictures in a chosen look, packs them into shape files through the test helpers and
 * returns eight such files. A file is filled picture by picture until its estimated size reaches
 * the target, and palettised files turn the finished colours into indices first. One Rng runs
 * through everything, so each picture depends on all draws before it.
 */
#include "bench/support/textures.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/helpers/shape_builder.h"

namespace quorvel::bench {
namespace {

using test::Rgba;

enum class Look : uint8_t { kGradient, kTiles, kFlat, kMixed };

uint8_t Clamp(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// One picture: a gradient with noise, a tile repeated across it, or flat
// areas with a few edges; the mixed look takes a part of each.
std::vector<Rgba> Picture(Look look, int width, int height, Rng& rng) {
  std::vector<Rgba> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  // The ingredients of all looks are drawn whatever the look is; skipping the unused ones would
  // change every later picture.
  const int noise = 1 + static_cast<int>(rng.Below(12));
  const int gx = static_cast<int>(rng.Below(7)) - 3;
  const int gy = static_cast<int>(rng.Below(7)) - 3;
  // Braces evaluate their elements from left to right, so these draws have a fixed order.
  const Rgba base = {static_cast<uint8_t>(rng.Below(256)), static_cast<uint8_t>(rng.Below(256)),
                     static_cast<uint8_t>(rng.Below(256)), 255};
  const int tile = 4 << rng.Below(3);  // 4, 8 or 16 pixels
  std::vector<Rgba> pattern(static_cast<size_t>(tile * tile));
  for (Rgba& p : pattern) {
    p = {Clamp(base[0] + static_cast<int>(rng.Below(64)) - 32), Clamp(base[1] + static_cast<int>(rng.Below(64)) - 32),
         Clamp(base[2] + static_cast<int>(rng.Below(64)) - 32), 255};
  }
  const int flat_colours = 2 + static_cast<int>(rng.Below(4));
  std::vector<Rgba> flats(static_cast<size_t>(flat_colours));
  for (Rgba& f : flats) {
    f = {static_cast<uint8_t>(rng.Below(256)), static_cast<uint8_t>(rng.Below(256)),
         static_cast<uint8_t>(rng.Below(256)), static_cast<uint8_t>(rng.Below(2) ? 255 : 0)};
  }
  // The height must be at least 2, or the bound would be 0. The split is 1 to height - 1.
  const int split = 1 + static_cast<int>(rng.Below(static_cast<uint32_t>(height - 1)));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Look here = look;
      // With a split of 40 in 64 rows, rows 0 to 19 are flat, 20 to 39 tiled and the rest
      // gradient.
      if (look == Look::kMixed) here = y < split / 2 ? Look::kFlat : y < split ? Look::kTiles : Look::kGradient;
      Rgba& p = pixels[static_cast<size_t>(y * width + x)];
      switch (here) {
        case Look::kGradient: {
          const int jitter = static_cast<int>(rng.Below(static_cast<uint32_t>(2 * noise + 1))) - noise;
          // One jitter serves all three channels, so the noise shifts brightness; values past the
          // ends saturate.
          for (int c = 0; c < 3; ++c) p[c] = Clamp(base[c] + gx * x + gy * y + jitter);
          p[3] = 255;
          break;
        }
        case Look::kTiles:
          p = pattern[static_cast<size_t>((y % tile) * tile + x % tile)];
          break;
        default:
          // Three columns and two rows give sums 0 to 3, wrapped when there are fewer colours.
          // kMixed never gets here, as it was replaced above.
          p = flats[static_cast<size_t>(((x * 3 / width) + (y * 2 / height)) % flat_colours)];
      }
    }
  }
  return pixels;
}

// A palette of the picture's colours for the palettised code: the red
// channel becomes the index.
std::vector<Rgba> AsIndices(std::vector<Rgba> pixels) {
  // Green is mixed in too: red 200 and green 100 give 50 ^ 24 = 42. The index stays below 64.
  for (Rgba& p : pixels) p = {static_cast<uint8_t>((p[0] / 4) ^ (p[1] / 16) * 4), 0, 0, 255};
  return pixels;
}

// The total counts 16 bytes for the file header and 24 besides the pixels for each entry. Nothing
// is cut, so a file can pass the target by part of a picture.
std::vector<uint8_t> ShapeFile(Look look, uint8_t code, int side, size_t size, Rng& rng) {
  std::vector<test::ShapeEntry> entries;
  size_t total = 16;
  const int bytes_per_pixel = code == 0x7D ? 4 : code == 0x78 ? 2 : 1;
  if (code == 0x7B) {
    entries.push_back({"!pal", {test::ImageRecord(0x2A, 256, 1, test::ColourTable(256, 7))}});
    total += 8 + 16 + 1024;
  }
  while (total < size) {
    std::vector<Rgba> pixels = Picture(look, side, side, rng);
    if (code == 0x7B) pixels = AsIndices(std::move(pixels));
    char name[5];
    // The remainder keeps the number to three digits, so the name and its terminator fit. In
    // palettised files the palette is entry 0 and pictures start at t001.
    std::snprintf(name, sizeof name, "t%03zu", entries.size() % 1000);
    entries.push_back({name, {test::ImageRecord(code, static_cast<uint16_t>(side),
                                                             static_cast<uint16_t>(side), pixels)}});
    total += 8 + 16 + static_cast<size_t>(side * side * bytes_per_pixel);
  }
  const std::string bytes = test::ShapeFileBytes(entries);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

// Adding, moving or resizing a file changes all files after it.
std::vector<CorpusFile> MakeTextures(uint64_t seed) {
  Rng rng(seed * 7919 + 3);
  constexpr size_t kSize = 1000000;
  std::vector<CorpusFile> files;
  files.push_back({"gradients-64.fsh", ShapeFile(Look::kGradient, 0x7D, 64, kSize, rng)});
  files.push_back({"tiles-120.fsh", ShapeFile(Look::kTiles, 0x7D, 120, kSize, rng)});
  files.push_back({"flat-64.fsh", ShapeFile(Look::kFlat, 0x7D, 64, kSize, rng)});
  files.push_back({"mixed-64.fsh", ShapeFile(Look::kMixed, 0x7D, 64, kSize, rng)});
  files.push_back({"mixed-120.fsh", ShapeFile(Look::kMixed, 0x7D, 120, kSize, rng)});
  files.push_back({"mixed-120-565.fsh", ShapeFile(Look::kMixed, 0x78, 120, kSize, rng)});
  files.push_back({"mixed-64-pal.fsh", ShapeFile(Look::kMixed, 0x7B, 64, kSize, rng)});
  files.push_back({"mixed-256.fsh", ShapeFile(Look::kMixed, 0x7D, 256, kSize, rng)});
  return files;
}

}  // namespace quorvel::bench
