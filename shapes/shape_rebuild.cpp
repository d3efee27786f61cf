#include "shapes/shape_rebuild.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "shapes/dxt_encode.h"
#include "shapes/mipmaps.h"
#include "shapes/palette_quantise.h"
#include "shapes/pixel_encode.h"
#include "shapes/shape_append.h"
#include "support/byte_order.h"

namespace quorvel::shapes {
namespace {

constexpr uint64_t kMaxNextOffset = (1u << 24) - 1;

void PadTo16(std::vector<uint8_t>& data) { data.resize((data.size() + 15) / 16 * 16, 0); }

// How a reader must take an image record's levels.
struct ReadLayout {
  bool matters = false;  // per-pixel levels with mipmaps, not all 16-byte multiples
  MipmapLayout layout = MipmapLayout::kPacked;
  uint64_t padded_bytes = 0;  // of the levels in the padded layout
};

// One record's new bytes in place of its old ones. The old bytes after the
// old data (padding, and at the end of the file any trailing bytes) follow
// the new data; see AppendPiece.
struct Replacement {
  size_t chain_index = 0;    // of the record in its entry's chain
  ReadLayout layout;
  size_t start = 0;          // of the record in the old file
  size_t end = 0;            // where its old bytes end
  size_t old_data_end = 0;   // where its old header and data end
  bool has_next = false;     // its next-offset is set, so it follows the size
  std::vector<uint8_t> header;    // the new 16-byte header
  std::vector<uint8_t> data;      // the new pixel or colour bytes, decoded
  std::vector<uint8_t> stream;    // their stream, for a compressed record
  std::vector<uint8_t> inserted;  // a whole record that follows it in the chain, before its old attachments
};

// The new records of one entry. An entry rebuilt in place keeps its place
// in the file's order; one whose records other entries share, or whose
// bytes hold the start of another record, gets a chain of its own after
// everything else, and the old records stay for the others.
struct EntryEdit {
  size_t entry_index = 0;
  std::vector<Replacement> records;
  bool in_place = true;
};

// The colours of a palette's stored bytes as RGBA bytes.
std::vector<uint8_t> StoredColours(uint8_t type, uint32_t count, std::span<const uint8_t> stored) {
  const Palette palette = DecodePalette(type, count, stored);
  std::vector<uint8_t> colours;
  for (const auto& colour : palette.colours) colours.insert(colours.end(), colour.begin(), colour.end());
  return colours;
}

std::vector<uint8_t> PaletteColours(std::span<const uint8_t> bytes, const Record& record) {
  std::vector<uint8_t> scratch;
  return StoredColours(record.type(), record.header->width, RecordData(bytes, record, scratch));
}

// The picture of mapped indices, in the palette's colours.
Picture Coloured(const Picture& shape, const IndexedPixels& mapped, std::span<const uint8_t> palette) {
  Picture picture = BlankPicture(shape.width, shape.height, shape.has_alpha);
  for (size_t i = 0; i < mapped.indices.size(); ++i) {
    const size_t at = size_t{mapped.indices[i]} * 4;
    if (at + 4 <= palette.size()) std::memcpy(&picture.rgba[i * 4], &palette[at], 4);
  }
  return picture;
}

// The levels a record already holds, as a reader sees them: a level that
// shows what it showed keeps its bytes (a block format would refit them),
// and a level not given below one that did not change stays as it was.
class OldLevels {
 public:
  OldLevels() = default;
  OldLevels(const ShapeFile& file, std::span<const uint8_t> bytes, size_t entry_index)
      : record_(&file.entries[entry_index].first()), data_(RecordData(bytes, *record_, decoded_)) {
    if (record_->type() != kIndexed) return;
    if (const Record* palette = PaletteFor(file, entry_index)) {
      std::vector<uint8_t> scratch;
      palette_ = DecodePalette(palette->type(), palette->header->width, RecordData(bytes, *palette, scratch));
    }
  }
  // `data_` may lie in `decoded_`.
  OldLevels(const OldLevels&) = delete;
  OldLevels& operator=(const OldLevels&) = delete;

  // Level n's bytes and what they show; nothing past the record's levels.
  std::optional<std::span<const uint8_t>> Bytes(uint32_t n) const {
    if (record_ == nullptr || n > record_->header->mipmaps) return std::nullopt;
    const RecordHeader& header = *record_->header;
    const uint8_t type = record_->type();
    uint64_t at = n == 0 ? 0 : ImageAndMipmapBytes(type, header.width, header.height, n - 1, record_->mipmap_layout);
    // Padded levels each end on a multiple of 16, the full-size image too
    // when levels follow it (the count above takes none after it).
    if (record_->mipmap_layout == MipmapLayout::kPadded && !IsBlockType(type)) at = (at + 15) / 16 * 16;
    const uint64_t size = ImageBytes(type, Width(n), Height(n));
    if (at + size > data_.size()) return std::nullopt;
    return data_.subspan(static_cast<size_t>(at), static_cast<size_t>(size));
  }
  std::optional<Picture> Shown(uint32_t n) const {
    const std::optional<std::span<const uint8_t>> bytes = Bytes(n);
    if (!bytes) return std::nullopt;
    return DecodePixels(record_->type(), Width(n), Height(n), *bytes, record_->type() == kIndexed ? &palette_ : nullptr);
  }
  bool Shows(uint32_t n, const Picture& level) const {
    const std::optional<Picture> shown = Shown(n);
    return shown && SamePicture(*shown, level);
  }

