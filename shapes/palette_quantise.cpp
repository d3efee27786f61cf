/*
 * Builds palettes by median cut and maps pixels to palette indices. MakePalette counts the
 * distinct colours left after reduction to the palette's levels, returns them directly if they
 * fit, and otherwise splits boxes until there are enough, each box's mean becoming one palette
 * colour. Boxes are ranges of one shared colour table, so a split only reorders entries inside its
 * own range. MapToPalette works separately and compares the picture's unreduced pixels with the
 * palette, using the same packed keys.
 */
#include "shapes/palette_quantise.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "shapes/pixel_encode.h"

namespace quorvel::shapes {
namespace {

// R lands in the top byte, so comparing keys as integers orders colours by R, then G, B and A.
uint32_t Key(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Undoes Key for one channel: c = 0 shifts by 24 for R, c = 3 shifts by 0 for A.
uint8_t Channel(uint32_t key, int c) { return static_cast<uint8_t>(key >> (24 - 8 * c)); }

struct Colour {
  uint32_t key = 0;
  // Pixels that have this colour after reduction; the weight used by Split and Mean.
  uint32_t count = 0;
};

// A box of the median cut: a run of the colour table.
struct Box {
  size_t begin = 0;
  // One past the last colour. The boxes touch and together cover the whole table.
  size_t end = 0;
};

// The channel with the widest range in the box, and that range.
std::pair<int, int> WidestChannel(const std::vector<Colour>& colours, Box box) {
  int best_channel = 0;
  // Below any real range, so a box whose colours agree in a channel still yields a valid channel;
  // the strict comparison below keeps the earlier channel on a tie.
  int best_range = -1;
  for (int c = 0; c < 4; ++c) {
    int low = 255;
    int high = 0;
    for (size_t i = box.begin; i < box.end; ++i) {
      low = std::min<int>(low, Channel(colours[i].key, c));
      high = std::max<int>(high, Channel(colours[i].key, c));
    }
    if (high - low > best_range) {
      best_range = high - low;
      best_channel = c;
    }
  }
  return {best_channel, best_range};
}

// Splits the box along its widest channel where half its pixels lie on
// each side; both halves keep at least one colour.
std::pair<Box, Box> Split(std::vector<Colour>& colours, Box box, int channel) {
  // Keys are unique in the table, so breaking ties by key leaves one possible order and the cut is
  // the same on every run.
  std::sort(colours.begin() + static_cast<ptrdiff_t>(box.begin),
            colours.begin() + static_cast<ptrdiff_t>(box.end), [channel](const Colour& a, const Colour& b) {
              const uint8_t ca = Channel(a.key, channel);
              const uint8_t cb = Channel(b.key, channel);
              return ca != cb ? ca < cb : a.key < b.key;
            });
  uint64_t total = 0;
  for (size_t i = box.begin; i < box.end; ++i) total += colours[i].count;
  uint64_t running = 0;
  size_t cut = box.begin + 1;
  // Stopping before the last colour leaves one for the upper half. Counts 6, 3, 1 cut after the
  // first colour, since 6 * 2 >= 10; counts 1, 1, 8 never reach half in the loop and cut after the
  // second.
  for (size_t i = box.begin; i + 1 < box.end; ++i) {
    running += colours[i].count;
    cut = i + 1;
    if (running * 2 >= total) break;
  }
  return {Box{box.begin, cut}, Box{cut, box.end}};
}

// The box's pixel-weighted mean, brought to the palette's levels.
std::array<uint8_t, 4> Mean(const std::vector<Colour>& colours, Box box, uint8_t palette_code) {
  uint64_t sums[4] = {};
  uint64_t total = 0;
  for (size_t i = box.begin; i < box.end; ++i) {
    for (int c = 0; c < 4; ++c) sums[c] += uint64_t{Channel(colours[i].key, c)} * colours[i].count;
    total += colours[i].count;
  }
  std::array<uint8_t, 4> mean{};
  // Half the total is added to round to nearest. The total is not 0, because a box holds at least
  // one colour and each colour was counted at least once.
  for (int c = 0; c < 4; ++c) mean[c] = static_cast<uint8_t>((sums[c] + total / 2) / total);
  // The mean can fall between the levels the palette can store, so it is reduced again; two boxes
  // may end up with the same colour.
  ReduceColourToPalette(palette_code, mean.data());
  return mean;
}

// Squared distance with alpha weighing as much as a colour channel. The largest value, 4 * 255 *
// 255 = 260100, fits an int.
int Distance(const uint8_t* a, const uint8_t* b) {
  int distance = 0;
  for (int c = 0; c < 4; ++c) distance += (a[c] - b[c]) * (a[c] - b[c]);
  return distance;
}

}  // namespace

std::vector<uint8_t> MakePalette(const Picture& image, int max_colours, uint8_t palette_code) {
  std::unordered_map<uint32_t, uint32_t> counts;
  for (size_t i = 0; i + 4 <= image.rgba.size(); i += 4) {
    uint8_t p[4];
    std::memcpy(p, &image.rgba[i], 4);
    // Reducing before counting merges colours the palette could not tell apart, which can bring a
    // picture under the limit.
    ReduceColourToPalette(palette_code, p);
    ++counts[Key(p)];
  }
  std::vector<Colour> colours;
  colours.reserve(counts.size());
  for (const auto& [key, count] : counts) colours.push_back({key, count});
  // The hash map's iteration order is unspecified; sorting makes the result depend on the picture
  // alone.
  std::sort(colours.begin(), colours.end(), [](const Colour& a, const Colour& b) { return a.key < b.key; });

  std::vector<uint8_t> palette;
  if (colours.size() <= static_cast<size_t>(std::max(max_colours, 0))) {
    for (const Colour& colour : colours) {
      for (int c = 0; c < 4; ++c) palette.push_back(Channel(colour.key, c));
    }
    return palette;
  }

  std::vector<Box> boxes{Box{0, colours.size()}};
  while (boxes.size() < static_cast<size_t>(max_colours)) {
    // The box to split: the widest range of one channel, the first on a tie.
    size_t chosen = boxes.size();
    int chosen_range = 0;
    int chosen_channel = 0;
    for (size_t b = 0; b < boxes.size(); ++b) {
      // A single colour cannot be split, however many pixels it has.
      if (boxes[b].end - boxes[b].begin < 2) continue;
      const auto [channel, range] = WidestChannel(colours, boxes[b]);
      // A chosen value of boxes.size() means no candidate yet, so the first splittable box is
      // taken even if its range is 0.
      if (chosen == boxes.size() || range > chosen_range) {
        chosen = b;
        chosen_range = range;
        chosen_channel = channel;
      }
    }
    if (chosen == boxes.size()) break;
    const auto [low, high] = Split(colours, boxes[chosen], chosen_channel);
    boxes[chosen] = low;
    // Placing the upper half right after the lower keeps the boxes, and so the palette, in table
    // order.
    boxes.insert(boxes.begin() + static_cast<ptrdiff_t>(chosen) + 1, high);
  }
  for (const Box& box : boxes) {
    const auto mean = Mean(colours, box, palette_code);
    palette.insert(palette.end(), mean.begin(), mean.end());
  }
  return palette;
}

IndexedPixels MapToPalette(const Picture& image, std::span<const uint8_t> palette,
                           std::span<const uint8_t> former) {
  // An index is one byte, so palette entries past 256 are ignored.
  const size_t palette_count = std::min<size_t>(palette.size() / 4, 256);
  std::unordered_map<uint32_t, uint8_t> exact;
  // Going from last to first lets the lowest index overwrite the others when a colour repeats.
  for (size_t k = palette_count; k-- > 0;) exact[Key(&palette[k * 4])] = static_cast<uint8_t>(k);
  // Remembers the result for each missing colour, so the palette is searched once per distinct
  // colour and not once per pixel.
  std::unordered_map<uint32_t, uint8_t> nearest;

  IndexedPixels out;
  const size_t count = image.rgba.size() / 4;
  out.indices.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = &image.rgba[i * 4];
    const uint32_t key = Key(p);
    // Tested before the exact lookup, which knows only the lowest index: if entries 3 and 9 hold
    // the same colour, a pixel that had 9 keeps 9 and does not move to 3.
    if (i < former.size() && former[i] < palette_count && Key(&palette[former[i] * 4]) == key) {
      out.indices[i] = former[i];
      continue;
    }
    if (const auto found = exact.find(key); found != exact.end()) {
      out.indices[i] = found->second;
      continue;
    }
    // Counts pixels, including those whose colour is already in the nearest map.
    ++out.inexact;
    auto [slot, added] = nearest.try_emplace(key, uint8_t{0});
    if (added) {
      int best = 0x7FFFFFFF;
      for (size_t k = 0; k < palette_count; ++k) {
        const int distance = Distance(p, &palette[k * 4]);
        if (distance < best) {
          best = distance;
          slot->second = static_cast<uint8_t>(k);
        }
      }
    }
    out.indices[i] = slot->second;
  }
  return out;
}

}  // namespace quorvel::shapes
