// The names of picture files, which EXPORT writes and IMPORT reads, as pure
// text operations.
//
// NNN-NAME.png           the entry's full-size picture
// NNN-NAME.FORMAT.png    a picture asking for that format (FORMAT: 8888 888
//                        565 1555 4444 dxt1 dxt3 dxt5 indexed, any case)
// NNN-NAME.mipK.png      mipmap level K (1, 2, ...) of the entry's picture
// NNN-NAME.dds           the entry's picture with its levels inside
//
// NNN is the directory index with three digits or more; NAME is the entry's
// name with every byte outside A-Z a-z 0-9 . _ ! - written "_". A NAME that
// would end in ".FORMAT" or ".mipK" (".565", say) has that last "." written
// "_" as well, so that a name EXPORT writes never reads as asking for
// anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// What a picture file's name says.
struct PictureName {
  size_t number = 0;              // the directory index it begins with
  std::string name;               // after the number and its "-", up to the endings
  std::optional<uint8_t> format;  // a record type (shapes::kBgra8888, ...) asked for
  unsigned level = 0;             // 0: the full-size picture
  bool is_dds = false;
};

// Reads a picture file's name (its name part alone): nothing unless it
// begins with a digit and ends ".png" or ".dds" in any case. A number of
// 10^12 or more reads as 10^12, which no directory reaches.
// The format or the level is taken from a PNG's name only, one of them at
// most: "NNN-x.dxt1.mip1.png" is level 1 of the name "x.dxt1". A level has
// one or two digits and no leading zero.
std::optional<PictureName> ParsePictureName(std::string_view file_name);

// The name EXPORT gives a picture file of entry `index`: level 0 and not
// `dds` for NNN-NAME.png.
std::string PictureFileName(size_t index, std::string_view entry_name, unsigned level = 0, bool dds = false);

// The name without its ending (".png" or ".dds") of the entry's full-size
// picture file, as messages and the preview page show it.
std::string PictureFileStem(size_t index, std::string_view entry_name);

}  // namespace quorvel