  // The blocks of level n to keep for a record of `type` now holding `level` there.
  std::optional<std::span<const uint8_t>> Kept(uint8_t type, uint32_t n, const Picture& level) const {
    if (record_ == nullptr || record_->type() != type || !IsBlockType(type) || !Shows(n, level)) return std::nullopt;
    return Bytes(n);
  }

 private:
  uint32_t Width(uint32_t n) const { return LevelExtent(record_->header->width, static_cast<int>(n)); }
  uint32_t Height(uint32_t n) const { return LevelExtent(record_->header->height, static_cast<int>(n)); }

  const Record* record_ = nullptr;
  std::vector<uint8_t> decoded_;  // a compressed record's data
  std::span<const uint8_t> data_;
  Palette palette_;
};

// Where the levels go: each level of a non-block format padded to 16 bytes
// in the padded layout (when there are mipmaps), one after another in the
// packed one; and what they are made from.
struct Levels {
  uint32_t count = 0;  // mipmaps after the full-size image
  bool pad_each = false;
  std::span<const Picture> given = {};  // levels 1, 2, ... given (an empty picture: not)
  const OldLevels* old = nullptr;
};

void AppendLevel(std::vector<uint8_t>& data, std::span<const uint8_t> level, const Levels& levels) {
  data.insert(data.end(), level.begin(), level.end());
  if (levels.pad_each) PadTo16(data);
}

// Level n + 1 below `level` (level n as the record holds it): the one
// given; else the old one when level n did not change; else the box filter.
Picture NextLevel(const Picture& level, uint32_t n, const Levels& levels) {
  if (n < levels.given.size() && levels.given[n].width != 0) return levels.given[n];
  if (levels.old != nullptr && levels.old->Shows(n, level)) {
    std::optional<Picture> below = levels.old->Shown(n + 1);
    if (below && below->width == LevelExtent(level.width, 1) && below->height == LevelExtent(level.height, 1)) {
      return std::move(*below);
    }
  }
  return HalveByBox(level);
}

// The full-size image and its mipmaps in a per-pixel or block format. Each
// per-pixel level is filtered from the level above as the format holds it,
// so every level is the box filter of the one a reader sees above it.
std::vector<uint8_t> DirectData(uint8_t type, const Picture& picture, const Levels& levels) {
  std::vector<uint8_t> data;
  const bool block = IsBlockType(type);
  Picture level = block ? picture : ReduceToLayout(type, picture);
  for (uint32_t n = 0; n <= levels.count; ++n) {
    if (const auto kept = levels.old != nullptr ? levels.old->Kept(type, n, level) : std::nullopt) {
      AppendLevel(data, *kept, levels);
    } else {
      const auto encoded = block ? EncodeBlocks(type, level) : EncodePixels(type, level);
      AppendLevel(data, *encoded, levels);
    }
    if (n == levels.count) break;
    level = NextLevel(level, n, levels);
    if (!block) level = ReduceToLayout(type, level);
  }
  return data;
}

// Indexed levels: each index the colour's own, or the nearest. `former`
// holds the old indices when the size is unchanged, so pixels that kept
// their colour keep their index.
std::vector<uint8_t> IndexedData(const Picture& picture, std::span<const uint8_t> palette,
                                 std::span<const uint8_t> former, const Levels& levels) {
  std::vector<uint8_t> data;
  Picture level = picture;
  for (uint32_t n = 0; n <= levels.count; ++n) {
    const IndexedPixels mapped = MapToPalette(level, palette, n == 0 ? former : std::span<const uint8_t>{});
    AppendLevel(data, mapped.indices, levels);
    if (n == levels.count) break;
    level = NextLevel(Coloured(level, mapped, palette), n, levels);
  }
  return data;
}

// Whether the given levels show what the record's levels show (those past
// its count are not read).
bool SameLevels(const OldLevels& old, uint32_t mipmaps, std::span<const Picture> given) {
  for (size_t i = 0; i < given.size() && i < mipmaps; ++i) {
    if (given[i].width != 0 && !old.Shows(static_cast<uint32_t>(i + 1), given[i])) return false;
  }
  return true;
}

class Rebuilder {
 public:
  Rebuilder(std::span<const uint8_t> bytes, const ShapeFile& file, CompressionLevel level)
      : bytes_(bytes), file_(file), level_(level) {}

  RebuildResult Run(std::span<const NewPicture> pictures, std::span<const AddedPicture> added, bool new_palette) {
    pictures_count_ = pictures.size();
    if (new_palette) {
      result_.status = MakeSharedPalettes(pictures);
      if (result_.status != RebuildStatus::kOk) return std::move(result_);
    }
    for (size_t i = 0; i < pictures.size(); ++i) {
      const RebuildStatus status = Take(pictures[i]);
      if (status != RebuildStatus::kOk) {
        result_.status = status;
        result_.failed = i;
        return std::move(result_);
      }
    }
    return Finish(added);
  }

  // One picture taken on its own (ShapeRebuild), counted before the new
  // entries.
  RebuildStatus TakeOne(const NewPicture& picture) {
    ++pictures_count_;
    return Take(picture);
  }

  // The new file from the pictures taken and the new entries.
  RebuildResult Finish(std::span<const AddedPicture> added) {
    if (edits_.empty() && added.empty()) return std::move(result_);
    std::sort(edits_.begin(), edits_.end(),
              [](const EntryEdit& a, const EntryEdit& b) { return a.entry_index < b.entry_index; });
    for (const EntryEdit& edit : edits_) result_.changed.push_back(edit.entry_index);
    result_.status = PlaceEdits();
    if (result_.status == RebuildStatus::kOk) result_.status = Assemble();
    if (result_.status == RebuildStatus::kOk) result_.status = Append(added);
    if (result_.status != RebuildStatus::kOk) {
      result_.bytes.clear();
      result_.written.clear();
    }
    return std::move(result_);
  }

