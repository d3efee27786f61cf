// EXPORT: the pictures of shape files as PNG files.
//
// A shape file (plain, or whole as one stream) NAME.EXT makes the folder
// NAME beside it, holding one PNG per image record, named NNN-NAME.png (the
// directory index with three digits or more and the entry's name, bytes
// outside A-Z a-z 0-9 . _ ! - written "_", see modes/picture_names.h). An
// archive NAME.EXT makes NAME and inside it one folder per shape entry,
// named as the entry is stored;
// entries whose names are equal ignoring case get NAME, NAME~2, NAME~3 in
// directory order, and unsafe stored names are refused as extraction
// refuses them. The full-size image is written, RGBA for formats with alpha
// and RGB for the others; --mipmaps adds each level K as NNN-NAME.mipK.png,
// and --dds writes NNN-NAME.dds in place of them all (DXT blocks as stored,
// other formats as 32-bit pixels, every level inside).
//
// Each picture gets "Exporting NAME" on the status line; a record that is
// no picture this program decodes gets "Skipping NAME: format 0xNN" (on a
// terminal that keeps its history, on a row of its own) and the run goes on; the run ends with the count. A damaged shape file stops the
// run with "Damaged Shape File NAME" (exit 4) before anything is written
// for it; the files before it stay exported.
#pragma once

#include <string>
#include <vector>

namespace quorvel {

// What the options before EXPORT ask for beyond the full-size PNGs.
struct ExportOptions {
  bool dds = false;      // --dds
  bool mipmaps = false;  // --mipmaps
};

void ExportFiles(const std::vector<std::string>& names, const ExportOptions& options);
inline void ExportFiles(const std::vector<std::string>& names) { ExportFiles(names, ExportOptions{}); }

}  // namespace quorvel
