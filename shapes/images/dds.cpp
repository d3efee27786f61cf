/*
 * Converts between DDS file bytes and a DdsImage, in both directions. Reading goes through
 * ReadDds: the fixed header is checked first, then the pixel format is settled as a block kind or
 * a byte layout, and then the levels are cut one after another from the bytes behind the header.
 * Uncompressed pixels become R, G, B, A on the way in and are stored as B, G, R, A on the way out,
 * while block data pass through unchanged. Both directions share the field offsets, the FourCC
 * table and DdsLevelBytes, so a change to one of these affects reader and writer alike.
 */
#include "shapes/images/dds.h"

#include <algorithm>
#include <array>

#include "shapes/mipmaps.h"
#include "support/byte_order.h"

namespace quorvel::shapes {
namespace {

constexpr uint8_t kMagic[4] = {'D', 'D', 'S', ' '};
constexpr size_t kHeaderSize = 124;
constexpr size_t kPixelFormatSize = 32;
constexpr size_t kDataStart = 4 + kHeaderSize;

// Header fields, as offsets from the start of the file.
constexpr size_t kSizeField = 4;
constexpr size_t kFlagsField = 8;
constexpr size_t kHeightField = 12;
constexpr size_t kWidthField = 16;
constexpr size_t kPitchField = 20;
constexpr size_t kDepthField = 24;
constexpr size_t kMipmapCountField = 28;
constexpr size_t kFormatSizeField = 76;
constexpr size_t kFormatFlagsField = 80;
constexpr size_t kFourCcField = 84;
constexpr size_t kBitCountField = 88;
constexpr size_t kRedMaskField = 92;
constexpr size_t kGreenMaskField = 96;
constexpr size_t kBlueMaskField = 100;
constexpr size_t kAlphaMaskField = 104;
constexpr size_t kCapsField = 108;
constexpr size_t kCaps2Field = 112;

// Header flags.
constexpr uint32_t kHasCaps = 0x1;
constexpr uint32_t kHasHeight = 0x2;
constexpr uint32_t kHasWidth = 0x4;
constexpr uint32_t kHasPitch = 0x8;
constexpr uint32_t kHasPixelFormat = 0x1000;
constexpr uint32_t kHasMipmapCount = 0x20000;
constexpr uint32_t kHasLinearSize = 0x80000;
constexpr uint32_t kHasDepth = 0x800000;

// Pixel format flags.
constexpr uint32_t kAlphaPixels = 0x1;
constexpr uint32_t kFourCc = 0x4;
constexpr uint32_t kRgb = 0x40;

// Caps.
constexpr uint32_t kComplex = 0x8;
constexpr uint32_t kTexture = 0x1000;
constexpr uint32_t kMipmap = 0x400000;
constexpr uint32_t kCubeMap = 0x200;
constexpr uint32_t kVolume = 0x200000;

// Packs the first character into the lowest byte, so a little-endian write puts the text in
// reading order: "DXT1" gives 0x31545844. The array length of 5 admits four characters and the
// terminator.
constexpr uint32_t FourCc(const char (&text)[5]) {
  return static_cast<uint8_t>(text[0]) | (uint32_t{static_cast<uint8_t>(text[1])} << 8) |
         (uint32_t{static_cast<uint8_t>(text[2])} << 16) | (uint32_t{static_cast<uint8_t>(text[3])} << 24);
}

struct KindCode {
  DdsKind kind;
  uint32_t four_cc;
};
constexpr KindCode kFourCcs[] = {
    {DdsKind::kDxt1, FourCc("DXT1")}, {DdsKind::kDxt3, FourCc("DXT3")}, {DdsKind::kDxt5, FourCc("DXT5")}};

// The levels of a full chain down to 1x1, the full size included.
unsigned FullChainLevels(uint32_t width, uint32_t height) {
  unsigned levels = 1;
  // The longer side decides: 256x64 halves eight times to reach 1, which gives 9 levels.
  for (uint32_t side = std::max(width, height); side > 1; side >>= 1) ++levels;
  return levels;
}

// The byte of a pixel a mask takes: 0 to `bytes` - 1, or -1 when it is no
// whole byte of the pixel.
int MaskByte(uint32_t mask, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) {
    // Mask 0x00FF0000 gives byte 2. A mask of 0, or 0xFF000000 in a 3-byte pixel, matches nothing
    // and ends as -1.
    if (mask == uint32_t{0xFF} << (8 * i)) return static_cast<int>(i);
  }
  return -1;
}

// Where R, G, B and A sit in a stored pixel (A: -1 for none).
struct ChannelBytes {
  std::array<int, 4> at{};
  uint32_t pixel_bytes = 4;
};

// Reads header fields at fixed offsets without a length check, so HeaderHolds must have passed
// first.
std::optional<ChannelBytes> UncompressedLayout(std::span<const uint8_t> bytes, std::string* reason) {
  const uint32_t bits = GetLittle32(&bytes[kBitCountField]);
  if (bits != 32 && bits != 24) {
    *reason = std::to_string(bits) + "-bit pixels are not read";
    return std::nullopt;
  }
  ChannelBytes layout;
  layout.pixel_bytes = bits / 8;
  // A 24-bit pixel has no fourth byte, so its alpha flag is disregarded.
  const bool alpha = (GetLittle32(&bytes[kFormatFlagsField]) & kAlphaPixels) != 0 && bits == 32;
  const size_t fields[4] = {kRedMaskField, kGreenMaskField, kBlueMaskField, kAlphaMaskField};
  uint32_t taken = 0;
  for (size_t c = 0; c < 4; ++c) {
    const uint32_t mask = GetLittle32(&bytes[fields[c]]);
    // An absent alpha is settled before MaskByte sees it, because a zero mask would be refused
    // there, as it is for a colour.
    if (c == 3 && (!alpha || mask == 0)) {
      layout.at[c] = -1;
      continue;
    }
    layout.at[c] = MaskByte(mask, layout.pixel_bytes);
    // Bit n of `taken` marks byte n as claimed, so two channels that name the same byte are
    // refused. The test for a negative index must come first, since it guards the shift.
    if (layout.at[c] < 0 || (taken & (1u << layout.at[c])) != 0) {
      *reason = "colour masks that are not whole bytes";
      return std::nullopt;
    }
    taken |= 1u << layout.at[c];
  }
  return layout;
}

// With masks for B, G, R, A storage the layout is {2, 1, 0, 3}, so stored bytes 10 20 30 40 come
// out as 30 20 10 40. A channel at -1 is filled with 255.
std::vector<uint8_t> ToRgba(std::span<const uint8_t> stored, const ChannelBytes& layout) {
  const size_t pixels = stored.size() / layout.pixel_bytes;
  std::vector<uint8_t> rgba(pixels * 4);
  for (size_t p = 0; p < pixels; ++p) {
    const uint8_t* in = &stored[p * layout.pixel_bytes];
    for (size_t c = 0; c < 4; ++c) rgba[p * 4 + c] = layout.at[c] < 0 ? 255 : in[layout.at[c]];
  }
  return rgba;
}

// Returns false so that a failed check can set its reason and leave in one statement; `reason`
// must not be null.
bool Refuse(std::string* reason, std::string why) {
  *reason = std::move(why);
  return false;
}

// The header's checks that need no pixel format: sizes, kind of texture.
bool HeaderHolds(std::span<const uint8_t> bytes, std::string* reason) {
  // The length test comes first and covers all 128 bytes up to kDataStart, which makes every later
  // read of a header field in bounds.
  if (bytes.size() < kDataStart || !std::equal(kMagic, kMagic + 4, bytes.begin())) {
    return Refuse(reason, "not a DDS file");
  }
  if (GetLittle32(&bytes[kSizeField]) != kHeaderSize || GetLittle32(&bytes[kFormatSizeField]) != kPixelFormatSize) {
    return Refuse(reason, "damaged DDS header");
  }
  const uint32_t width = GetLittle32(&bytes[kWidthField]);
  const uint32_t height = GetLittle32(&bytes[kHeightField]);
  if (width == 0 || height == 0 || width > kMaxDdsSide || height > kMaxDdsSide) {
    return Refuse(reason, std::to_string(width) + "x" + std::to_string(height) + " pixels");
  }
  // The depth counts only when its flag is set, and a depth of 0 or 1 still passes as a flat
  // picture.
  const bool volume = (GetLittle32(&bytes[kFlagsField]) & kHasDepth) != 0 && GetLittle32(&bytes[kDepthField]) > 1;
  if (volume || (GetLittle32(&bytes[kCaps2Field]) & (kCubeMap | kVolume)) != 0) {
    return Refuse(reason, "a cube map or volume");
  }
  return true;
}

}  // namespace