 private:
  RebuildStatus Take(const NewPicture& picture) {
    if (picture.entry_index >= file_.entries.size()) return RebuildStatus::kNoImage;
    bool shows_same = false;
    {
      // What the record shows is let go before the new data are made.
      const EntryPicture shown = DecodeEntryPicture(file_, bytes_, picture.entry_index);
      if (shown.outcome != PictureOutcome::kDecoded) return RebuildStatus::kNoImage;
      shows_same = SamePicture(shown.picture, picture.picture);
    }
    if (Edited(picture.entry_index)) return RebuildStatus::kOk;  // the first picture holds
    const Entry& entry = file_.entries[picture.entry_index];
    const Record& image = entry.first();
    const RecordHeader& header = *image.header;
    const uint8_t type = picture.format.value_or(image.type());
    const bool converted = type != image.type();
    if (!picture.blocks.empty()) return TakeBlocks(picture, image);
    const OldLevels old(file_, bytes_, picture.entry_index);
    const bool remapped = type == kIndexed && new_palettes_.count(PaletteFor(file_, picture.entry_index)) != 0;
    // A palette PNG's indices can change where its colours do not (a
    // palette with a colour twice).
    const std::span<const uint8_t> indices = converted ? std::span<const uint8_t>{} : PaletteIndicesOf(picture, image);
    std::vector<uint8_t> scratch;
    const std::span<const uint8_t> stored = RecordData(bytes_, image, scratch);
    const bool reindexed = !indices.empty() && (stored.size() < indices.size() ||
                                                !std::equal(indices.begin(), indices.end(), stored.begin()));
    if (!converted && !remapped && !reindexed && shows_same &&
        SameLevels(old, header.mipmaps, picture.levels)) {
      return RebuildStatus::kOk;
    }

    const Picture& pixels = picture.picture;
    const uint32_t mipmaps =
        std::min<uint32_t>(header.mipmaps, static_cast<uint32_t>(MipmapLevelsAllowed(pixels.width, pixels.height)));
    const ReadLayout layout = LayoutFor(image, type, pixels.width, pixels.height, mipmaps, converted);
    const Levels levels{mipmaps, layout.layout == MipmapLayout::kPadded, picture.levels, &old};

    EntryEdit edit;
    edit.entry_index = picture.entry_index;
    std::vector<uint8_t> data;
    std::vector<uint8_t> palette_record;
    if (converted && type == kIndexed) {
      data = OwnPaletteData(pixels, levels, palette_record);
    } else if (type == kIndexed) {
      std::optional<std::vector<uint8_t>> indexed = Indexed(picture, image, levels, edit);
      if (!indexed) return RebuildStatus::kTooLarge;
      data = std::move(*indexed);
    } else {
      data = DirectData(type, pixels, levels);
    }
    RecordHeader changed = header;
    changed.width = static_cast<uint16_t>(pixels.width);
    changed.height = static_cast<uint16_t>(pixels.height);
    changed.mipmaps = static_cast<uint8_t>(mipmaps);
    const uint64_t packed = ImageAndMipmapBytes(image.type(), header.width, header.height, header.mipmaps,
                                                MipmapLayout::kPacked);
    if (!Replace(image, 0, changed, std::move(data), packed, edit, layout, type, std::move(palette_record))) {
      return RebuildStatus::kTooLarge;
    }
    // A picture that re-fits to the bytes the records hold changes nothing.
    if (!edit.records.empty()) edits_.push_back(std::move(edit));
    return RebuildStatus::kOk;
  }

  // How a reader must take the new levels of `type`: in the record's layout
  // (padded for a record converted), unless the bytes a packed record keeps
  // after its data would make its data region as long as the padded
  // layout's, which a reader takes as padded; the levels are padded then.
  ReadLayout LayoutFor(const Record& image, uint8_t type, uint32_t width, uint32_t height, uint32_t mipmaps,
                       bool converted) const {
    ReadLayout layout;
    if (mipmaps == 0 || IsBlockType(type)) return layout;
    layout.padded_bytes = ImageAndMipmapBytes(type, width, height, mipmaps, MipmapLayout::kPadded);
    const uint64_t packed = ImageAndMipmapBytes(type, width, height, mipmaps, MipmapLayout::kPacked);
    // Levels of sizes all multiples of 16 lie the same in both.
    layout.matters = packed != layout.padded_bytes;
    if (!layout.matters) return layout;
    layout.layout = converted ? MipmapLayout::kPadded : image.mipmap_layout;
    if (layout.layout == MipmapLayout::kPacked && !image.compressed() &&
        packed + KeptTail(image).size() >= layout.padded_bytes) {
      layout.layout = MipmapLayout::kPadded;
    }
    return layout;
  }

  // Where the record's old header and data end (for a compressed record,
  // its stream).
  size_t OldDataEnd(const Record& record) const {
    if (record.compressed()) {
      size_t used = 0;
      std::vector<uint8_t> scratch;
      DecodeStream(bytes_.subspan(record.data.offset, record.data.size), scratch, &used);
      return record.data.offset + used;
    }
    const uint64_t old_data =
        ImageAndMipmapBytes(record.type(), record.header->width, record.header->height,
                            IsPaletteType(record.type()) ? 0 : record.header->mipmaps, record.mipmap_layout);
    return record.data.offset + static_cast<size_t>(std::min<uint64_t>(old_data, record.data.size));
  }

