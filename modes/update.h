// The archive update, the program's main mode: the target is rebuilt through a
// temporary archive beside it, listed files replacing same-named entries in
// place and the rest appended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/file_kind.h"
#include "codec/encoder.h"
#include "support/name_list.h"

namespace quorvel {

// The temporary archive's bare name.
inline constexpr const char* kTempArchiveName = "~0temp.viv";

// Consumes `file_list`: names that replace entries are removed from it.
// Shape files that are stored compressed get streams of `level`.
void UpdateArchive(const std::string& target_file, TStrList& file_list, bool force_compression,
                   CompressionLevel level);

// An entry's new data, stored as given.
struct EntryReplacement {
  size_t entry = 0;            // its index in the archive's directory
  std::vector<uint8_t> data;
};

// Rebuilds the archive `target_file` as the update does (through the
// temporary archive, made durable and moved over it in one step), each
// listed entry taking its new data under its stored name ("Importing NAME")
// and every other entry copied as it was. Stops as the update does; a
// target that is no BIGF or C0FB archive is refused (exit 2).
//
// The `appended` entries come after the old ones, in their order ("Adding
// NAME"), stored as given.
struct AppendedEntry {
  std::string name;
  std::vector<uint8_t> data;
  bool compressed = false;  // a stream made for "+" ("Compressing NAME" first)
};
void ReplaceArchiveEntries(const std::string& target_file, const std::vector<EntryReplacement>& replacements,
                           const std::vector<AppendedEntry>& appended = {});

// The elapsed time as the closing line shows it: fixed notation with three
// decimals, rounded half away from zero, padded on the left to 11 characters.
std::string FormatSeconds(double seconds);

// Test seam: where the free space for the target is asked (nullptr restores
// the file system's own answer).
using FreeSpaceProbe = int64_t (*)(const std::string& target_file);
void SetFreeSpaceProbe(FreeSpaceProbe probe);

}  // namespace quorvel
