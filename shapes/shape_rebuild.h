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
// again. Records stay where they were in the file's order; the directory
// offsets, next-record offsets and the length field follow the sizes, and
// the zero padding after a changed record keeps what follows it on the
// same 16-byte phase.
//
// Indexed pictures: colours all in the palette map exactly; otherwise a
// palette of the entry's own chain that no other entry uses is made anew
// from the picture (same code, same colour count); a shared palette (the
// global one, or a chain that other entries use) is never changed, each
// pixel taking its nearest colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
  kTangled,       // the record's bytes hold the start of another record
};

// A picture of a shared palette that took colours it does not have.
struct InexactPixels {
  size_t entry_index = 0;
  int64_t pixels = 0;
};

struct RebuildResult {
  RebuildStatus status = RebuildStatus::kOk;
  size_t failed = 0;                  // the NewPicture the status is about
  std::vector<size_t> changed;        // entries rebuilt, in directory order
  std::vector<InexactPixels> inexact;
  std::vector<uint8_t> bytes;         // the new file, when anything changed
};

// Whether `picture` is what the entry's image shows (its size and every
// pixel; alpha only where the format has it).
bool SamePicture(const Picture& shown, const Picture& picture);

// The rebuilt file; `file` is `bytes` as read (and sound). Nothing changes
// when every picture equals its record's. Records stored compressed get
// streams of `level` ("--best" asks for kBest).
RebuildResult RebuildShapeFile(std::span<const uint8_t> bytes, const ShapeFile& file,
                               std::span<const NewPicture> pictures, CompressionLevel level);

// The same rebuild a picture at a time: each picture taken is compared and
// encoded into its records' new bytes at once, so its pixels need not be
// kept (IMPORT holds one picture's pixels at a time, not a file's). Take
// gives the status of that picture (kNoImage, kTooLarge: the rebuild can
// go no further); Finish, once, the new file as RebuildShapeFile gives it.
class ShapeRebuild {
 public:
  ShapeRebuild(std::span<const uint8_t> bytes, const ShapeFile& file, CompressionLevel level);
  ~ShapeRebuild();
  ShapeRebuild(const ShapeRebuild&) = delete;
  ShapeRebuild& operator=(const ShapeRebuild&) = delete;

  RebuildStatus Take(const NewPicture& picture);
  RebuildResult Finish();

 private:
  struct Work;
  std::unique_ptr<Work> work_;
};

}  // namespace quorvel::shapes