  // The bytes a record keeps after its data and the zeros that follow them.
  std::span<const uint8_t> KeptTail(const Record& record) const {
    std::span<const uint8_t> tail = bytes_.subspan(OldDataEnd(record), record.bytes.end() - OldDataEnd(record));
    while (!tail.empty() && tail.front() == 0) tail = tail.subspan(1);
    return tail;
  }

  // The indices of an indexed picture, its own palette rebuilt first when
  // the picture has colours the palette lacks and no other picture uses it.
  std::optional<std::vector<uint8_t>> Indexed(const NewPicture& picture, const Record& image, const Levels& levels,
                                              EntryEdit& edit) {
    const Record* palette_record = PaletteFor(file_, picture.entry_index);
    const Picture& pixels = picture.picture;
    if (const auto made = new_palettes_.find(palette_record); made != new_palettes_.end()) {
      return IndexedData(pixels, made->second, {}, levels);
    }
    std::vector<uint8_t> palette = PaletteColours(bytes_, *palette_record);
    // A palette PNG of the record's palette gives its indices as they are.
    std::span<const uint8_t> former = PaletteIndicesOf(picture, image);
    std::vector<uint8_t> scratch;
    if (former.empty() && pixels.width == image.header->width && pixels.height == image.header->height) {
      former = RecordData(bytes_, image, scratch).first(size_t{pixels.width} * pixels.height);
    }
    const int64_t inexact = MapToPalette(pixels, palette, former).inexact;
    if (inexact == 0) return IndexedData(pixels, palette, former, levels);

    const std::optional<size_t> own = OwnPalette(picture.entry_index, palette_record);
    if (!own) {
      result_.inexact.push_back({picture.entry_index, inexact});
      return IndexedData(pixels, palette, former, levels);
    }
    const uint32_t count = palette_record->header->width;
    palette = MakePalette(pixels, static_cast<int>(std::min<uint32_t>(count, 256)), palette_record->type());
    std::vector<uint8_t> stored_colours = *EncodePaletteColours(palette_record->type(), palette);
    stored_colours.resize(static_cast<size_t>(ImageBytes(palette_record->type(), count, 1)), 0);
    // The pixels map to the palette as a reader sees it, the colours past
    // those made included, so that the same picture maps the same way again.
    palette = StoredColours(palette_record->type(), count, stored_colours);
    if (!Replace(*palette_record, *own, *palette_record->header, std::move(stored_colours),
                 ImageBytes(palette_record->type(), count, 1), edit)) {
      return std::nullopt;
    }
    return IndexedData(pixels, palette, {}, levels);
  }

  // The new entries after the old ones.
  RebuildStatus Append(std::span<const AddedPicture> added) {
    for (size_t i = 0; i < added.size(); ++i) {
      if (added[i].picture.width > UINT16_MAX || added[i].picture.height > UINT16_MAX) {
        result_.failed = pictures_count_ + i;
        return RebuildStatus::kTooLarge;
      }
      result_.changed.push_back(file_.entries.size() + i);
    }
    switch (AppendEntries(result_.bytes, added, &result_.written)) {
      case AppendStatus::kOk: return RebuildStatus::kOk;
      case AppendStatus::kTooLarge: return RebuildStatus::kTooLarge;
      case AppendStatus::kTangled: return RebuildStatus::kTangled;
    }
    return RebuildStatus::kTangled;
  }

  // A block record given its blocks as stored: copied unchanged, the record
  // taking their size and count of levels.
  RebuildStatus TakeBlocks(const NewPicture& picture, const Record& image) {
    const RecordHeader& header = *image.header;
    std::vector<uint8_t> data;
    for (const std::vector<uint8_t>& level : picture.blocks) data.insert(data.end(), level.begin(), level.end());
    const uint32_t mipmaps = static_cast<uint32_t>(picture.blocks.size() - 1);
    const uint64_t packed = ImageAndMipmapBytes(image.type(), header.width, header.height, header.mipmaps,
                                                MipmapLayout::kPacked);
    std::vector<uint8_t> scratch;
    const std::span<const uint8_t> old = RecordData(bytes_, image, scratch);
    if (header.width == picture.picture.width && header.height == picture.picture.height &&
        header.mipmaps == mipmaps && old.size() >= data.size() && std::equal(data.begin(), data.end(), old.begin())) {
      return RebuildStatus::kOk;
    }
    RecordHeader changed = header;
    changed.width = static_cast<uint16_t>(picture.picture.width);
    changed.height = static_cast<uint16_t>(picture.picture.height);
    changed.mipmaps = static_cast<uint8_t>(mipmaps);
    EntryEdit edit;
    edit.entry_index = picture.entry_index;
    if (!Replace(image, 0, changed, std::move(data), packed, edit)) return RebuildStatus::kTooLarge;
    if (!edit.records.empty()) edits_.push_back(std::move(edit));
    return RebuildStatus::kOk;
  }

  // The indices of a picture made indexed, and in `palette_record` the
  // palette record made from its pixels.
  static std::vector<uint8_t> OwnPaletteData(const Picture& pixels, const Levels& levels,
                                             std::vector<uint8_t>& palette_record) {
    const uint8_t code = HasTransparency(pixels) ? kPaletteBgra : kPaletteRgb;
    const std::vector<uint8_t> palette = MakePalette(pixels, 256, code);
    palette_record.assign(kRecordHeaderSize, 0);
    palette_record[0] = code;
    PutLittle16(&palette_record[4], static_cast<uint32_t>(palette.size() / 4));
    PutLittle16(&palette_record[6], 1);
    const std::vector<uint8_t> colours = *EncodePaletteColours(code, palette);
    palette_record.insert(palette_record.end(), colours.begin(), colours.end());
    return IndexedData(pixels, palette, {}, levels);
  }

