#include "shapes/images/png_read.h"

#include "shapes/images/png_chunks.h"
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

using Kind = PngProblem::Kind;

static_assert(kMaxPngSide == STBI_MAX_DIMENSIONS);
static_assert(uint64_t{kMaxPngSide} == kMaxPictureSide);

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// No deflate stream expands by more than this: its longest copy command
// makes 258 bytes from under two bits.
constexpr uint64_t kMaxDeflateRatio = 1032;

struct Header {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
  uint32_t colour_type = 0;
  bool interlaced = false;
  uint32_t samples = 0;  // per pixel
};

// What the chunk walk found beside the header.
struct Chunks {
  Header header;
  uint32_t palette_colours = 0;
  std::vector<uint8_t> image_data;  // the IDAT chunks' data, joined (palette pictures only)
  uint64_t image_data_bytes = 0;
};

PngProblem Problem(Kind kind, const uint8_t* chunk = nullptr) {
  PngProblem problem;
  problem.kind = kind;
  if (chunk != nullptr) std::memcpy(problem.chunk.data(), chunk, 4);
  return problem;
}

bool Is(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

PngProblem ReadHeader(const uint8_t* data, Header& header) {
  header.width = GetBig32(data);
  header.height = GetBig32(data + 4);
  header.depth = data[8];
  header.colour_type = data[9];
  header.interlaced = data[12] == 1;
  if (header.width == 0 || header.height == 0 || data[10] != 0 || data[11] != 0 || data[12] > 1) {
    return Problem(Kind::kNotAPng);
  }
  if (PictureTooLarge(header.width, header.height)) return Problem(Kind::kTooLarge);
  const auto depth_is = [&](std::initializer_list<uint32_t> depths) {
    for (const uint32_t d : depths) {
      if (header.depth == d) return true;
    }
    return false;
  };
  switch (header.colour_type) {
    case 0: header.samples = 1; return depth_is({1, 2, 4, 8, 16}) ? PngProblem{} : Problem(Kind::kNotAPng);
    case 3: header.samples = 1; return depth_is({1, 2, 4, 8}) ? PngProblem{} : Problem(Kind::kNotAPng);
    case 2: header.samples = 3; break;
    case 4: header.samples = 2; break;
    case 6: header.samples = 4; break;
    default: return Problem(Kind::kNotAPng);
  }
  return depth_is({8, 16}) ? PngProblem{} : Problem(Kind::kNotAPng);
}

// Every chunk up to the end chunk, before the decoder allocates anything:
// each inside the file (the decoder sizes its buffers from the lengths) and
// with its CRC, a header within the size limit, and image data enough to
// fill the picture it declares, so a file that claims a large picture from
// a few bytes is refused before memory is taken for it.
PngProblem WalkChunks(std::span<const uint8_t> bytes, Chunks& chunks) {
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return Problem(Kind::kNotAPng);
  bool ended = false;
  for (size_t at = 8; !ended;) {
    if (bytes.size() - at < 12) return Problem(Kind::kCutShort);
    const uint64_t length = GetBig32(bytes.data() + at);
    if (length > bytes.size() - at - 12) return Problem(Kind::kCutShort);
    const uint8_t* type = bytes.data() + at + 4;
    const uint8_t* data = type + 4;
    if (ChunkCrc(bytes.subspan(at + 4, static_cast<size_t>(length) + 4)) != GetBig32(data + length)) {
      return Problem(Kind::kBadCrc, type);
    }
    if (at == 8) {
      if (!Is(type, "IHDR") || length != 13) return Problem(Kind::kNotAPng);
      if (const PngProblem problem = ReadHeader(data, chunks.header); problem.kind != Kind::kNone) return problem;
    } else if (Is(type, "PLTE")) {
      chunks.palette_colours = static_cast<uint32_t>(length / 3);
    } else if (Is(type, "IDAT")) {
      chunks.image_data_bytes += length;
      if (chunks.header.colour_type == 3) chunks.image_data.insert(chunks.image_data.end(), data, data + length);
    }
    ended = Is(type, "IEND");
    at += 12 + static_cast<size_t>(length);
  }
  const Header& h = chunks.header;
  const uint64_t row_bytes = (uint64_t{h.width} * h.samples * h.depth + 7) / 8;
  if (uint64_t{h.height} * row_bytes > chunks.image_data_bytes * kMaxDeflateRatio) return Problem(Kind::kCutShort);
  return {};
}

// Undoes the filters of one pass of `rows` rows of `row_bytes` bytes each
// (a filter byte before each) in place, bytes of one pixel at a time; false
// on a filter type that does not exist.
bool Unfilter(uint8_t* pass, uint64_t rows, size_t row_bytes) {
  const uint8_t* above = nullptr;
  for (uint64_t y = 0; y < rows; ++y) {
    uint8_t* row = pass + y * (row_bytes + 1);
    const uint8_t filter = row[0];
    uint8_t* x = row + 1;
    for (size_t i = 0; i < row_bytes; ++i) {
      const int a = i > 0 ? x[i - 1] : 0;
      const int b = above != nullptr ? above[i] : 0;
      const int c = i > 0 && above != nullptr ? above[i - 1] : 0;
      switch (filter) {
        case 0: break;
        case 1: x[i] = static_cast<uint8_t>(x[i] + a); break;
        case 2: x[i] = static_cast<uint8_t>(x[i] + b); break;
        case 3: x[i] = static_cast<uint8_t>(x[i] + (a + b) / 2); break;
        case 4: x[i] = static_cast<uint8_t>(x[i] + Paeth(a, b, c)); break;
        default: return false;
      }
    }
    above = x;
  }
  return true;
}

// Whether every index of a palette picture names a colour of its PLTE
// chunk; the image data are inflated and unfiltered here, pass by pass.
PngProblem CheckIndices(const Chunks& chunks) {
  const Header& h = chunks.header;
  struct Pass {
    uint32_t x0, y0, dx, dy;
  };
  static constexpr Pass kWhole[] = {{0, 0, 1, 1}};
  static constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  const std::span<const Pass> passes = h.interlaced ? std::span<const Pass>(kAdam7) : std::span<const Pass>(kWhole);
  uint64_t needed = 0;
  for (const Pass& p : passes) {
    const uint64_t w = (h.width + p.dx - 1 - p.x0) / p.dx, rows = (h.height + p.dy - 1 - p.y0) / p.dy;
    if (h.width > p.x0 && h.height > p.y0) needed += rows * ((w * h.depth + 7) / 8 + 1);
  }
  int length = 0;
  std::unique_ptr<char, void (*)(void*)> inflated(
      stbi_zlib_decode_malloc_guesssize_headerflag(reinterpret_cast<const char*>(chunks.image_data.data()),
                                                   static_cast<int>(chunks.image_data.size()),
                                                   static_cast<int>(needed), &length, 1),
      std::free);
  if (!inflated || static_cast<uint64_t>(length) < needed) return Problem(Kind::kBadImageData);
  auto* at = reinterpret_cast<uint8_t*>(inflated.get());
  const uint32_t mask = (1u << h.depth) - 1;
  for (const Pass& p : passes) {
    if (h.width <= p.x0 || h.height <= p.y0) continue;
    const uint64_t w = (h.width + p.dx - 1 - p.x0) / p.dx, rows = (h.height + p.dy - 1 - p.y0) / p.dy;
    const size_t row_bytes = static_cast<size_t>((w * h.depth + 7) / 8);
    if (!Unfilter(at, rows, row_bytes)) return Problem(Kind::kBadImageData);
    for (uint64_t y = 0; y < rows; ++y) {
      const uint8_t* row = at + y * (row_bytes + 1) + 1;
      for (uint64_t i = 0; i < w; ++i) {
        const uint64_t bit = i * h.depth;
        const uint32_t index = (row[bit / 8] >> (8 - h.depth - bit % 8)) & mask;
        if (index >= chunks.palette_colours) return Problem(Kind::kIndexPastPalette);
      }
    }
    at += rows * (row_bytes + 1);
  }
  return {};
}

PngProblem Check(std::span<const uint8_t> bytes, Chunks& chunks) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return Problem(Kind::kTooLarge);
  const PngProblem problem = WalkChunks(bytes, chunks);
  if (problem.kind != Kind::kNone || chunks.header.colour_type != 3) return problem;
  if (chunks.palette_colours == 0) return Problem(Kind::kBadImageData);
  return CheckIndices(chunks);
}

