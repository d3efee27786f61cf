// The update of a package: rebuilt through the same temporary file and
// atomic replace as an archive, each listed file replacing every entry of
// its key in place and the others appended as new entries.
#pragma once

#include <string>

#include "modes/update.h"
#include "support/name_list.h"

namespace quorvel {

// Rebuilds the package `target_file` (which must be one) with the listed
// files. Each listed file's bare name must be a key name of the package's
// form (its extension and the case of its digits aside), and name each key
// once; a name that is not, or the DIR's key, is refused before anything is
// written. A replaced entry keeps its compression (the prefixed 10 FB
// stream in major 1, the bare one or zlib in major 2 and 3) unless the
// form cannot carry its length, and is stored plain then; an appended one is
// stored plain, or compressed in the package's form when `force_compression`
// is set and that makes it smaller. Every other entry's stored bytes are
// copied unchanged. The new package holds the entries in index order from
// offset 96 with no gaps, in major 1 one DIR under the standard key listing
// every compressed entry (none when nothing is compressed), then the index;
// its header keeps the old one's words but for the count, the index's place
// and size, the holes (none) and in major 1 the modified date. 10 FB
// streams written anew are of `level`. Consumes `file_list`: what replaced
// an entry is removed from it.
void UpdatePackage(const std::string& target_file, TStrList& file_list, bool force_compression,
                   CompressionLevel level);

// Rebuilds the package as the update does, each listed entry (by its index)
// taking the new resource and keeping its compression, every other entry
// copied as it was.
void ReplacePackageEntries(const std::string& target_file, const std::vector<EntryReplacement>& replacements,
                           CompressionLevel level);

}  // namespace quorvel