  // The indices of a palette PNG whose palette is the indexed record's
  // own, colour for colour; none otherwise.
  std::span<const uint8_t> PaletteIndicesOf(const NewPicture& picture, const Record& image) const {
    const Picture& pixels = picture.picture;
    if (image.type() != kIndexed || !pixels.indexed ||
        pixels.indexed->indices.size() != size_t{pixels.width} * pixels.height) {
      return {};
    }
    const Record* palette_record = PaletteFor(file_, picture.entry_index);
    if (palette_record == nullptr) return {};
    std::vector<uint8_t> scratch;
    const Palette palette =
        DecodePalette(palette_record->type(), palette_record->header->width, RecordData(bytes_, *palette_record, scratch));
    if (palette.colours != pixels.indexed->colours) return {};
    return pixels.indexed->indices;
  }

  // The given picture of an entry, if any.
  static const NewPicture* GivenFor(std::span<const NewPicture> pictures, size_t entry_index) {
    for (const NewPicture& picture : pictures) {
      if (picture.entry_index == entry_index) return &picture;
    }
    return nullptr;
  }

  // Whether the entry's image stays indexed with the given pictures.
  bool StaysIndexed(const NewPicture* given, size_t entry_index) const {
    if (file_.entries[entry_index].first().type() != kIndexed) return false;
    return given == nullptr || !given->format || *given->format == kIndexed;
  }

  // The shared palettes that a given picture does not fit, each made anew
  // from the pictures of all its entries; every one of them must be given.
  RebuildStatus MakeSharedPalettes(std::span<const NewPicture> pictures) {
    std::vector<const Record*> needed;
    for (const NewPicture& picture : pictures) {
      if (picture.entry_index >= file_.entries.size() || !StaysIndexed(&picture, picture.entry_index)) continue;
      const Record* palette = PaletteFor(file_, picture.entry_index);
      if (palette == nullptr || OwnPalette(picture.entry_index, palette).has_value() ||
          std::find(needed.begin(), needed.end(), palette) != needed.end()) {
        continue;
      }
      if (MapToPalette(picture.picture, PaletteColours(bytes_, *palette)).inexact > 0) needed.push_back(palette);
    }
    for (const Record* palette : needed) {
      Picture all = BlankPicture(0, 1, false);
      for (size_t e = 0; e < file_.entries.size(); ++e) {
        const NewPicture* given = GivenFor(pictures, e);
        if (!StaysIndexed(given, e) || PaletteFor(file_, e) != palette) continue;
        if (given == nullptr) {
          result_.missing.push_back(e);
          continue;
        }
        all.width += static_cast<uint32_t>(given->picture.rgba.size() / 4);
        all.has_alpha |= given->picture.has_alpha;
        all.rgba.insert(all.rgba.end(), given->picture.rgba.begin(), given->picture.rgba.end());
      }
      if (!result_.missing.empty()) continue;
      const uint32_t count = palette->header->width;
      const std::vector<uint8_t> colours =
          MakePalette(all, static_cast<int>(std::min<uint32_t>(count, 256)), palette->type());
      std::vector<uint8_t> stored = *EncodePaletteColours(palette->type(), colours);
      stored.resize(static_cast<size_t>(ImageBytes(palette->type(), count, 1)), 0);
      // Mapped to the colours as stored, as an own palette made anew.
      new_palettes_.emplace(palette, StoredColours(palette->type(), count, stored));
      if (!ReplaceShared(*palette, std::move(stored))) return RebuildStatus::kTooLarge;
    }
    std::sort(result_.missing.begin(), result_.missing.end());
    return result_.missing.empty() ? RebuildStatus::kOk : RebuildStatus::kUsersMissing;
  }

  // The place of the palette in the entry's own chain. Other entries that
  // share the chain never see it change: an edited entry among them gets a
  // chain of its own (see PlaceEdits).
  std::optional<size_t> OwnPalette(size_t entry_index, const Record* palette) const {
    const Entry& entry = file_.entries[entry_index];
    if (palette < entry.chain.data() || palette >= entry.chain.data() + entry.chain.size()) return std::nullopt;
    return static_cast<size_t>(palette - entry.chain.data());
  }

  bool Edited(size_t entry_index) const {
    return std::any_of(edits_.begin(), edits_.end(),
                       [&](const EntryEdit& edit) { return edit.entry_index == entry_index; });
  }

  // A shared palette's new colours, in the edit of the entry whose chain
  // holds it (the global palette's own entry).
  bool ReplaceShared(const Record& palette, std::vector<uint8_t> stored) {
    for (size_t e = 0; e < file_.entries.size(); ++e) {
      const std::optional<size_t> at = OwnPalette(e, &palette);
      if (!at) continue;
      EntryEdit edit;
      edit.entry_index = e;
      const uint64_t packed = ImageBytes(palette.type(), palette.header->width, 1);
      if (!Replace(palette, *at, *palette.header, std::move(stored), packed, edit)) return false;
      if (!edit.records.empty()) edits_.push_back(std::move(edit));
      return true;
    }
    return true;
  }

