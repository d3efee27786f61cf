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
// A format asked for converts the record even when the pixels are the same:
// its code changes (the compressed bit kept), everything else of the record
// stays; per-pixel levels are each padded to 16 bytes. A record made
// indexed gets its own palette (0x24, or 0x2A when the picture has
// transparency) made from the picture, the first attachment of its chain;
// a record that was indexed keeps its palette attachment, if any, as an
// attachment.
//
// Indexed pictures: a palette PNG whose palette is the record's, colour for
// colour, gives its indices as they are (a changed index counts as a
// change even where the colour is the same); colours all in the palette
// map exactly; otherwise a
// palette of the entry's own chain that no other entry uses is made anew
// from the picture (same code, same colour count); a shared palette (the
// global one, or a chain that other entries use) is never changed, each
// pixel taking its nearest colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codec/encoder.h"
#include "shapes/pixels.h"
#include "shapes/shape_append.h"
#include "shapes/shape_file.h"

namespace quorvel::shapes {

struct NewPicture {
  size_t entry_index = 0;
  Picture picture;  // 8-bit RGBA; alpha is ignored for formats without it
  // An image type the record is converted to (see Converted below); nothing
  // or its own type keeps the record's format.
  std::optional<uint8_t> format = std::nullopt;
  // Mipmap levels 1, 2, ... given with the picture, each of its level's
  // size (an empty picture, or none past the end: made from the level
  // above); levels past the record's count are not read. A level of a
  // block record that shows what its blocks show keeps them.
  std::vector<Picture> levels = {};
  // The record's own blocks as stored, level 0 first (a block record of
  // that format only; `picture` gives the size): copied unchanged, the
  // record taking their count of mipmaps.
  std::vector<std::vector<uint8_t>> blocks = {};
};

enum class RebuildStatus : uint8_t {
  kOk,
  kNoImage,       // the entry is no image record this program decodes
  kTooLarge,      // a rebuilt record would not fit its 24-bit next-offset, its
                  // stream's 24-bit length, or the file its 32-bit offsets
  kTangled,       // the record's bytes hold the start of another record
  kUsersMissing,  // a shared palette to make anew has pictures not given (`missing`)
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
  std::vector<size_t> missing;        // kUsersMissing: the entries not given
};

// Whether `picture` is what the entry's image shows (its size and every
// pixel; alpha only where the format has it).
bool SamePicture(const Picture& shown, const Picture& picture);

// The rebuilt file; `file` is `bytes` as read (and sound). Nothing changes
// when every picture equals its record's and nothing is added. Records
// stored compressed get streams of `level`. The `added` pictures become new
// entries after the last one (see shapes/shape_append.h); a status about
// one of them has `failed` = pictures.size() + its place in `added`.
//
// With `new_palette`, a shared palette that a given picture does not fit is
// made anew (same code, same colour count) from the pictures of every
// indexed entry that uses it, and each of them is mapped to it again; all
// of them must be given, or nothing is rebuilt (kUsersMissing).
RebuildResult RebuildShapeFile(std::span<const uint8_t> bytes, const ShapeFile& file,
                               std::span<const NewPicture> pictures, CompressionLevel level,
                               std::span<const AddedPicture> added = {}, bool new_palette = false);

// The data of an image record of `type` for `picture` with `mipmaps`
// levels (those `given` as they are, the rest made from the level above):
// indices into `palette` (RGBA colours) for an indexed type, else the
// pixels in the type's layout, each per-pixel level padded to 16 bytes when
// `pad_each`.
std::vector<uint8_t> EncodeImageData(uint8_t type, const Picture& picture, uint32_t mipmaps, bool pad_each,
                                     std::span<const uint8_t> palette = {}, std::span<const Picture> given = {});

// The same rebuild a picture at a time, without --new-palette (which needs
// every picture of a palette at once): each picture taken is compared and
// encoded into its records' new bytes at once, so its pixels need not be
// kept; IMPORT holds one picture's pixels at a time, not a file's. Take
// gives that picture's status (kNoImage, kTooLarge: the rebuild can go no
// further); Finish, once, the new file with the new entries after the old
// ones, as RebuildShapeFile gives it.
class ShapeRebuild {
 public:
  ShapeRebuild(std::span<const uint8_t> bytes, const ShapeFile& file, CompressionLevel level);
  ~ShapeRebuild();
  ShapeRebuild(const ShapeRebuild&) = delete;
  ShapeRebuild& operator=(const ShapeRebuild&) = delete;

  RebuildStatus Take(const NewPicture& picture);
  RebuildResult Finish(std::span<const AddedPicture> added);

 private:
  struct Work;
  std::unique_ptr<Work> work_;
};

}  // namespace quorvel::shapes
