// Extraction: copying listed entries out of an archive, byte for byte.
#pragma once

#include <string>

#include "archive/file_kind.h"
#include "support/name_list.h"

namespace quorvel {

void ExtractFileList(const std::string& target_file, FileKind target_kind,
                     const TStrList& file_list);

}  // namespace quorvel
