// The shape container: a directory of named entries, each a chain of records
// (an image or a palette first, attachments after it), every number
// little-endian.
//
//   offset 0   "SHPI"
//          4   file length (not trusted: only kept)
//          8   entry count N
//         12   directory id, four bytes kept as they are
//         16   N x (4-byte name, 4-byte offset of the entry's first record)
//
// A record begins with its code (bits 0-6 the type, bit 7 set: the data are
// one compressed stream) and the 24-bit offset from its start to the next
// record of the chain (0: the last). Image and palette records carry a
// 16-byte header (width, height, centre, position with flags and the
// mipmap count); other attachments may be as short as those 4 bytes.
//
// ReadShapeFile checks the whole file before anything is made of it: every
// record inside the file, every image's and palette's data (the full image
// and its mipmaps) inside its record, compressed data of exactly the needed
// length. Each record keeps the byte range it covers, so a writer can keep
// every byte it does not change. Sizes taken from the file are checked
// against the bytes present before any memory is taken for them, and no
// record's pixels are kept: a compressed record is checked through the
// decoder's small window, once however many entries share it, and decoded
// again (RecordData) only where its pixels are wanted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel::shapes {

inline constexpr size_t kFileHeaderSize = 16;
inline constexpr size_t kDirectoryEntrySize = 8;
inline constexpr size_t kRecordHeaderSize = 16;
inline constexpr size_t kLinkSize = 4;  // code and next-offset, the least a record has
inline constexpr uint8_t kCompressedBit = 0x80;

// Record types (the code without its compressed bit).
enum RecordType : uint8_t {
  kIndexed = 0x7B,
  kBgra8888 = 0x7D,
  kBgr888 = 0x7F,
  kRgb565 = 0x78,
  kArgb1555 = 0x7E,
  kArgb4444 = 0x6D,
  kDxt1 = 0x60,
  kDxt3 = 0x61,
  kDxt5 = 0x62,
  kPaletteRgb = 0x24,
  kPaletteRgb6 = 0x22,
  kPaletteBgra = 0x2A,
  kPalette1555 = 0x2D,
  kPalette565 = 0x29,
};

bool IsImageType(uint8_t type);    // one of the nine image types above
bool IsPaletteType(uint8_t type);  // one of the five palette types
bool IsBlockType(uint8_t type);    // DXT1, DXT3, DXT5

// Bytes of one image of the type at this size (block types: whole 4x4
// blocks); a palette's bytes for `width` colours. 0 for other types.
uint64_t ImageBytes(uint8_t type, uint32_t width, uint32_t height);

// The two known ways mipmap levels follow the full-size image.
enum class MipmapLayout : uint8_t {
  kPacked,  // one after the other, padding only at the end
  kPadded,  // each level of a non-block type padded to 16 bytes
};

// Bytes of the full-size image and `levels` mipmaps (each half as wide and
// high, at least 1 pixel) in the layout.
uint64_t ImageAndMipmapBytes(uint8_t type, uint32_t width, uint32_t height, uint32_t levels,
                             MipmapLayout layout);

struct ByteRange {
  size_t offset = 0;  // from the start of the (decoded) shape file
  size_t size = 0;
  size_t end() const { return offset + size; }
};

// The 16-byte header of image and palette records.
struct RecordHeader {
  uint16_t width = 0;   // palettes: the number of colours
  uint16_t height = 0;
  int16_t centre_x = 0;
  int16_t centre_y = 0;
  uint16_t position_x = 0;  // bits 0-11
  uint16_t position_y = 0;  // bits 0-11
  uint8_t flags = 0;        // bits 12-15 of the x position word
  uint8_t mipmaps = 0;      // bits 12-15 of the y position word
};

struct Record {
  uint8_t code = 0;      // as stored, compressed bit included
  uint32_t next = 0;     // the next-offset field
  ByteRange bytes;       // from its first byte to where it reaches (its next
                         // record, or the next record of the file, or the end)
  std::optional<RecordHeader> header;  // image, palette and other records of 16 bytes or more
  // Images and palettes: where their data lie in `bytes` after the header
  // (for a compressed record, the stream), and for a compressed record the
  // length its stream declares (checked to decode to it, see ReadDepth).
  ByteRange data;
  uint64_t decoded_size = 0;
  MipmapLayout mipmap_layout = MipmapLayout::kPacked;

  uint8_t type() const { return code & 0x7F; }
  bool compressed() const { return (code & kCompressedBit) != 0; }
};

struct Entry {
  std::array<uint8_t, 4> name{};
  uint32_t offset = 0;
  std::vector<Record> chain;  // chain[0] is the image or palette

  std::string NameText() const { return std::string(name.begin(), name.end()); }
  const Record& first() const { return chain.front(); }
};

struct ShapeFile {
  uint32_t length_field = 0;
  std::array<uint8_t, 4> directory_id{};
  std::vector<Entry> entries;
  size_t size = 0;  // of the (decoded) bytes the file was read from
};

enum class ReadStatus : uint8_t {
  kOk,
  kNotAShapeFile,      // no "SHPI"
  kDirectoryOutside,   // the directory does not fit the file
  kRecordOutside,      // an entry or a chain points outside the file
  kRecordOverlap,      // a next-offset shorter than the record's header
  kDataDoNotFit,       // an image or palette whose data run past its record
  kBadCompressedData,  // a compressed record that does not decode to exactly its size
};

const char* DescribeReadStatus(ReadStatus status);

struct ReadResult {
  ReadStatus status = ReadStatus::kNotAShapeFile;
  ShapeFile file;
  std::optional<size_t> failed_entry;  // the entry whose chain failed, if one did
};

// True when the bytes begin "SHPI".
bool BeginsShapeFile(std::span<const uint8_t> bytes);

// How far the reader checks compressed records. Every depth checks the
// structure and each stream's declared length against its record's size.
enum class ReadDepth : uint8_t {
  kHeaders,   // no stream is decoded (LIST: it shows no pixels)
  kPictures,  // every stream is decoded but those of pictures too large to
              // be made (PictureTooLarge), which are never decoded
  kEvery,     // every stream is decoded (VERIFY)
};

// The largest picture the program makes or reads: at most this many pixels
// a side and kMaxPicturePixels in all.
inline constexpr uint32_t kMaxPictureSide = 16384;
inline constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 28;
bool PictureTooLarge(uint64_t width, uint64_t height);

// Reads and checks a whole shape file (already decoded when it was stored
// as one stream).
ReadResult ReadShapeFile(std::span<const uint8_t> bytes, ReadDepth depth = ReadDepth::kPictures);

// The pixel or colour bytes of an image or palette record of `file` read
// from `bytes`: the full-size image (or all colours) first, mipmaps after.
// A compressed record is decoded into `scratch`; what does not decode to its
// declared length gives no bytes.
std::span<const uint8_t> RecordData(std::span<const uint8_t> bytes, const Record& record,
                                    std::vector<uint8_t>& scratch);

// The bytes of level `level` of an image record's data (RecordData): 0 the
// full-size image, then each mipmap (LevelExtent of the sides), in the
// record's mipmap layout. `level` is at most the header's mipmap count.
std::span<const uint8_t> LevelData(std::span<const uint8_t> data, const Record& record, uint32_t level);

// The palette an indexed image of entry `entry_index` takes: a palette in
// its own chain, else the file's global palette (an entry whose first
// record is a palette, the one named "!pal" first, else the first in
// directory order). Nothing when there is none.
const Record* PaletteFor(const ShapeFile& file, size_t entry_index);

}  // namespace quorvel::shapes