// The chunks a palette picture's indices are read from.
struct PaletteChunks {
  std::span<const uint8_t> palette;        // PLTE
  std::span<const uint8_t> transparency;   // tRNS
  std::vector<uint8_t> image_data;         // every IDAT, joined
};

// The chunks of a file the chunk walk took (every chunk inside it).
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
  if (!rows || !Unfilter(rows->data(), height, row_bytes)) return std::nullopt;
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

std::string DescribePngProblem(const PngProblem& problem) {
  switch (problem.kind) {
    case Kind::kNone: return "sound";
    case Kind::kNotAPng: return "not a PNG file";
    case Kind::kBadCrc: {
      std::string name;
      for (const char c : problem.chunk) name += (c >= 0x21 && c <= 0x7E) ? c : '?';
      return "bad CRC in chunk " + name;
    }
    case Kind::kCutShort: return "cut short";
    case Kind::kTooLarge: return "too large";
    case Kind::kIndexPastPalette: return "palette index past the palette";
    case Kind::kBadImageData: return "damaged image data";
  }
  return "unknown";
}

uint64_t DeclaredPictureBytes(std::span<const uint8_t> first_bytes) {
  if (first_bytes.size() < 24 || std::memcmp(first_bytes.data(), kSignature, 8) != 0) return 0;
  const uint64_t width = GetBig32(first_bytes.data() + 16);
  const uint64_t height = GetBig32(first_bytes.data() + 20);
  if (PictureTooLarge(width, height)) return 0;  // refused before any pixel is kept
  return width * height * 4;
}

