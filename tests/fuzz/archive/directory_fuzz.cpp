// Fuzzes the directory parser with untrusted archive bytes. The first input
// byte picks the layout; the rest is the archive's start, read as a whole
// file. A directory the parser accepts must hold only what the bytes hold,
// and encoding its records again must give back the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "archive/formats.h"

namespace {

using quorvel::Directory;
using quorvel::DirectoryEntry;
using quorvel::Layout;

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckAccepted(Layout layout, const Directory& directory, size_t archive_size) {
  Require(directory.dir_end >= static_cast<int64_t>(quorvel::HeaderLength(layout)));
  Require(directory.dir_end <= static_cast<int64_t>(archive_size));

  std::vector<uint8_t> records;
  for (const DirectoryEntry& entry : directory.entries) {
    Require(entry.Name.find('\0') == std::string::npos);
    Require(entry.Offset >= 0 && entry.Size >= 0);
    const size_t at = records.size();
    records.resize(at + quorvel::EncodedRecordLength(layout, entry.Name.size()));
    quorvel::EncodeRecord(layout, static_cast<uint32_t>(entry.Offset),
                          static_cast<uint32_t>(entry.Size), entry.Name, records.data() + at);
  }
  Require(records.size() <= static_cast<size_t>(directory.dir_end) + 1);
  const auto again = quorvel::ParseEntries(
      layout, static_cast<uint32_t>(directory.entries.size()), records);
  Require(again.has_value() && again->size() == directory.entries.size());
  for (size_t i = 0; i < again->size(); ++i) {
    Require((*again)[i].Name == directory.entries[i].Name);
    Require((*again)[i].Offset == directory.entries[i].Offset);
    Require((*again)[i].Size == directory.entries[i].Size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Layout layout = (data[0] & 1) != 0 ? Layout::kC0fb : Layout::kBigf;
  // A copy of exactly the archive's bytes, so any read past them is caught.
  const std::vector<uint8_t> archive(data + 1, data + size);
  const auto directory =
      quorvel::ParseDirectory(layout, archive, static_cast<int64_t>(archive.size()));
  if (directory) CheckAccepted(layout, *directory, archive.size());
  return 0;
}
