// PREVIEW: one self-contained HTML page of an archive's or a shape file's
// pictures, NAME.html beside NAME.EXT, that a browser opens with no network.
//
// The page shows what LIST shows, then every picture of every shape file
// (for an archive, of every shape entry, and its TGA entries) as an image
// whose PNG is inline as a data: URI, at most 256 pixels wide (larger ones
// are scaled down), over a checkerboard, with the name EXPORT gives its
// file, its kind and size under it; a click shows it at full size with no
// script, and palettes are shown as swatches. The page is
// written beside its place and moved over it in one step. A damaged shape
// file stops the run (exit 4) before its page is written.
#pragma once

#include <string>
#include <vector>

namespace quorvel {

void PreviewFiles(const std::vector<std::string>& names);

// Base64 of the bytes, with padding, in one line.
std::string Base64(const std::vector<uint8_t>& bytes);

}  // namespace quorvel
