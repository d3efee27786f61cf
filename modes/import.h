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
// Every picture of a file is read and checked before the file is touched: a
// PNG that cannot be read stops the run with "Unreadable Image NAME: REASON", one
// whose number names no picture with "No Shape For Image NAME" (exit 10); a
// damaged shape file is refused as EXPORT refuses it.
#pragma once

#include <string>
#include <vector>

#include "codec/encoder.h"

namespace quorvel {

// Streams written anew are of `level`.
void ImportPictures(const std::vector<std::string>& names, CompressionLevel level);

}  // namespace quorvel