// The file without its empty IDAT chunks, which the decoder would read into
// image data it has not allocated yet (a copy of no bytes to nowhere); the
// image data are the same. Nothing when there is none to take out. Takes a
// file the chunk walk has passed.
std::optional<std::vector<uint8_t>> WithoutEmptyImageData(std::span<const uint8_t> bytes) {
  std::optional<std::vector<uint8_t>> kept;
  for (size_t at = 8; at + 12 <= bytes.size();) {
    const size_t length = GetBig32(bytes.data() + at);
    const size_t chunk_end = at + 12 + length;
    const bool empty_data = length == 0 && Is(bytes.data() + at + 4, "IDAT");
    if (empty_data && !kept) kept.emplace(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    if (!empty_data && kept) {
      kept->insert(kept->end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(chunk_end));
    }
    if (Is(bytes.data() + at + 4, "IEND")) break;
    at = chunk_end;
  }
  return kept;
}

std::optional<Picture> ReadPng(std::span<const uint8_t> bytes, PngProblem* problem) {
  const auto fail = [&](const PngProblem& found) {
    if (problem != nullptr) *problem = found;
    return std::nullopt;
  };
  {
    Chunks chunks;
    if (const PngProblem found = Check(bytes, chunks); found.kind != Kind::kNone) return fail(found);
  }
  const std::optional<std::vector<uint8_t>> trimmed = WithoutEmptyImageData(bytes);
  const std::span<const uint8_t> decoded = trimmed ? std::span<const uint8_t>(*trimmed) : bytes;
  int width = 0;
  int height = 0;
  int channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(decoded.data(), static_cast<int>(decoded.size()), &width, &height, &channels, 4),
      stbi_image_free);
  if (!pixels || width <= 0 || height <= 0) return fail(Problem(Kind::kBadImageData));
  Picture image = BlankPicture(static_cast<uint32_t>(width), static_cast<uint32_t>(height), channels == 2 || channels == 4);
  std::memcpy(image.rgba.data(), pixels.get(), image.rgba.size());
  pixels.reset();
  image.indexed = ReadPaletteIndices(bytes);
  if (problem != nullptr) *problem = {};
  return image;
}

}  // namespace quorvel::shapes