uint64_t DdsLevelBytes(DdsKind kind, uint32_t width, uint32_t height) {
  if (kind == DdsKind::kRgba8) return uint64_t{width} * height * 4;
  // Partial blocks count as whole ones: 5x3 pixels take 2x1 blocks, 16 bytes in DXT1 and 32 in the
  // other two.
  const uint64_t blocks = uint64_t{std::max<uint32_t>((width + 3) / 4, 1)} * std::max<uint32_t>((height + 3) / 4, 1);
  return blocks * (kind == DdsKind::kDxt1 ? 8 : 16);
}

std::vector<uint8_t> WriteDds(const DdsImage& image) {
  size_t total = kDataStart;
  for (const std::vector<uint8_t>& level : image.levels) total += level.size();
  // The header starts as zeros, so fields not set below, such as depth and the second caps, are
  // written as 0.
  std::vector<uint8_t> out(kDataStart);
  out.reserve(total);
  std::copy(kMagic, kMagic + 4, out.begin());
  const bool compressed = image.kind != DdsKind::kRgba8;
  const bool chain = image.levels.size() > 1;
  uint32_t flags = kHasCaps | kHasHeight | kHasWidth | kHasPixelFormat;
  flags |= compressed ? kHasLinearSize : kHasPitch;
  if (chain) flags |= kHasMipmapCount;
  PutLittle32(&out[kSizeField], kHeaderSize);
  PutLittle32(&out[kFlagsField], flags);
  PutLittle32(&out[kHeightField], image.height);
  PutLittle32(&out[kWidthField], image.width);
  // One field with two meanings, told apart by the flag chosen above: the byte size of level 0 for
  // blocks (32768 for 256x256 DXT1), or the bytes of one row for pixels (1024 at width 256).
  PutLittle32(&out[kPitchField], compressed ? static_cast<uint32_t>(DdsLevelBytes(image.kind, image.width, image.height))
                                            : image.width * 4);
  // A single level is written as 0 with its flag clear, which ReadDds takes as one level.
  PutLittle32(&out[kMipmapCountField], chain ? static_cast<uint32_t>(image.levels.size()) : 0);
  PutLittle32(&out[kFormatSizeField], kPixelFormatSize);
  if (compressed) {
    PutLittle32(&out[kFormatFlagsField], kFourCc);
    for (const KindCode& code : kFourCcs) {
      if (code.kind == image.kind) PutLittle32(&out[kFourCcField], code.four_cc);
    }
  } else {
    PutLittle32(&out[kFormatFlagsField], kRgb | kAlphaPixels);
    PutLittle32(&out[kBitCountField], 32);
    // The masks apply to the pixel as a little-endian 32-bit value, so blue is the first byte in
    // the file. They must agree with the byte order written in the level loop below.
    PutLittle32(&out[kRedMaskField], 0x00FF0000);
    PutLittle32(&out[kGreenMaskField], 0x0000FF00);
    PutLittle32(&out[kBlueMaskField], 0x000000FF);
    PutLittle32(&out[kAlphaMaskField], 0xFF000000);
  }
  PutLittle32(&out[kCapsField], kTexture | (chain ? kComplex | kMipmap : 0));
  for (const std::vector<uint8_t>& level : image.levels) {
    if (compressed) {
      out.insert(out.end(), level.begin(), level.end());
      continue;
    }
    // Swaps R and B of each pixel; a tail shorter than four bytes is dropped.
    for (size_t p = 0; p + 4 <= level.size(); p += 4) {
      out.insert(out.end(), {level[p + 2], level[p + 1], level[p], level[p + 3]});
    }
  }
  return out;
}

