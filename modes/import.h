// IMPORT: the PNG files that EXPORT wrote, edited or not, put back into the
// shape files and archives they came from.
//
// For a shape file NAME.EXT the pictures are read from the folder NAME that
// EXPORT makes; for an archive, from the folder of each shape entry inside
// it, named as EXPORT names them. A PNG belongs to the image record whose
// directory index is the number its name begins with; a record without one
// is kept as it is. A shape file is rebuilt (see shapes/shape_rebuild.h) and
// replaces the old one in one step, compressed again when it was stored as
// one stream; an archive gets its rebuilt shape entries through the update's
// own rebuild, stored as 10 FB streams where they were streams before.
// Nothing changed leaves the file untouched, with a line saying so.
//
// A PNG numbered after the directory's last entry (with no gap) adds an
// entry; NNN-NAME.FORMAT.png asks for a format, NNN-NAME.mipK.png gives a
// mipmap level, NNN-NAME.dds a picture with its levels (DXT blocks of the
// record's format copied as they are). A name that leads to no file is made
// from its folder, and inside an archive a folder NAME.fsh that names no
// entry becomes one; "+NAME" stores what is made new as one stream.
//
// Every picture of a file is read and checked before the file is touched: a
// PNG that cannot be read stops the run with "Unreadable Image NAME: REASON", one
// whose number names no picture with "No Shape For Image NAME" (exit 10); a
// damaged shape file is refused as EXPORT refuses it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "codec/encoder.h"

namespace quorvel {

struct ImportOptions {
  // Of the streams written anew: the smallest parse unless "--fast" asks
  // for the rules' stream.
  CompressionLevel level = CompressionLevel::kBest;
  bool new_palette = false;                      // --new-palette
  std::optional<std::array<char, 4>> shape_id;   // --shape-id=XXXX: a new shape file's directory id
};

void ImportPictures(const std::vector<std::string>& names, const ImportOptions& options);

}  // namespace quorvel