  // Adds the record's new header and data to the edit (compressed again
  // when the record was), unless they are the bytes it holds. `old_packed`
  // is what its old data took without padding. `type`, when given, is the
  // record's new type; `inserted` a record that follows it in the chain,
  // before its old attachments. False when the data are too long for a
  // stream.
  bool Replace(const Record& record, size_t chain_index, const RecordHeader& header, std::vector<uint8_t> data,
               uint64_t old_packed, EntryEdit& edit, const ReadLayout& layout = {},
               std::optional<uint8_t> type = std::nullopt, std::vector<uint8_t> inserted = {}) {
    Replacement replacement;
    replacement.layout = layout;
    replacement.chain_index = chain_index;
    replacement.start = record.bytes.offset;
    replacement.end = record.bytes.end();
    replacement.has_next = record.next != 0;
    replacement.header.assign(bytes_.begin() + static_cast<ptrdiff_t>(record.bytes.offset),
                              bytes_.begin() + static_cast<ptrdiff_t>(record.bytes.offset + kRecordHeaderSize));
    PutLittle16(&replacement.header[4], header.width);
    PutLittle16(&replacement.header[6], header.height);
    PutLittle16(&replacement.header[14], static_cast<uint32_t>(header.position_y) | (uint32_t{header.mipmaps} << 12));
    if (type) replacement.header[0] = static_cast<uint8_t>((record.code & kCompressedBit) | *type);
    const bool same_header = inserted.empty() && std::equal(replacement.header.begin(), replacement.header.end(),
                                                            bytes_.begin() + static_cast<ptrdiff_t>(record.bytes.offset));
    replacement.old_data_end = OldDataEnd(record);
    if (record.compressed()) {
      // Decoded data padded at the end stay so, unless that would make
      // them as long as the padded layout's.
      if (record.decoded_size > old_packed && record.mipmap_layout == MipmapLayout::kPacked &&
          !(layout.matters && (data.size() + 15) / 16 * 16 == layout.padded_bytes)) {
        PadTo16(data);
      }
      if (same_header && data.size() == record.decoded_size && SameDecoded(record, data)) return true;
      if (data.size() > static_cast<size_t>(kMaxCompressLength)) return false;
      const ByteBuffer stream = CompressToStream(data, level_);
      replacement.stream.assign(stream.begin(), stream.end());
    } else if (same_header && std::equal(data.begin(), data.end(), bytes_.begin() + static_cast<ptrdiff_t>(record.data.offset),
                                         bytes_.begin() + static_cast<ptrdiff_t>(replacement.old_data_end))) {
      return true;
    }
    replacement.data = std::move(data);
    replacement.inserted = std::move(inserted);
    edit.records.push_back(std::move(replacement));
    return true;
  }

  // Whether a compressed record decodes to `data`.
  bool SameDecoded(const Record& record, std::span<const uint8_t> data) const {
    std::vector<uint8_t> scratch;
    const std::span<const uint8_t> old = RecordData(bytes_, record, scratch);
    return std::equal(old.begin(), old.end(), data.begin(), data.end());
  }

  // True when no record other than the one replaced starts inside its old
  // bytes, and none reaches into it: then it can move as a whole.
  bool Untangled(const Replacement& replacement) const {
    for (const Entry& entry : file_.entries) {
      for (const Record& record : entry.chain) {
        if (record.bytes.offset > replacement.start && record.bytes.offset < replacement.end) return false;
        if (record.bytes.offset < replacement.start && record.bytes.end() > replacement.start) return false;
      }
    }
    return true;
  }

  // Whether an entry not edited starts at `offset`.
  bool UsedUnedited(uint32_t offset) const {
    for (size_t i = 0; i < file_.entries.size(); ++i) {
      if (file_.entries[i].offset == offset && !Edited(i)) return true;
    }
    return false;
  }

  // An entry is rebuilt in place when its new records are untangled and
  // every entry that shares its chain is edited too: the first of them
  // takes the old place, the others (and every entry whose chain an
  // unedited one shares) get chains of their own. The old chain of an entry
  // that moves stays where it was; when no entry points at it any more, the
  // record before it would reach into it (its range, or with a next-offset
  // its chain, runs on where an entry began), so such a chain moves only
  // when no other record ends where it begins. Otherwise: kTangled.
  RebuildStatus PlaceEdits() {
    std::vector<uint32_t> taken;  // chains already rebuilt in place
    for (EntryEdit& edit : edits_) {
      const uint32_t offset = file_.entries[edit.entry_index].offset;
      bool in_place = std::find(taken.begin(), taken.end(), offset) == taken.end() && !UsedUnedited(offset);
      for (const Replacement& replacement : edit.records) in_place = in_place && Untangled(replacement);
      edit.in_place = in_place;
      if (in_place) taken.push_back(offset);
    }
    for (const EntryEdit& edit : edits_) {
      const uint32_t offset = file_.entries[edit.entry_index].offset;
      if (edit.in_place || std::find(taken.begin(), taken.end(), offset) != taken.end()) continue;
      if (!UsedUnedited(offset) && SomethingEndsAt(offset)) return RebuildStatus::kTangled;
    }
    return RebuildStatus::kOk;
  }

  // Whether a record of a chain that starts elsewhere ends at `offset`.
  bool SomethingEndsAt(uint32_t offset) const {
    for (const Entry& entry : file_.entries) {
      if (entry.offset == offset) continue;
      for (const Record& record : entry.chain) {
        if (record.bytes.end() == offset) return true;
      }
    }
    return false;
  }

