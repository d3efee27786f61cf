#include "shapes/shape_rebuild.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "shapes/dxt_encode.h"
#include "shapes/mipmaps.h"
#include "shapes/palette_quantise.h"
#include "shapes/pixel_encode.h"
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

// Where the levels go: each level of a non-block format padded to 16 bytes
// in the padded layout (when there are mipmaps), one after another in the
// packed one.
struct Levels {
  uint32_t count = 0;  // mipmaps after the full-size image
  bool pad_each = false;
};

void AppendLevel(std::vector<uint8_t>& data, std::span<const uint8_t> level, const Levels& levels) {
  data.insert(data.end(), level.begin(), level.end());
  if (levels.pad_each) PadTo16(data);
}

// The full-size image and its mipmaps in a per-pixel or block format. Each
// per-pixel level is filtered from the level above as the format holds it,
// so every level is the box filter of the one a reader sees above it.
std::vector<uint8_t> DirectData(uint8_t type, const Picture& picture, const Levels& levels) {
  std::vector<uint8_t> data;
  const bool block = IsBlockType(type);
  Picture level = block ? picture : ReduceToLayout(type, picture);
  for (uint32_t n = 0; n <= levels.count; ++n) {
    const auto encoded = block ? EncodeBlocks(type, level) : EncodePixels(type, level);
    AppendLevel(data, *encoded, levels);
    if (n == levels.count) break;
    level = HalveByBox(level);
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
    level = HalveByBox(Coloured(level, mapped, palette));
  }
  return data;
}

class Rebuilder {
 public:
  Rebuilder(std::span<const uint8_t> bytes, const ShapeFile& file, CompressionLevel level)
      : bytes_(bytes), file_(file), level_(level) {}

  RebuildResult Run(std::span<const NewPicture> pictures) {
    for (size_t i = 0; i < pictures.size(); ++i) {
      const RebuildStatus status = Take(pictures[i]);
      if (status != RebuildStatus::kOk) {
        result_.status = status;
        result_.failed = i;
        return std::move(result_);
      }
    }
    return Finish();
  }

  // The new file from the pictures taken.
  RebuildResult Finish() {
    std::sort(result_.changed.begin(), result_.changed.end());
    if (replacements_.empty()) return std::move(result_);
    std::sort(replacements_.begin(), replacements_.end(),
              [](const Replacement& a, const Replacement& b) { return a.start < b.start; });
    result_.status = Assemble();
    if (result_.status != RebuildStatus::kOk) result_.bytes.clear();
    return std::move(result_);
  }

  // The picture encoded into its records' new bytes at once, so that its
  // pixels can go.
  RebuildStatus Take(const NewPicture& picture) {
    if (picture.entry_index >= file_.entries.size()) return RebuildStatus::kNoImage;
    {
      // What the record shows is let go before the new data are made.
      const EntryPicture shown = DecodeEntryPicture(file_, bytes_, picture.entry_index);
      if (shown.outcome != PictureOutcome::kDecoded) return RebuildStatus::kNoImage;
      if (SamePicture(shown.picture, picture.picture)) return RebuildStatus::kOk;
    }

    const Entry& entry = file_.entries[picture.entry_index];
    const Record& image = entry.first();
    const RecordHeader& header = *image.header;
    const uint8_t type = image.type();
    const Picture& pixels = picture.picture;
    const uint32_t mipmaps =
        std::min<uint32_t>(header.mipmaps, static_cast<uint32_t>(MipmapLevelsAllowed(pixels.width, pixels.height)));
    const Levels levels{mipmaps, image.mipmap_layout == MipmapLayout::kPadded && mipmaps > 0 && !IsBlockType(type)};

    std::vector<uint8_t> data;
    if (type == kIndexed) {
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
    const uint64_t packed = ImageAndMipmapBytes(type, header.width, header.height, header.mipmaps,
                                                MipmapLayout::kPacked);
    if (!Replace(image, changed, std::move(data), packed)) return FailedReplace();
    result_.changed.push_back(picture.entry_index);
    return RebuildStatus::kOk;
  }

 private:
  // The indices of an indexed picture, its own palette rebuilt first when
  // the picture has colours the palette lacks and no other picture uses it.
  std::optional<std::vector<uint8_t>> Indexed(const NewPicture& picture, const Record& image,
                                              const Levels& levels) {
    const Record* palette_record = PaletteFor(file_, picture.entry_index);
    std::vector<uint8_t> palette = PaletteColours(bytes_, *palette_record);
    const Picture& pixels = picture.picture;
    std::span<const uint8_t> former;
    std::vector<uint8_t> scratch;
    if (pixels.width == image.header->width && pixels.height == image.header->height) {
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
  bool Replace(const Record& record, const RecordHeader& header, std::vector<uint8_t> data,
               uint64_t old_packed) {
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
    replacement.body.insert(replacement.body.end(), data.begin(), data.end());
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

  // The old position's place in the new file.
  size_t Shifted(size_t position) const {
    int64_t shift = 0;
    for (const auto& [end, delta] : shifts_) {
      if (end <= position) shift += delta;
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
      if (replacement.has_next) {
        if (out.size() - new_start > kMaxNextOffset) return RebuildStatus::kTooLarge;
        PutLittle24(&out[new_start + 1], static_cast<uint32_t>(out.size() - new_start));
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
  std::vector<std::pair<size_t, int64_t>> shifts_;  // old end of a replaced record, its growth
  bool too_large_ = false;  // data too long for a stream header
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

RebuildResult RebuildShapeFile(std::span<const uint8_t> bytes, const ShapeFile& file,
                               std::span<const NewPicture> pictures, CompressionLevel level) {
  return Rebuilder(bytes, file, level).Run(pictures);
}

struct ShapeRebuild::Work : Rebuilder {
  using Rebuilder::Rebuilder;
};

ShapeRebuild::ShapeRebuild(std::span<const uint8_t> bytes, const ShapeFile& file, CompressionLevel level)
    : work_(std::make_unique<Work>(bytes, file, level)) {}

ShapeRebuild::~ShapeRebuild() = default;

RebuildStatus ShapeRebuild::Take(const NewPicture& picture) { return work_->Take(picture); }

RebuildResult ShapeRebuild::Finish() { return work_->Finish(); }

}  // namespace quorvel::shapes
