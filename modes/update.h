// The archive update, the program's main mode: the target is rebuilt through a
// temporary archive beside it, listed files replacing same-named entries in
// place and the rest appended.
#pragma once

#include <cstdint>
#include <string>

#include "archive/file_kind.h"
#include "support/name_list.h"

namespace quorvel {

// The temporary archive's bare name.
inline constexpr const char* kTempArchiveName = "~0temp.viv";

// Consumes `file_list`: names that replace entries are removed from it.
void UpdateArchive(const std::string& target_file, TStrList& file_list, bool force_compression);

// The elapsed time as the closing line shows it: fixed notation with three
// decimals, rounded half away from zero, padded on the left to 11 characters.
std::string FormatSeconds(double seconds);

// Test seam: where the free space for the target is asked (nullptr restores
// the file system's own answer).
using FreeSpaceProbe = int64_t (*)(const std::string& target_file);
void SetFreeSpaceProbe(FreeSpaceProbe probe);

}  // namespace quorvel