  // Appends a replaced record: its new header and data (and the record
  // inserted after it, linked from it), then the zeros after the old data,
  // as many as keep what follows on the same 16-byte phase, then the bytes
  // after them as they were. The record whose next-offset reaches what
  // follows (the replaced one, or the one inserted) has it set to the new
  // length when the replaced one had one. Returns where that record starts;
  // nothing when a next-offset does not fit.
  std::optional<size_t> AppendPiece(std::vector<uint8_t>& out, const Replacement& replacement) const {
    const size_t new_start = out.size();
    out.insert(out.end(), replacement.header.begin(), replacement.header.end());
    const std::vector<uint8_t>& stored = replacement.stream.empty() ? replacement.data : replacement.stream;
    out.insert(out.end(), stored.begin(), stored.end());
    size_t linked = new_start;
    if (!replacement.inserted.empty()) {
      out.resize(new_start + (out.size() - new_start + 15) / 16 * 16, 0);
      if (!SetNext(out, new_start, out.size() - new_start)) return std::nullopt;
      linked = out.size();
      out.insert(out.end(), replacement.inserted.begin(), replacement.inserted.end());
    }
    const std::span<const uint8_t> tail =
        bytes_.subspan(replacement.old_data_end, replacement.end - replacement.old_data_end);
    size_t zeros = 0;
    while (zeros < tail.size() && tail[zeros] == 0) ++zeros;
    const size_t phase = (replacement.old_data_end + zeros) % 16;
    size_t added = (phase + 16 - out.size() % 16) % 16;
    // A packed record's data region stays shorter than the padded layout's
    // (see LayoutFor), the phase given up where it must be.
    const ReadLayout& layout = replacement.layout;
    if (layout.matters && layout.layout == MipmapLayout::kPacked && replacement.stream.empty() &&
        replacement.inserted.empty()) {
      const uint64_t region = stored.size() + added + tail.size() - zeros;
      if (region >= layout.padded_bytes) added -= static_cast<size_t>(region - layout.padded_bytes + 1);
    }
    out.resize(out.size() + added, 0);
    out.insert(out.end(), tail.begin() + static_cast<ptrdiff_t>(zeros), tail.end());
    if (replacement.has_next && !SetNext(out, linked, out.size() - linked)) return std::nullopt;
    return linked;
  }

  static bool SetNext(std::vector<uint8_t>& out, size_t record_start, size_t next) {
    if (next > kMaxNextOffset) return false;
    PutLittle24(&out[record_start + 1], static_cast<uint32_t>(next));
    return true;
  }

  // The old position's place in the new file: moved by the growth of every
  // record replaced in place before it.
  size_t Shifted(size_t position) const {
    int64_t shift = 0;
    for (const auto& [end, total] : shifts_) {
      if (end > position) break;
      shift = total;
    }
    return static_cast<size_t>(static_cast<int64_t>(position) + shift);
  }

  // Whether zeros added at the end of the old file stay harmlessly inside
  // the record that reaches it.
  bool EndTakesZeros() const {
    for (const Entry& entry : file_.entries) {
      for (size_t r = 0; r < entry.chain.size(); ++r) {
        if (entry.chain[r].bytes.end() == bytes_.size() && !TakesZeros(entry, r)) return false;
      }
    }
    return true;
  }

  // The entry's chain of its own at the end of the file: each record its
  // new bytes or its old ones, linked one to the next; the last keeps a
  // next-offset of 0 when it had one. Returns where it starts.
  std::optional<size_t> AppendOwnChain(std::vector<uint8_t>& out, const EntryEdit& edit, bool pad) const {
    if (pad) PadTo16(out);
    const size_t chain_start = out.size();
    const std::vector<Record>& chain = file_.entries[edit.entry_index].chain;
    for (size_t i = 0; i < chain.size(); ++i) {
      const Record& record = chain[i];
      std::optional<size_t> linked = out.size();
      const auto replaced = std::find_if(edit.records.begin(), edit.records.end(),
                                         [&](const Replacement& r) { return r.chain_index == i; });
      if (replaced != edit.records.end()) {
        linked = AppendPiece(out, *replaced);  // its next-offset is set below
        if (!linked) return std::nullopt;
      } else {
        out.insert(out.end(), bytes_.begin() + static_cast<ptrdiff_t>(record.bytes.offset),
                   bytes_.begin() + static_cast<ptrdiff_t>(record.bytes.end()));
      }
      const bool last = i + 1 == chain.size();
      if (!SetNext(out, *linked, last && record.next == 0 ? 0 : out.size() - *linked)) return std::nullopt;
    }
    return chain_start;
  }

  RebuildStatus Assemble() {
    std::vector<const Replacement*> in_place;
    for (const EntryEdit& edit : edits_) {
      if (!edit.in_place) continue;
      for (const Replacement& replacement : edit.records) in_place.push_back(&replacement);
    }
    std::sort(in_place.begin(), in_place.end(),
              [](const Replacement* a, const Replacement* b) { return a->start < b->start; });

    std::vector<uint8_t>& out = result_.bytes;
    size_t at = 0;
    for (const Replacement* replacement : in_place) {
      out.insert(out.end(), bytes_.begin() + static_cast<ptrdiff_t>(at),
                 bytes_.begin() + static_cast<ptrdiff_t>(replacement->start));
      if (!AppendPiece(out, *replacement)) return RebuildStatus::kTooLarge;
      shifts_.emplace_back(replacement->end, static_cast<int64_t>(out.size()) - static_cast<int64_t>(replacement->end));
      at = replacement->end;
    }
    out.insert(out.end(), bytes_.begin() + static_cast<ptrdiff_t>(at), bytes_.end());

    std::vector<uint64_t> offsets;
    for (const Entry& entry : file_.entries) offsets.push_back(Shifted(entry.offset));
    bool pad = EndTakesZeros();
    for (const EntryEdit& edit : edits_) {
      if (edit.in_place) continue;
      const std::optional<size_t> start = AppendOwnChain(out, edit, pad);
      if (!start) return RebuildStatus::kTooLarge;
      offsets[edit.entry_index] = *start;
      const Entry& entry = file_.entries[edit.entry_index];
      pad = TakesZeros(entry, entry.chain.size() - 1);
    }
    if (out.size() > UINT32_MAX) return RebuildStatus::kTooLarge;

    for (size_t i = 0; i < offsets.size(); ++i) {
      PutLittle32(&out[kFileHeaderSize + i * kDirectoryEntrySize + 4], static_cast<uint32_t>(offsets[i]));
    }
    // A length field that lay inside the file (the file's length, or the
    // end of its records before trailing bytes) moves with what it marked.
    if (file_.length_field == bytes_.size()) {
      PutLittle32(&out[4], static_cast<uint32_t>(out.size()));
    } else if (file_.length_field < bytes_.size()) {
      PutLittle32(&out[4], static_cast<uint32_t>(Shifted(file_.length_field)));
    }
    for (EntryEdit& edit : edits_) KeepWritten(edit);
    return RebuildStatus::kOk;
  }

