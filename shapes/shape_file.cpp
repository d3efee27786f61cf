/*
 * Turns the bytes of a shape container into entries and records, and later hands out their pixel
 * bytes. Reader takes the directory first, because its sorted entry offsets tell ReadChain where a
 * record without a next-offset ends and where a chain stops; image and palette records that head
 * an entry, and attached palettes, then go through Checked to CheckData. The records hold offsets
 * and not pixels, so RecordData needs the same bytes that were read, and LevelData works on what
 * RecordData returns.
 */
#include "shapes/shape_file.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "codec/decoder.h"
#include "support/byte_order.h"

namespace quorvel::shapes {
namespace {

uint64_t RoundUp16(uint64_t n) { return (n + 15) / 16 * 16; }

RecordHeader ReadHeader(std::span<const uint8_t> bytes, size_t at) {
  RecordHeader header;
  header.width = static_cast<uint16_t>(GetLittle16(&bytes[at + 4]));
  header.height = static_cast<uint16_t>(GetLittle16(&bytes[at + 6]));
  header.centre_x = static_cast<int16_t>(GetLittle16(&bytes[at + 8]));
  header.centre_y = static_cast<int16_t>(GetLittle16(&bytes[at + 10]));
  const uint32_t x = GetLittle16(&bytes[at + 12]);
  const uint32_t y = GetLittle16(&bytes[at + 14]);
  header.position_x = static_cast<uint16_t>(x & 0x0FFF);
  header.flags = static_cast<uint8_t>(x >> 12);
  header.position_y = static_cast<uint16_t>(y & 0x0FFF);
  // The word 0x3005 gives 3 mipmaps and a y position of 5.
  header.mipmaps = static_cast<uint8_t>(y >> 12);
  return header;
}

// The bytes an image or palette record needs, in its smaller layout.
uint64_t NeededBytes(const Record& record) {
  const RecordHeader& h = *record.header;
  if (IsPaletteType(record.type())) return ImageBytes(record.type(), h.width, 1);
  return ImageAndMipmapBytes(record.type(), h.width, h.height, h.mipmaps, MipmapLayout::kPacked);
}

// Equals NeededBytes for palettes, block types and images without mipmaps, and is otherwise at
// least as large.
uint64_t PaddedBytes(const Record& record) {
  const RecordHeader& h = *record.header;
  if (IsPaletteType(record.type())) return ImageBytes(record.type(), h.width, 1);
  return ImageAndMipmapBytes(record.type(), h.width, h.height, h.mipmaps, MipmapLayout::kPadded);
}

// Whether the record's stream is decoded at this depth.
bool DecodedAt(ReadDepth depth, const Record& record) {
  switch (depth) {
    case ReadDepth::kHeaders: return false;
    case ReadDepth::kPictures:
      return IsPaletteType(record.type()) || !PictureTooLarge(record.header->width, record.header->height);
    case ReadDepth::kEvery: return true;
  }
  return true;
}

// Compressed data must decode to the record's bytes in one of the layouts,
// padding at the end allowed. The declared length is checked before the
// decoder runs, and the decoder keeps nothing: its output goes through its
// window and is dropped.
ReadStatus CheckCompressedData(std::span<const uint8_t> bytes, Record& record, ReadDepth depth) {
  const std::span<const uint8_t> stream = bytes.subspan(record.data.offset, record.data.size);
  const uint64_t packed = NeededBytes(record);
  const uint64_t padded = PaddedBytes(record);
  const auto fits = [&](uint64_t length) {
    // A 2x2 image of 3 bytes per pixel with one mipmap packs into 12 + 3 = 15 bytes, so lengths of
    // 15, 16 (the end padded) and 32 (16 + 16, each level padded) are taken.
    return length == packed || length == RoundUp16(packed) || length == padded;
  };
  const std::optional<StreamHeader> header = ReadStreamHeader(stream);
  if (!header || !fits(header->unpacked_length)) return ReadStatus::kBadCompressedData;
  record.decoded_size = header->unpacked_length;
  // Where two lengths coincide the padded layout wins. For block types and images without mipmaps
  // they do, and LevelData ignores the layout there.
  record.mipmap_layout = record.decoded_size == padded ? MipmapLayout::kPadded : MipmapLayout::kPacked;
  if (DecodedAt(depth, record) &&
      DecodeStreamInPieces(stream, [](std::span<const uint8_t>) {}) != DecodeStatus::kOk) {
    return ReadStatus::kBadCompressedData;
  }
  return ReadStatus::kOk;
}

ReadStatus CheckData(std::span<const uint8_t> bytes, Record& record, ReadDepth depth) {
  // A next-offset of 0 lets the record reach just to the next entry's start; if that is under 16
  // bytes away, no header was read.
  if (!record.header) return ReadStatus::kDataDoNotFit;
  const size_t data_start = record.bytes.offset + kRecordHeaderSize;
  record.data = {data_start, record.bytes.end() - data_start};
  if (record.compressed()) return CheckCompressedData(bytes, record, depth);
  if (record.data.size < NeededBytes(record)) return ReadStatus::kDataDoNotFit;
  const RecordHeader& h = *record.header;
  // Uncompressed data state no length, so the room decides: an indexed 6x6 image with one mipmap
  // needs 36 + 9 = 45 bytes packed and 48 + 16 = 64 padded, so 48 bytes of room mean packed and 64
  // padded.
  if (h.mipmaps > 0 && !IsBlockType(record.type()) && record.data.size >= PaddedBytes(record)) {
    record.mipmap_layout = MipmapLayout::kPadded;
  }
  return ReadStatus::kOk;
}

// Reads one file once: Read fills starts_ through ReadDirectory before the first ReadChain call,
// which searches them. It keeps a view of the bytes, so they must outlive it.
class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, ReadDepth depth) : bytes_(bytes), depth_(depth) {}

