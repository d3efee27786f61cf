// A shape file rebuilt with new pictures for some of its image records.
//
// Everything not changed keeps its bytes: the header, the directory's names,
// order and id, the padding after it, every other record, unknown
// attachments and trailing bytes. A picture equal to what the record shows
// changes nothing, so its mipmaps, padding and compressed form stay. A
// changed picture is written in the record's own format, keeping its code,
// centre, position, flags and attachments, at the picture's size; mipmaps
// are made anew by the box filter, as many as before when the size allows,
// in the record's layout (padded or packed); compressed data are compressed
// again. A picture that re-fits to the bytes its records hold changes
// nothing either. Records stay where they were in the file's order; every
// later record moves by exactly the growth of those before it; the
// directory offsets, next-record offsets and the length field follow the
// sizes, and the zero padding after a changed record keeps what follows it
// on the same 16-byte phase.
//
// Records that several entries share, or whose bytes hold the start of
// another record, are read as LIST reads them and never changed for the
// others: an edited entry among them gets a chain of its own (its new
// records, its other records copied) after the end of the file, 16-byte
// aligned where the last record takes the zeros. When every entry sharing
// a chain is edited, the first in directory order keeps the old place. A
// chain left to no entry must not be where a record before it ends (that
// record would run on into it): such a file is refused (kTangled).
//
// Indexed pictures: colours all in the palette map exactly; otherwise a
// palette of the entry's own chain is made anew from the picture (same
// code, same colour count; where other entries share the chain, in the
// entry's chain of its own); the global palette is never changed, each
// pixel taking its nearest colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codec/encoder.h"
#include "shapes/pixels.h"
#include "shapes/shape_file.h"

namespace quorvel::shapes {

struct NewPicture {
  size_t entry_index = 0;
  Picture picture;  // 8-bit RGBA; alpha is ignored for formats without it
};

enum class RebuildStatus : uint8_t {
  kOk,
  kNoImage,       // the entry is no image record this program decodes
  kTooLarge,      // a rebuilt record would not fit its 24-bit next-offset, its
                  // stream's 24-bit length, or the file its 32-bit offsets
  kTangled,       // an edited chain lies inside another record where moving it
                  // out would let the record before it run on into it
};

// A picture of a shared palette that took colours it does not have.
struct InexactPixels {
  size_t entry_index = 0;
  int64_t pixels = 0;
};

// A record as the rebuild wrote it, for reading the new file back.
struct WrittenRecord {
  size_t entry_index = 0;
  size_t chain_index = 0;        // in the entry's chain
  std::vector<uint8_t> header;   // the 16 header bytes (the next-offset aside)
  std::vector<uint8_t> data;     // the pixel or colour bytes, decoded
  std::optional<MipmapLayout> layout;  // how its levels must be read, where that matters
};

struct RebuildResult {
  RebuildStatus status = RebuildStatus::kOk;
  size_t failed = 0;                  // the NewPicture the status is about
  std::vector<size_t> changed;        // entries rebuilt, in directory order
  std::vector<InexactPixels> inexact;
  std::vector<uint8_t> bytes;         // the new file, when anything changed
  std::vector<WrittenRecord> written; // every record replaced
};

// Whether `picture` is what the entry's image shows (its size and every
// pixel; alpha only where the format has it).
bool SamePicture(const Picture& shown, const Picture& picture);

// The rebuilt file; `file` is `bytes` as read (and sound). Nothing changes
// when every picture equals its record's. Records stored compressed get
// streams of `level` ("--best" asks for kBest).
RebuildResult RebuildShapeFile(std::span<const uint8_t> bytes, const ShapeFile& file,
                               std::span<const NewPicture> pictures, CompressionLevel level);

// The check before the new file replaces the old one: `result.bytes` read
// back by the strict reader parse, with `entry_count` entries, and every
// written record holds exactly its header and data.
bool RebuiltReadsBack(const RebuildResult& result, size_t entry_count);

}  // namespace quorvel::shapes