  // The edit's records as written, for the check: a record inserted after
  // one moves the later ones of its chain one place on.
  void KeepWritten(EntryEdit& edit) {
    std::sort(edit.records.begin(), edit.records.end(),
              [](const Replacement& a, const Replacement& b) { return a.chain_index < b.chain_index; });
    size_t moved = 0;
    for (Replacement& replacement : edit.records) {
      const ReadLayout& layout = replacement.layout;
      const size_t chain_index = replacement.chain_index + moved;
      result_.written.push_back({edit.entry_index, chain_index, std::move(replacement.header),
                                 std::move(replacement.data),
                                 layout.matters ? std::optional<MipmapLayout>(layout.layout) : std::nullopt});
      if (replacement.inserted.empty()) continue;
      ++moved;
      const std::vector<uint8_t>& inserted = replacement.inserted;
      result_.written.push_back({edit.entry_index, chain_index + 1,
                                 {inserted.begin(), inserted.begin() + kRecordHeaderSize},
                                 {inserted.begin() + kRecordHeaderSize, inserted.end()}, std::nullopt});
    }
  }

  std::span<const uint8_t> bytes_;
  const ShapeFile& file_;
  CompressionLevel level_;
  RebuildResult result_;
  std::vector<EntryEdit> edits_;
  std::vector<std::pair<size_t, int64_t>> shifts_;  // old end of a record replaced in place, the growth up to it
  size_t pictures_count_ = 0;
  std::map<const Record*, std::vector<uint8_t>> new_palettes_;  // shared palettes made anew, their colours
};

}  // namespace

bool SamePicture(const Picture& shown, const Picture& picture) {
  if (shown.width != picture.width || shown.height != picture.height) return false;
  if (shown.rgba.size() != picture.rgba.size()) return false;
  for (size_t i = 0; i < shown.rgba.size(); i += 4) {
    if (std::memcmp(&shown.rgba[i], &picture.rgba[i], 3) != 0) return false;
    if (shown.has_alpha && shown.rgba[i + 3] != picture.rgba[i + 3]) return false;
  }
  return true;
}

std::vector<uint8_t> EncodeImageData(uint8_t type, const Picture& picture, uint32_t mipmaps, bool pad_each,
                                     std::span<const uint8_t> palette, std::span<const Picture> given) {
  const Levels levels{mipmaps, pad_each && mipmaps > 0 && !IsBlockType(type), given};
  if (type == kIndexed) return IndexedData(picture, palette, {}, levels);
  return DirectData(type, picture, levels);
}

bool RebuiltReadsBack(const RebuildResult& result, size_t entry_count) {
  const ReadResult read = ReadShapeFile(result.bytes);
  if (read.status != ReadStatus::kOk || read.file.entries.size() != entry_count) return false;
  for (const WrittenRecord& written : result.written) {
    const std::vector<Record>& chain = read.file.entries[written.entry_index].chain;
    if (written.chain_index >= chain.size()) return false;
    const Record& record = chain[written.chain_index];
    if (!record.header || record.bytes.size < kRecordHeaderSize) return false;
    // The header as written, but for the next-offset that links it.
    const uint8_t* header = &result.bytes[record.bytes.offset];
    if (header[0] != written.header[0] || !std::equal(header + 4, header + kRecordHeaderSize, written.header.begin() + 4)) {
      return false;
    }
    std::vector<uint8_t> scratch;
    const std::span<const uint8_t> data = RecordData(result.bytes, record, scratch);
    if (record.compressed() ? data.size() != written.data.size() : data.size() < written.data.size()) return false;
    if (!std::equal(written.data.begin(), written.data.end(), data.begin())) return false;
    if (written.layout && record.mipmap_layout != *written.layout) return false;
  }
  return true;
}

RebuildResult RebuildShapeFile(std::span<const uint8_t> bytes, const ShapeFile& file,
                               std::span<const NewPicture> pictures, CompressionLevel level,
                               std::span<const AddedPicture> added, bool new_palette) {
  return Rebuilder(bytes, file, level).Run(pictures, added, new_palette);
}


struct ShapeRebuild::Work : Rebuilder {
  using Rebuilder::Rebuilder;
};

ShapeRebuild::ShapeRebuild(std::span<const uint8_t> bytes, const ShapeFile& file, CompressionLevel level)
    : work_(std::make_unique<Work>(bytes, file, level)) {}

ShapeRebuild::~ShapeRebuild() = default;

RebuildStatus ShapeRebuild::Take(const NewPicture& picture) { return work_->TakeOne(picture); }

RebuildResult ShapeRebuild::Finish(std::span<const AddedPicture> added) { return work_->Finish(added); }

}  // namespace quorvel::shapes