  ReadResult Read() {
    ReadResult result;
    if (!BeginsShapeFile(bytes_)) return result;
    result.status = ReadDirectory(result.file, result.failed_entry);
    if (result.status != ReadStatus::kOk) return result;
    // Reading stops at the first bad chain, so later entries keep empty chains and Entry::first
    // must not be called on them.
    for (size_t i = 0; i < result.file.entries.size(); ++i) {
      result.status = ReadChain(result.file.entries[i]);
      if (result.status != ReadStatus::kOk) {
        result.failed_entry = i;
        return result;
      }
    }
    return result;
  }

 private:
  ReadStatus ReadDirectory(ShapeFile& file, std::optional<size_t>& failed_entry) {
    file.size = bytes_.size();
    if (bytes_.size() < kFileHeaderSize) return ReadStatus::kDirectoryOutside;
    file.length_field = GetLittle32(&bytes_[4]);
    const uint64_t count = GetLittle32(&bytes_[8]);
    std::memcpy(file.directory_id.data(), bytes_.data() + 12, 4);
    directory_end_ = kFileHeaderSize + count * kDirectoryEntrySize;
    if (directory_end_ > bytes_.size()) return ReadStatus::kDirectoryOutside;
    file.entries.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < file.entries.size(); ++i) {
      const size_t at = kFileHeaderSize + i * kDirectoryEntrySize;
      Entry& entry = file.entries[i];
      std::memcpy(entry.name.data(), bytes_.data() + at, 4);
      entry.offset = GetLittle32(&bytes_[at + 4]);
      if (entry.offset < directory_end_ || uint64_t{entry.offset} + kLinkSize > bytes_.size()) {
        failed_entry = i;
        return ReadStatus::kRecordOutside;
      }
      starts_.push_back(entry.offset);
    }
    std::sort(starts_.begin(), starts_.end());
    starts_.erase(std::unique(starts_.begin(), starts_.end()), starts_.end());
    return ReadStatus::kOk;
  }

  // Where a record without a next-offset reaches: the next entry's first
  // record, or the end of the file.
  size_t NextStartAfter(size_t at) const {
    // upper_bound finds a start strictly after `at`, so a record that heads an entry does not end
    // at itself: with starts 32 and 64, 32 reaches to 64 and 64 to the end of the file.
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), at);
    return it == starts_.end() ? bytes_.size() : *it;
  }

  bool IsEntryStart(size_t at) const { return std::binary_search(starts_.begin(), starts_.end(), at); }

  // The chain ends at a next-offset of 0, or at one that leads to the end of
  // the file or to another entry's first record: some writers set it on
  // every record, so it never makes one chain run into the next.
  ReadStatus ReadChain(Entry& entry) {
    size_t at = entry.offset;
    // Each pass moves `at` forward by at least four bytes, since smaller non-zero next-offsets are
    // refused, so a chain cannot loop.
    for (;;) {
      if (at + kLinkSize > bytes_.size()) return ReadStatus::kRecordOutside;
      Record record;
      record.code = bytes_[at];
      record.next = GetLittle24(&bytes_[at + 1]);
      // After the first record, an image code is treated like any other attachment: its data are
      // not checked, and it may be shorter than 16 bytes.
      const bool needs_header =
          entry.chain.empty() ? IsImageType(record.type()) || IsPaletteType(record.type())
                              : IsPaletteType(record.type());
      const size_t least = needs_header ? kRecordHeaderSize : kLinkSize;
      size_t end = 0;
      if (record.next != 0) {
        if (record.next < least) return ReadStatus::kRecordOverlap;
        if (uint64_t{at} + record.next > bytes_.size()) return ReadStatus::kRecordOutside;
        end = at + record.next;
      } else {
        end = NextStartAfter(at);
      }
      record.bytes = {at, end - at};
      if (record.bytes.size >= kRecordHeaderSize) record.header = ReadHeader(bytes_, at);
      if (needs_header) {
        if (const ReadStatus status = Checked(record); status != ReadStatus::kOk) return status;
      }
      entry.chain.push_back(std::move(record));
      if (entry.chain.back().next == 0 || end >= bytes_.size() || IsEntryStart(end)) break;
      at = end;
    }
    return ReadStatus::kOk;
  }

  // A record that several entries share (the same first byte, so the same
  // bytes) is checked once: a small file can point hundreds of entries at
  // one large compressed record.
  ReadStatus Checked(Record& record) {
    const auto seen = checked_.find(record.bytes.offset);
    if (seen != checked_.end() && seen->second.bytes.size == record.bytes.size) {
      // The copy brings the data range, decoded size and mipmap layout along, so a sharing entry
      // is as complete as the first. Failures need not be kept, because the first one ends the
      // read.
      record = seen->second;
      return ReadStatus::kOk;
    }
    const ReadStatus status = CheckData(bytes_, record, depth_);
    if (status == ReadStatus::kOk) checked_.insert_or_assign(record.bytes.offset, record);
    return status;
  }

  std::span<const uint8_t> bytes_;
  ReadDepth depth_;
  uint64_t directory_end_ = 0;
  std::vector<size_t> starts_;
  std::map<size_t, Record> checked_;  // sound records by their first byte
};

