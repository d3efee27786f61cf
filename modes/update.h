// The archive update, the program's main mode: the target is rebuilt through a
// temporary archive beside it, listed files replacing same-named entries in
// place and the rest appended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/file_kind.h"
#include "codec/encoder.h"
#include "support/file_replacement.h"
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

// The update's hold on the temporary archive beside `target_file` (beside
// the file a link leads to), taken before the archive is first read: while
// it lasts, another update or IMPORT of that archive is refused as two
// updates refuse each other. It ends with the replacement, or with the
// object, which removes the temporary archive.
struct AppendedEntry;
class ArchiveHold {
 public:
  explicit ArchiveHold(const std::string& target_file);

  // The temporary file held, and its name as the messages show it.
  FileReplacement& replacement() { return replacement_; }
  const std::string& temp_name() const { return temp_name_; }

 private:
  friend void ReplaceArchiveEntries(ArchiveHold& hold, const std::string& target_file,
                                    const std::vector<EntryReplacement>& replacements,
                                    const std::vector<AppendedEntry>& appended);
  FileReplacement replacement_;
  std::string temp_name_;  // as the messages show it
};

// Whether the file is an archive the update rebuilds (BIGF or C0FB, or a
// package).
bool IsUpdatableArchive(const std::string& name);

// Rebuilds the archive `target_file`, held by `hold` since before it was
// read, as the update does (through the temporary archive, made durable and
// moved over it in one step), each listed entry taking its new data under
// its stored name ("Importing NAME") and every other entry copied as it
// was. Stops as the update does; a target that is no BIGF or C0FB archive
// is refused (exit 2).
//
// The `appended` entries come after the old ones, in their order ("Adding
// NAME"), stored as given.
struct AppendedEntry {
  std::string name;
  std::vector<uint8_t> data;
  bool compressed = false;  // a stream made for "+" ("Compressing NAME" first)
};
void ReplaceArchiveEntries(ArchiveHold& hold, const std::string& target_file,
                           const std::vector<EntryReplacement>& replacements,
                           const std::vector<AppendedEntry>& appended = {});

// What a rebuild did to the entries, for the summary line before the
// elapsed time: "R replaced, A added, C compressed, K copied".
struct UpdateCounts {
  size_t replaced = 0;
  size_t added = 0;
  size_t compressed = 0;
  size_t copied = 0;
};
void ShowSummary(const UpdateCounts& counts);

// The elapsed time as the closing line shows it: fixed notation with three
// decimals, rounded half away from zero, padded on the left to 11 characters.
std::string FormatSeconds(double seconds);

// Test seam: where the free space for the target is asked (nullptr restores
// the file system's own answer).
using FreeSpaceProbe = int64_t (*)(const std::string& target_file);
void SetFreeSpaceProbe(FreeSpaceProbe probe);

}  // namespace quorvel
