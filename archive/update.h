// The archive update, the program's main mode: the target is rebuilt through a
// temporary archive beside it, listed files replacing same-named entries in
// place and the rest appended.
#pragma once

#include <string>

#include "archive/file_kind.h"
#include "support/name_list.h"

namespace quorvel {

// The temporary archive's bare name.
inline constexpr const char* kTempArchiveName = "~0temp.viv";

// Consumes `file_list`: names that replace entries are removed from it.
void UpdateArchive(const std::string& target_file, FileKind target_kind, TStrList& file_list,
                   bool force_compression);

}  // namespace quorvel
