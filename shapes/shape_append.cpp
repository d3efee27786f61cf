/*
 * Adds pictures to a shape file held in memory, and supplies what goes with that: a format to
 * follow and an empty file to start from. AppendEntries builds a grown copy: it widens the
 * directory, moves the old records behind it, then has AppendPictureRecords put each picture's
 * records at the end and fills that picture's directory slot. The entry count and the caller's
 * buffer change last, so a refused picture leaves the caller's file as it was.
 */
#include "shapes/shape_append.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "shapes/mipmaps.h"
#include "shapes/palette_quantise.h"
#include "shapes/pixel_encode.h"
#include "shapes/shape_rebuild.h"
#include "support/byte_order.h"

namespace quorvel::shapes {
namespace {

constexpr uint32_t kMaxNextOffset = (1u << 24) - 1;

// Pads to a multiple of 16 counted from the start of the buffer, so 17 bytes become 32 and 32 stay
// 32.
void PadTo16(std::vector<uint8_t>& data) { data.resize((data.size() + 15) / 16 * 16, 0); }

// A record's 16-byte header: the code, a next-offset of 0 (set later when
// something follows), the size, centre and position 0, the mipmap count.
void AppendHeader(std::vector<uint8_t>& out, uint8_t code, uint32_t width, uint32_t height, uint32_t mipmaps) {
  const size_t at = out.size();
  out.resize(at + kRecordHeaderSize, 0);
  out[at] = code;
  PutLittle16(&out[at + 4], width);
  PutLittle16(&out[at + 6], height);
  // The count sits in the top four bits, above a y position of 0: 3 mipmaps give 0x3000.
  PutLittle16(&out[at + 14], mipmaps << 12);
}

// The picture's records at the end of `out`, from a 16-byte boundary;
// returns where they start.
AppendStatus AppendPictureRecords(std::vector<uint8_t>& out, const AddedPicture& added, size_t& start) {
  const Picture& picture = added.picture;
  const uint8_t type = added.format.type;
  const uint32_t mipmaps = std::min<uint32_t>(
      added.format.mipmaps, static_cast<uint32_t>(MipmapLevelsAllowed(picture.width, picture.height)));
  PadTo16(out);
  start = out.size();
  // Ready-made blocks are stored byte for byte; the first is the full-size image, so four of them
  // mean three mipmaps, whatever count the format asks for.
  if (!added.blocks.empty()) {
    AppendHeader(out, type, picture.width, picture.height, static_cast<uint32_t>(added.blocks.size() - 1));
    for (const std::vector<uint8_t>& level : added.blocks) out.insert(out.end(), level.begin(), level.end());
    return AppendStatus::kOk;
  }
  AppendHeader(out, type, picture.width, picture.height, mipmaps);
  if (type != kIndexed) {
    const std::vector<uint8_t> data = EncodeImageData(type, picture, mipmaps, true, {}, added.levels);
    out.insert(out.end(), data.begin(), data.end());
    return AppendStatus::kOk;
  }
  const uint8_t palette_code = HasTransparency(picture) ? kPaletteBgra : kPaletteRgb;
  const std::vector<uint8_t> palette = MakePalette(picture, 256, palette_code);
  const std::vector<uint8_t> indices = EncodeImageData(type, picture, mipmaps, true, palette, added.levels);
  out.insert(out.end(), indices.begin(), indices.end());
  // The padding comes before the next-offset is taken, since that offset must lead to the
  // palette's first byte on its 16-byte boundary.
  PadTo16(out);
  if (out.size() - start > kMaxNextOffset) return AppendStatus::kTooLarge;
  PutLittle24(&out[start + 1], static_cast<uint32_t>(out.size() - start));
  const uint32_t colours = static_cast<uint32_t>(palette.size() / 4);
  AppendHeader(out, palette_code, colours, 1, 0);
  const std::vector<uint8_t> stored = *EncodePaletteColours(palette_code, palette);
  out.insert(out.end(), stored.begin(), stored.end());
  return AppendStatus::kOk;
}

}  // namespace

bool HasTransparency(const Picture& picture) {
  if (!picture.has_alpha) return false;
  for (size_t i = 3; i < picture.rgba.size(); i += 4) {
    if (picture.rgba[i] != 255) return true;
  }
  return false;
}

ImageFormat MostUsedFormat(const ShapeFile& file) {
  std::map<std::pair<uint8_t, uint32_t>, size_t> counts;
  std::vector<std::pair<uint8_t, uint32_t>> order;
  for (const Entry& entry : file.entries) {
    const Record& first = entry.first();
    if (!IsImageType(first.type())) continue;
    const std::pair<uint8_t, uint32_t> format{first.type(), first.header->mipmaps};
    // The map sorts by key, so the order of first appearance is kept apart; with the strict
    // comparison below, the earlier of two equal counts wins.
    if (counts[format]++ == 0) order.push_back(format);
  }
  ImageFormat chosen;
  size_t best = 0;
  for (const auto& format : order) {
    if (counts[format] > best) {
      best = counts[format];
      chosen = {format.first, format.second};
    }
  }
  return chosen;
}

std::vector<uint8_t> EmptyShapeFile(const std::array<uint8_t, 4>& id) {
  static constexpr char kPadding[] = "Buy ERTS";
  std::vector<uint8_t> out(kFileHeaderSize + 16, 0);
  std::memcpy(out.data(), "SHPI", 4);
  PutLittle32(&out[4], static_cast<uint32_t>(out.size()));
  std::memcpy(&out[12], id.data(), id.size());
  std::memcpy(&out[kFileHeaderSize], kPadding, sizeof kPadding - 1);
  return out;
}

AppendStatus AppendEntries(std::vector<uint8_t>& out, std::span<const AddedPicture> added) {
  if (added.empty()) return AppendStatus::kOk;
  const size_t count = GetLittle32(&out[8]);
  const size_t directory_end = kFileHeaderSize + count * kDirectoryEntrySize;
  // With no entries this stays the file's size, so everything after the directory counts as bytes
  // before the first record.
  size_t first = out.size();
  for (size_t i = 0; i < count; ++i) {
    first = std::min<size_t>(first, GetLittle32(&out[kFileHeaderSize + i * kDirectoryEntrySize + 4]));
  }
  if (first < directory_end) return AppendStatus::kTangled;

  // The bytes before the first record without their closing zeros, then
  // zeros to the first record's phase.
  size_t kept = first;
  while (kept > directory_end && out[kept - 1] == 0) --kept;
  const size_t grown_end = directory_end + added.size() * kDirectoryEntrySize;
  size_t new_first = grown_end + (kept - directory_end);
  // Adding two pictures to an EmptyShapeFile: the directory ends at 16, first is 32 and kept 24,
  // so grown_end is 32 and new_first 40, raised to 48 to match 32 modulo 16. The extra 16 keeps
  // the unsigned difference from going below zero.
  new_first += (first % 16 + 16 - new_first % 16) % 16;
  // This wraps when more closing zeros are dropped than the directory gains: first 128 and
  // new_first 32 stand for a move of -96. Adding it to an offset and cutting to 32 bits still
  // gives the right place, 128 becoming 32.
  const size_t shift = new_first - first;

  std::vector<uint8_t> grown(out.begin(), out.begin() + static_cast<ptrdiff_t>(directory_end));
  grown.resize(grown_end, 0);
  grown.insert(grown.end(), out.begin() + static_cast<ptrdiff_t>(directory_end),
               out.begin() + static_cast<ptrdiff_t>(kept));
  grown.resize(new_first, 0);
  grown.insert(grown.end(), out.begin() + static_cast<ptrdiff_t>(first), out.end());
  for (size_t i = 0; i < count; ++i) {
    uint8_t* offset = &grown[kFileHeaderSize + i * kDirectoryEntrySize + 4];
    PutLittle32(offset, static_cast<uint32_t>(GetLittle32(offset) + shift));
  }
  // A length field of the file's length follows the end; one inside the
  // records moves with them; any other is kept.
  const size_t length = GetLittle32(&out[4]);
  const bool whole_length = length == out.size();
  if (!whole_length && length >= first && length < out.size()) {
    PutLittle32(&grown[4], static_cast<uint32_t>(length + shift));
  }

  for (size_t i = 0; i < added.size(); ++i) {
    size_t start = 0;
    const AppendStatus status = AppendPictureRecords(grown, added[i], start);
    if (status != AppendStatus::kOk) return status;
    if (grown.size() > UINT32_MAX) return AppendStatus::kTooLarge;
    // The slot is looked up after the records are appended, because appending can reallocate the
    // buffer and leave an earlier pointer dangling.
    uint8_t* slot = &grown[directory_end + i * kDirectoryEntrySize];
    std::copy(added[i].name.begin(), added[i].name.end(), slot);
    PutLittle32(slot + 4, static_cast<uint32_t>(start));
  }
  PutLittle32(&grown[8], static_cast<uint32_t>(count + added.size()));
  if (whole_length) PutLittle32(&grown[4], static_cast<uint32_t>(grown.size()));
  out = std::move(grown);
  return AppendStatus::kOk;
}

}  // namespace quorvel::shapes
