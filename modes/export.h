// EXPORT: the pictures of shape files as PNG files.
//
// A shape file (plain, or whole as one stream) NAME.EXT makes the folder
// NAME beside it, holding one PNG per image record, named NNN-NAME.png (the
// directory index with three digits or more and the entry's name, bytes
// outside A-Z a-z 0-9 . _ ! - written "_"). An archive NAME.EXT makes NAME
// and inside it one folder per shape entry, named as the entry is stored;
// entries whose names are equal ignoring case get NAME, NAME~2, NAME~3 in
// directory order, and unsafe stored names are refused as extraction
// refuses them. Only the full-size image is written, RGBA for formats with
// alpha and RGB for the others.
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

void ExportFiles(const std::vector<std::string>& names);

}  // namespace quorvel