// 0 stands for block types, palettes and unknown codes; IsImageType relies on it, and ImageBytes
// gives unknown codes a size of 0 through it.
uint64_t BytesPerPixel(uint8_t type) {
  switch (type) {
    case kIndexed: return 1;
    case kBgra8888: return 4;
    case kBgr888: return 3;
    case kRgb565:
    case kArgb1555:
    case kArgb4444: return 2;
    default: return 0;
  }
}

}  // namespace

bool IsImageType(uint8_t type) {
  return BytesPerPixel(type) != 0 || IsBlockType(type);
}

bool IsPaletteType(uint8_t type) {
  switch (type) {
    case kPaletteRgb:
    case kPaletteRgb6:
    case kPaletteBgra:
    case kPalette1555:
    case kPalette565: return true;
    default: return false;
  }
}

bool IsBlockType(uint8_t type) { return type == kDxt1 || type == kDxt3 || type == kDxt5; }

uint64_t ImageBytes(uint8_t type, uint32_t width, uint32_t height) {
  const uint64_t pixels = uint64_t{width} * height;
  switch (type) {
    case kPaletteRgb:
    case kPaletteRgb6: return uint64_t{width} * 3;
    case kPaletteBgra: return uint64_t{width} * 4;
    case kPalette1555:
    case kPalette565: return uint64_t{width} * 2;
    // Sides round up to whole blocks, so 5x5 pixels take 2 x 2 blocks: 32 bytes in DXT1, 64 in
    // DXT3 and DXT5.
    case kDxt1: return uint64_t{(width + 3) / 4} * ((height + 3) / 4) * 8;
    case kDxt3:
    case kDxt5: return uint64_t{(width + 3) / 4} * ((height + 3) / 4) * 16;
    default: return pixels * BytesPerPixel(type);
  }
}

