#include "shapes/images/png.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "shapes/images/png_chunks.h"
#include "support/byte_order.h"

namespace quorvel::shapes {
namespace {

// zlib's level for the image data.
constexpr int kPngCompressionLevel = 6;

// The zlib stream of the bytes, made a piece at a time, so that no room of
// the bytes' size is taken ahead of what the stream needs.
std::vector<uint8_t> Compressed(std::span<const uint8_t> bytes) {
  z_stream z{};
  if (deflateInit(&z, kPngCompressionLevel) != Z_OK) throw std::bad_alloc();
  std::vector<uint8_t> out;
  uint8_t piece[1 << 16];
  size_t at = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    const size_t take = std::min<size_t>(bytes.size() - at, 1u << 30);
    z.next_in = const_cast<Bytef*>(bytes.data() + at);
    z.avail_in = static_cast<uInt>(take);
    const bool last = at + take == bytes.size();
    do {
      z.next_out = piece;
      z.avail_out = sizeof piece;
      status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      if (status == Z_STREAM_ERROR) {
        deflateEnd(&z);
        throw std::bad_alloc();
      }
      out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
    } while (z.avail_out == 0);
    at += take;
  }
  deflateEnd(&z);
  return out;
}

void AppendChunk(std::vector<uint8_t>& png, const char* type, std::span<const uint8_t> data) {
  const size_t at = png.size();
  png.resize(at + 12 + data.size());
  PutBig32(&png[at], static_cast<uint32_t>(data.size()));
  std::copy(type, type + 4, png.begin() + static_cast<ptrdiff_t>(at + 4));
  std::copy(data.begin(), data.end(), png.begin() + static_cast<ptrdiff_t>(at + 8));
  PutBig32(&png[at + 8 + data.size()], ChunkCrc({&png[at + 4], data.size() + 4}));
}

// Byte i of a row under filter `Type` (1 sub, 2 up, 3 average, 4 Paeth; 0
// none), from the row and the one above it (nothing above the first row:
// zeros), `step` bytes to a pixel.
template <int Type>
uint8_t Filtered(const uint8_t* row, const uint8_t* above, size_t i, size_t step) {
  const int a = i >= step ? row[i - step] : 0;
  const int b = above != nullptr ? above[i] : 0;
  if constexpr (Type == 1) return static_cast<uint8_t>(row[i] - a);
  if constexpr (Type == 2) return static_cast<uint8_t>(row[i] - b);
  if constexpr (Type == 3) return static_cast<uint8_t>(row[i] - ((a + b) >> 1));
  if constexpr (Type == 4) {
    const int c = i >= step && above != nullptr ? above[i - step] : 0;
    return static_cast<uint8_t>(row[i] - Paeth(a, b, c));
  }
  return row[i];
}

template <int Type>
uint64_t FilteredSize(const uint8_t* row, const uint8_t* above, size_t row_bytes, size_t step) {
  uint64_t sum = 0;
  for (size_t i = 0; i < row_bytes; ++i) {
    sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(Filtered<Type>(row, above, i, step))));
  }
  return sum;
}

// Filters the row into `out` from its end, so that `out` may lie a byte or
// more past the row in the same buffer.
template <int Type>
void FilterRow(const uint8_t* row, const uint8_t* above, size_t row_bytes, size_t step, uint8_t* out) {
  for (size_t i = row_bytes; i-- > 0;) out[i] = Filtered<Type>(row, above, i, step);
}

// The filter a row takes: of the five, the one whose bytes, read as signed,
// add up to the least in size (the earlier of two equal ones).
int BestFilter(const uint8_t* row, const uint8_t* above, size_t row_bytes, size_t step) {
  const uint64_t sums[5] = {
      FilteredSize<0>(row, above, row_bytes, step), FilteredSize<1>(row, above, row_bytes, step),
      FilteredSize<2>(row, above, row_bytes, step), FilteredSize<3>(row, above, row_bytes, step),
      FilteredSize<4>(row, above, row_bytes, step)};
  int best = 0;
  for (int type = 1; type < 5; ++type) {
    if (sums[type] < sums[best]) best = type;
  }
  return best;
}

// The `height` rows of `row_bytes` each at the start of `bytes` filtered in
// place into the image data's layout, a filter byte before each row: the
// last row first, each row's bytes from its end, so that every byte read
// (this row's to the left, the row above) is still as it was. `bytes` must
// hold a byte more per row.
void FilterInPlace(std::vector<uint8_t>& bytes, size_t row_bytes, size_t height, size_t step) {
  uint8_t* base = bytes.data();
  for (size_t y = height; y-- > 0;) {
    const uint8_t* row = base + y * row_bytes;
    const uint8_t* above = y > 0 ? row - row_bytes : nullptr;
    const int type = BestFilter(row, above, row_bytes, step);
    uint8_t* out = base + y * (row_bytes + 1);
    switch (type) {
      case 0: FilterRow<0>(row, above, row_bytes, step, out + 1); break;
      case 1: FilterRow<1>(row, above, row_bytes, step, out + 1); break;
      case 2: FilterRow<2>(row, above, row_bytes, step, out + 1); break;
      case 3: FilterRow<3>(row, above, row_bytes, step, out + 1); break;
      default: FilterRow<4>(row, above, row_bytes, step, out + 1); break;
    }
    out[0] = static_cast<uint8_t>(type);
  }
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
  const std::vector<uint8_t> data = Compressed(rows);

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

uint32_t ChunkCrc(std::span<const uint8_t> type_and_data) {
  return static_cast<uint32_t>(crc32(0, type_and_data.data(), static_cast<uInt>(type_and_data.size())));
}

std::vector<uint8_t> EncodePng(Picture picture) {
  if (picture.indexed) return PalettePng(picture);
  const size_t channels = picture.has_alpha ? 4 : 3;
  const uint64_t pixels = uint64_t{picture.width} * picture.height;
  if (picture.width == 0 || picture.height == 0 || picture.rgba.size() != pixels * 4) {
    throw std::length_error("picture without pixels, or not of its size");
  }
  // RGB is packed in place, and the rows are filtered in the picture's own
  // bytes: a large picture is never held twice.
  if (!picture.has_alpha) {
    for (size_t i = 0, j = 0; i < picture.rgba.size(); i += 4, j += 3) {
      picture.rgba[j] = picture.rgba[i];
      picture.rgba[j + 1] = picture.rgba[i + 1];
      picture.rgba[j + 2] = picture.rgba[i + 2];
    }
  }
  const size_t row_bytes = size_t{picture.width} * channels;
  const size_t filtered = (row_bytes + 1) * picture.height;
  picture.rgba.resize(std::max(picture.rgba.size(), filtered));
  FilterInPlace(picture.rgba, row_bytes, picture.height, channels);
  std::vector<uint8_t> data = Compressed({picture.rgba.data(), filtered});
  picture.rgba = {};

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::array<uint8_t, 13> header{};
  PutBig32(&header[0], picture.width);
  PutBig32(&header[4], picture.height);
  header[8] = 8;                                    // bits a sample
  header[9] = static_cast<uint8_t>(picture.has_alpha ? 6 : 2);  // RGBA or RGB
  png.reserve(8 + 25 + 12 + data.size() + 12);
  AppendChunk(png, "IHDR", header);
  AppendChunk(png, "IDAT", data);
  data = {};
  AppendChunk(png, "IEND", {});
  return png;
}

}  // namespace quorvel::shapes
