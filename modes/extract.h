// Extraction: copying listed entries out of an archive, byte for byte.
//
// The archive is a BIGF or C0FB archive, or one stored whole as a compressed
// stream (fkCompressedArchive), which is read through the decoder. A listed
// name without "*" or "?" extracts the entry of exactly that name, as it
// always has; one with them is a pattern that extracts every entry it
// matches, ignoring case, once, under its stored name, making the folders
// that name holds. A stored name that is not safe to write (IsSafeEntryName)
// is never written: it gets "QUORVEL ERROR: Unsafe Entry Name " + name, the
// other entries are still extracted, and the run ends with exit 9.
#pragma once

#include <string>

#include "archive/file_kind.h"
#include "support/name_list.h"

namespace quorvel {

void ExtractFileList(const std::string& target_file, FileKind target_kind,
                     const TStrList& file_list);

}  // namespace quorvel