std::optional<DdsImage> ReadDds(std::span<const uint8_t> bytes, std::string* reason) {
  if (!HeaderHolds(bytes, reason)) return std::nullopt;
  DdsImage image;
  image.width = GetLittle32(&bytes[kWidthField]);
  image.height = GetLittle32(&bytes[kHeightField]);
  const uint32_t format_flags = GetLittle32(&bytes[kFormatFlagsField]);
  std::optional<ChannelBytes> layout;
  // The FourCC flag wins when both flags are set. `layout` stays empty for blocks, and the level
  // loop uses that to tell the two cases apart.
  if (format_flags & kFourCc) {
    const uint32_t four_cc = GetLittle32(&bytes[kFourCcField]);
    const auto code = std::find_if(std::begin(kFourCcs), std::end(kFourCcs),
                                   [&](const KindCode& known) { return known.four_cc == four_cc; });
    if (code == std::end(kFourCcs)) {
      std::string name;
      for (size_t i = 0; i < 4; ++i) {
        const uint8_t c = bytes[kFourCcField + i];
        // Bytes outside printable ASCII show as a question mark, which keeps the reason readable.
        name += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
      }
      *reason = "FourCC " + name + " is not read";
      return std::nullopt;
    }
    image.kind = code->kind;
  } else if (format_flags & kRgb) {
    // `kind` keeps its default, kRgba8, since ToRgba brings either pixel size to that form.
    layout = UncompressedLayout(bytes, reason);
    if (!layout) return std::nullopt;
  } else {
    *reason = "a pixel format that is neither DXT nor RGB";
    return std::nullopt;
  }
  // The count holds when the flag or the mipmap cap says so; 0 means one.
  const bool counted = (GetLittle32(&bytes[kFlagsField]) & kHasMipmapCount) != 0 ||
                       (GetLittle32(&bytes[kCapsField]) & kMipmap) != 0;
  const uint32_t count = std::max<uint32_t>(counted ? GetLittle32(&bytes[kMipmapCountField]) : 1, 1);
  // Bounds the loop below before any level is read: with sides up to 16384 at most 15 levels pass.
  if (count > FullChainLevels(image.width, image.height)) {
    *reason = std::to_string(count) + " mipmap levels for " + std::to_string(image.width) + "x" +
              std::to_string(image.height) + " pixels";
    return std::nullopt;
  }
  size_t at = kDataStart;
  for (unsigned level = 0; level < count; ++level) {
    const uint32_t width = LevelExtent(image.width, static_cast<int>(level));
    const uint32_t height = LevelExtent(image.height, static_cast<int>(level));
    const uint64_t size = layout ? uint64_t{width} * height * layout->pixel_bytes
                                 : DdsLevelBytes(image.kind, width, height);
    // `at` never exceeds the file's length, as it starts at kDataStart and advances only by sizes
    // that passed this test, so the subtraction cannot wrap. Testing before the copy keeps a
    // header's dimensions from causing an allocation that the file's data do not back.
    if (size > bytes.size() - at) {
      *reason = "mipmap level " + std::to_string(level) + " runs past the end of the file";
      return std::nullopt;
    }
    const std::span<const uint8_t> stored = bytes.subspan(at, static_cast<size_t>(size));
    image.levels.push_back(layout ? ToRgba(stored, *layout) : std::vector<uint8_t>(stored.begin(), stored.end()));
    at += static_cast<size_t>(size);
  }
  return image;
}

}  // namespace quorvel::shapes