// Walks past the larger levels to find where `level` starts. For a 6x6 indexed image, level 1 is 9
// bytes at offset 48 when padded, 36 when packed. `data` must hold the whole level, so an empty
// result of RecordData has to be caught before the call.
std::span<const uint8_t> LevelData(std::span<const uint8_t> data, const Record& record, uint32_t level) {
  const RecordHeader& h = *record.header;
  const bool pad_each = record.mipmap_layout == MipmapLayout::kPadded && h.mipmaps > 0 && !IsBlockType(record.type());
  uint64_t offset = 0;
  uint32_t width = h.width;
  uint32_t height = h.height;
  for (uint32_t k = 0; k < level; ++k) {
    const uint64_t bytes = ImageBytes(record.type(), width, height);
    offset += pad_each ? RoundUp16(bytes) : bytes;
    width = std::max<uint32_t>(1, width / 2);
    height = std::max<uint32_t>(1, height / 2);
  }
  return data.subspan(static_cast<size_t>(offset), static_cast<size_t>(ImageBytes(record.type(), width, height)));
}

uint64_t ImageAndMipmapBytes(uint8_t type, uint32_t width, uint32_t height, uint32_t levels,
                             MipmapLayout layout) {
  uint64_t total = ImageBytes(type, width, height);
  const bool pad_each = layout == MipmapLayout::kPadded && !IsBlockType(type);
  // Without mipmaps the full-size image is not rounded, so both layouts give the same total; with
  // them the last level is rounded too.
  if (pad_each && levels > 0) total = RoundUp16(total);
  for (uint32_t level = 1; level <= levels; ++level) {
    width = std::max<uint32_t>(1, width / 2);
    height = std::max<uint32_t>(1, height / 2);
    const uint64_t bytes = ImageBytes(type, width, height);
    total += pad_each ? RoundUp16(bytes) : bytes;
  }
  return total;
}

const char* DescribeReadStatus(ReadStatus status) {
  switch (status) {
    case ReadStatus::kOk: return "sound";
    case ReadStatus::kNotAShapeFile: return "not a shape file";
    case ReadStatus::kDirectoryOutside: return "directory does not fit the file";
    case ReadStatus::kRecordOutside: return "record outside the file";
    case ReadStatus::kRecordOverlap: return "next-offset inside the record's header";
    case ReadStatus::kDataDoNotFit: return "pixel data do not fit the record";
    case ReadStatus::kBadCompressedData: return "compressed record of the wrong length";
  }
  return "unknown";
}

bool BeginsShapeFile(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), "SHPI", 4) == 0;
}

bool PictureTooLarge(uint64_t width, uint64_t height) {
  // Sides are tested first, so the product is at most 16384 x 16384 = 2^28, which is still
  // allowed, and cannot overflow.
  return width > kMaxPictureSide || height > kMaxPictureSide || width * height > kMaxPicturePixels;
}

ReadResult ReadShapeFile(std::span<const uint8_t> bytes, ReadDepth depth) { return Reader(bytes, depth).Read(); }

// Uncompressed data come as a view into `bytes`, padding after the pixels included; decoded data
// as a view into `scratch`, valid until it changes.
std::span<const uint8_t> RecordData(std::span<const uint8_t> bytes, const Record& record,
                                    std::vector<uint8_t>& scratch) {
  if (!record.compressed()) return bytes.subspan(record.data.offset, record.data.size);
  // A stream that the read depth left undecoded is decoded here for the first time, so the length
  // it really gives is compared with the declared one.
  if (DecodeStream(bytes.subspan(record.data.offset, record.data.size), scratch) != DecodeStatus::kOk ||
      scratch.size() != record.decoded_size) {
    scratch.clear();
  }
  return scratch;
}

// The pointer leads into `file` and holds as long as its entries are not changed; each entry needs
// a non-empty chain, as after a read that succeeded.
const Record* PaletteFor(const ShapeFile& file, size_t entry_index) {
  const std::vector<Record>& chain = file.entries[entry_index].chain;
  for (size_t i = 1; i < chain.size(); ++i) {
    if (IsPaletteType(chain[i].type())) return &chain[i];
  }
  const Record* global = nullptr;
  for (const Entry& entry : file.entries) {
    if (!IsPaletteType(entry.first().type())) continue;
    if (entry.NameText() == "!pal") return &entry.first();
    if (global == nullptr) global = &entry.first();
  }
  return global;
}

}  // namespace quorvel::shapes
