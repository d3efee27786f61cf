// Checks archive bytes against every rule an archive this program writes
// must obey, read straight from the bytes and independent of the program's
// own reader:
//  - the kind by the first two bytes ("BI" or C0 FB) and a whole header;
//  - the directory right after the header, records back to back up to the
//    directory end, each name ended by a zero byte inside the directory, as
//    many records as EntryCount says;
//  - the data packed: the first entry's data at the directory end, each
//    further entry's right after the one before, the last ending at the
//    file's end; or laid out in the given style (each entry at the next
//    multiple of the alignment with zero bytes before it; the other family's
//    lead after the records and DirEnd the first entry's offset less one);
//  - BIGF: ArchiveSize equal to the file's length (little-endian in the
//    other family's style), which stays below 2 GiB.
//
// Self-contained (the standard library only), so the end-to-end runner can
// link it as well as the unit tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/helpers/archive_builder.h"

namespace quorvel::test {

struct StoredEntry {
  std::string name;
  std::string data;
  bool operator==(const StoredEntry&) const = default;
};

struct ArchiveCheck {
  std::string problem;  // empty when every rule holds
  bool bigf = true;     // the layout the first two bytes name
  std::string magic;    // BIGF: the header's first four bytes
  std::vector<StoredEntry> entries;

  bool ok() const { return problem.empty(); }
};

ArchiveCheck CheckArchive(std::string_view bytes, const ArchiveStyle& style = {});

}  // namespace quorvel::test
