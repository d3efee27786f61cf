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

// One record's new bytes in place of its old ones. The old bytes after the
// old data (padding, and at the end of the file any trailing bytes) follow
// the new data; see Assemble.
struct Replacement {
  size_t start = 0;          // of the record in the old file
  size_t end = 0;            // where its old bytes end
  size_t old_data_end = 0;   // where its old header and data end
  bool has_next = false;     // its next-offset is set, so it follows the size
  std::vector<uint8_t> body; // new header and data
  size_t inserted = 0;       // where a record inserted after it starts in `body` (0: none)
};

// The colours of a palette record as RGBA bytes.
std::vector<uint8_t> PaletteColours(std::span<const uint8_t> bytes, const Record& record) {
  std::vector<uint8_t> scratch;
  const Palette palette = DecodePalette(record.type(), record.header->width, RecordData(bytes, record, scratch));
  std::vector<uint8_t> colours;
  for (const auto& colour : palette.colours) colours.insert(colours.end(), colour.begin(), colour.end());
  return colours;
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
    const uint64_t at =
        n == 0 ? 0 : ImageAndMipmapBytes(type, header.width, header.height, n - 1, record_->mipmap_layout);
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
    std::sort(result_.changed.begin(), result_.changed.end());
    if (replacements_.empty() && added.empty()) return std::move(result_);
    std::sort(replacements_.begin(), replacements_.end(),
              [](const Replacement& a, const Replacement& b) { return a.start < b.start; });
    result_.status = Assemble();
    if (result_.status == RebuildStatus::kOk) result_.status = Append(added);
    if (result_.status != RebuildStatus::kOk) result_.bytes.clear();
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
    const bool padded = converted || image.mipmap_layout == MipmapLayout::kPadded;
    const Levels levels{mipmaps, padded && mipmaps > 0 && !IsBlockType(type), picture.levels, &old};

    std::vector<uint8_t> data;
    std::vector<uint8_t> palette_record;
    if (converted && type == kIndexed) {
      data = OwnPaletteData(pixels, levels, palette_record);
    } else if (type == kIndexed) {
      const std::optional<std::vector<uint8_t>> indexed = Indexed(picture, image, levels);
      if (!indexed) return FailedReplace();
      data = *indexed;
    } else {
      data = DirectData(type, pixels, levels);
    }
    RecordHeader changed = header;
    changed.width = static_cast<uint16_t>(pixels.width);
    changed.height = static_cast<uint16_t>(pixels.height);
    changed.mipmaps = static_cast<uint8_t>(mipmaps);
    const uint64_t packed = ImageAndMipmapBytes(image.type(), header.width, header.height, header.mipmaps,
                                                MipmapLayout::kPacked);
    if (!Replace(image, changed, std::move(data), packed, type, std::move(palette_record))) {
      return FailedReplace();
    }
    result_.changed.push_back(picture.entry_index);
    return RebuildStatus::kOk;
  }

 private:
  // The indices of an indexed picture, its own palette rebuilt first when
  // the picture has colours the palette lacks and no other picture uses it.
  std::optional<std::vector<uint8_t>> Indexed(const NewPicture& picture, const Record& image,
                                              const Levels& levels) {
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

    if (!OwnPalette(picture.entry_index, palette_record)) {
      result_.inexact.push_back({picture.entry_index, inexact});
      return IndexedData(pixels, palette, former, levels);
    }
    const uint32_t count = palette_record->header->width;
    palette = MakePalette(pixels, static_cast<int>(std::min<uint32_t>(count, 256)), palette_record->type());
    std::vector<uint8_t> stored_colours = *EncodePaletteColours(palette_record->type(), palette);
    stored_colours.resize(static_cast<size_t>(ImageBytes(palette_record->type(), count, 1)), 0);
    if (!Replace(*palette_record, *palette_record->header, std::move(stored_colours),
                 ImageBytes(palette_record->type(), count, 1))) {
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
    switch (AppendEntries(result_.bytes, added)) {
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
    if (!Replace(image, changed, std::move(data), packed)) return FailedReplace();
    result_.changed.push_back(picture.entry_index);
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
      if (palette == nullptr || OwnPalette(picture.entry_index, palette) ||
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
      std::vector<uint8_t> colours = MakePalette(all, static_cast<int>(std::min<uint32_t>(count, 256)), palette->type());
      std::vector<uint8_t> stored = *EncodePaletteColours(palette->type(), colours);
      stored.resize(static_cast<size_t>(ImageBytes(palette->type(), count, 1)), 0);
      if (!Replace(*palette, *palette->header, std::move(stored), ImageBytes(palette->type(), count, 1))) {
        return FailedReplace();
      }
      new_palettes_.emplace(palette, std::move(colours));
    }
    std::sort(result_.missing.begin(), result_.missing.end());
    return result_.missing.empty() ? RebuildStatus::kOk : RebuildStatus::kUsersMissing;
  }

  // Why the last Replace refused.
  RebuildStatus FailedReplace() const { return too_large_ ? RebuildStatus::kTooLarge : RebuildStatus::kTangled; }

  // A palette in the entry's own chain, whose chain no other entry shares.
  bool OwnPalette(size_t entry_index, const Record* palette) const {
    const Entry& entry = file_.entries[entry_index];
    if (palette < entry.chain.data() || palette >= entry.chain.data() + entry.chain.size()) return false;
    for (size_t i = 0; i < file_.entries.size(); ++i) {
      if (i != entry_index && file_.entries[i].offset == entry.offset) return false;
    }
    return true;
  }

  // Queues the record's new header and data (compressed again when the
  // record was). `old_packed` is what its old data took without padding.
  // `type`, when given, is the record's new type; `inserted` a record that
  // follows it in the chain, before its old attachments.
  bool Replace(const Record& record, const RecordHeader& header, std::vector<uint8_t> data,
               uint64_t old_packed, std::optional<uint8_t> type = std::nullopt,
               std::vector<uint8_t> inserted = {}) {
    Replacement replacement;
    replacement.start = record.bytes.offset;
    replacement.end = record.bytes.end();
    replacement.has_next = record.next != 0;
    for (const Replacement& other : replacements_) {
      if (other.start == replacement.start) return false;
    }
    if (record.compressed()) {
      // Decoded data padded at the end stay so.
      if (record.decoded_size > old_packed && record.mipmap_layout == MipmapLayout::kPacked) PadTo16(data);
      if (data.size() > static_cast<size_t>(kMaxCompressLength)) {
        too_large_ = true;
        return false;
      }
      size_t used = 0;
      std::vector<uint8_t> scratch;
      DecodeStream(bytes_.subspan(record.data.offset, record.data.size), scratch, &used);
      replacement.old_data_end = record.data.offset + used;
      const ByteBuffer stream = CompressToStream(data, level_);
      data.assign(stream.begin(), stream.end());
    } else {
      const uint64_t old_data =
          ImageAndMipmapBytes(record.type(), record.header->width, record.header->height,
                              IsPaletteType(record.type()) ? 0 : record.header->mipmaps, record.mipmap_layout);
      replacement.old_data_end = record.data.offset + static_cast<size_t>(std::min<uint64_t>(old_data, record.data.size));
    }
    replacement.body.assign(bytes_.begin() + static_cast<ptrdiff_t>(record.bytes.offset),
                            bytes_.begin() + static_cast<ptrdiff_t>(record.bytes.offset + kRecordHeaderSize));
    PutLittle16(&replacement.body[4], header.width);
    PutLittle16(&replacement.body[6], header.height);
    PutLittle16(&replacement.body[14], static_cast<uint32_t>(header.position_y) | (uint32_t{header.mipmaps} << 12));
    if (type) replacement.body[0] = static_cast<uint8_t>((record.code & kCompressedBit) | *type);
    replacement.body.insert(replacement.body.end(), data.begin(), data.end());
    if (!inserted.empty()) {
      PadTo16(replacement.body);
      if (replacement.body.size() > kMaxNextOffset) {
        too_large_ = true;
        return false;
      }
      PutLittle24(&replacement.body[1], static_cast<uint32_t>(replacement.body.size()));
      replacement.inserted = replacement.body.size();
      replacement.body.insert(replacement.body.end(), inserted.begin(), inserted.end());
    }
    replacements_.push_back(std::move(replacement));
    return true;
  }

  // True when no record other than the one replaced starts inside its old
  // bytes: then the file is a run of pieces that can move as wholes.
  bool Untangled(const Replacement& replacement) const {
    for (const Entry& entry : file_.entries) {
      for (const Record& record : entry.chain) {
        if (record.bytes.offset > replacement.start && record.bytes.offset < replacement.end) return false;
        if (record.bytes.offset < replacement.start && record.bytes.end() > replacement.start) return false;
      }
    }
    return true;
  }

  // The old position's place in the new file: each delta is where the new
  // file stood against the old one after that replacement, so the last one
  // before the position counts.
  size_t Shifted(size_t position) const {
    int64_t shift = 0;
    for (const auto& [end, delta] : shifts_) {
      if (end <= position) shift = delta;
    }
    return static_cast<size_t>(static_cast<int64_t>(position) + shift);
  }

  RebuildStatus Assemble() {
    std::vector<uint8_t>& out = result_.bytes;
    size_t at = 0;
    for (const Replacement& replacement : replacements_) {
      if (!Untangled(replacement)) return RebuildStatus::kTangled;
      out.insert(out.end(), bytes_.begin() + static_cast<ptrdiff_t>(at),
                 bytes_.begin() + static_cast<ptrdiff_t>(replacement.start));
      const size_t new_start = out.size();
      out.insert(out.end(), replacement.body.begin(), replacement.body.end());
      // The zeros after the old data become as many as keep what follows on
      // the same 16-byte phase; bytes after them are kept as they are.
      const std::span<const uint8_t> tail =
          bytes_.subspan(replacement.old_data_end, replacement.end - replacement.old_data_end);
      size_t zeros = 0;
      while (zeros < tail.size() && tail[zeros] == 0) ++zeros;
      const size_t phase = (replacement.old_data_end + zeros) % 16;
      out.resize(out.size() + (phase + 16 - out.size() % 16) % 16, 0);
      out.insert(out.end(), tail.begin() + static_cast<ptrdiff_t>(zeros), tail.end());
      // The next-offset that reaches the old next record: the image's, or
      // that of the record inserted after it.
      const size_t linked = new_start + replacement.inserted;
      if (replacement.has_next) {
        if (out.size() - linked > kMaxNextOffset) return RebuildStatus::kTooLarge;
        PutLittle24(&out[linked + 1], static_cast<uint32_t>(out.size() - linked));
      }
      shifts_.emplace_back(replacement.end, static_cast<int64_t>(out.size()) - static_cast<int64_t>(replacement.end));
      at = replacement.end;
    }
    out.insert(out.end(), bytes_.begin() + static_cast<ptrdiff_t>(at), bytes_.end());
    if (out.size() > UINT32_MAX) return RebuildStatus::kTooLarge;

    for (size_t i = 0; i < file_.entries.size(); ++i) {
      PutLittle32(&out[kFileHeaderSize + i * kDirectoryEntrySize + 4],
            static_cast<uint32_t>(Shifted(file_.entries[i].offset)));
    }
    // A length field that lay inside the file (the file's length, or the
    // end of its records before trailing bytes) moves with what it marked.
    if (file_.length_field <= bytes_.size()) PutLittle32(&out[4], static_cast<uint32_t>(Shifted(file_.length_field)));
    return RebuildStatus::kOk;
  }

  std::span<const uint8_t> bytes_;
  const ShapeFile& file_;
  CompressionLevel level_;
  RebuildResult result_;
  std::vector<Replacement> replacements_;
  std::vector<std::pair<size_t, int64_t>> shifts_;  // old end of a replaced record, the growth up to it
  bool too_large_ = false;  // data too long for a stream header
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
