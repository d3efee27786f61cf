// LIST: what each named archive holds, one line per entry.
//
// For each archive, first a line with its name, layout and entry count:
//   NAME: BIGF, entries 3
//   NAME: compressed C0FB, entries 3     (an archive stored as one stream)
// then one line per entry, in directory order, each beginning with two
// blanks: offset, stored size, unpacked size ("-" when the data do not begin
// with a stream header) and the name as stored. The numbers are plain
// decimals, right-aligned in columns as wide as the archive's widest value,
// the columns two blanks apart; names and archive names show non-printable
// bytes as \xHH (ShowName). A shape entry's line ends with its count of
// shapes. Nothing else is written, and the lines are the
// same on a terminal and on a pipe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/formats.h"
#include "shapes/stored_shape.h"

namespace quorvel {

struct ListedEntry {
  int64_t offset = 0;
  int64_t size = 0;
  std::optional<uint64_t> unpacked;  // the stream header's length, when there is one
  std::string name;                  // as stored
  std::string shapes;                // for a shape entry: "shapes N" (or "shapes damaged")
};

class ArchiveReader;
// The listed form of every entry of a loaded archive, in directory order.
std::vector<ListedEntry> DescribeEntries(const ArchiveReader& reader);

// The archive's magic as stored: the four bytes a BIGF-layout archive
// begins with ("BIGF", "BIG4", "BIGH"; shown as names are), "C0FB" for the
// other layout.
std::string MagicText(const Directory& directory);
// The header line: name, magic, entry count, and after them "aligned A" for
// an aligned archive and "little-endian size" for one of the other family.
std::string ArchiveLine(std::string_view archive_name, std::string_view magic, bool compressed,
                        size_t entry_count, const LayoutStyle& style = {});
std::vector<std::string> EntryLines(const std::vector<ListedEntry>& entries);

// A shape file (plain or one stream) in the same manner: a line with its
// name, "SHPI" ("compressed SHPI" for a stream), the directory id and the
// entry count, then per directory entry its index, name, kind
// (KindWord), width x height, mipmap count, "z" when the record is
// compressed and the codes of its attachments.
std::vector<std::string> ShapeFileLines(std::string_view file_name, const shapes::StoredShape& shape);

// A package: a line with its name, version, index version and entry count,
//   NAME: DBPF 1.0, index 7.0, entries 3
// then per entry, in index order: offset, stored size, decoded size, the
// compression ("-", "qfs", "refpack" or "zlib"), the name (its key and
// extension) and the type's name where the table of known types has one;
// the DIR's line ends with "directory of compressed entries", a shape entry's
// with its count of shapes (`shapes`, per entry, as for an archive). Numbers
// are right-aligned and the words left-aligned in columns as wide as the
// widest.
struct PackageContents;
std::vector<std::string> PackageLines(std::string_view file_name, const PackageContents& contents,
                                      const std::vector<std::string>& shapes);

// Per entry of a loaded package: "shapes N" (or "shapes damaged") for one
// whose resource is a shape file, else empty.
std::vector<std::string> PackageShapeCounts(const ArchiveReader& reader);

// Lists each archive in turn; a shape file named in its place is listed as
// one. A file that is no archive stops the run with
// "QUORVEL ERROR: Not A Supported EA Target File" (exit 2), a damaged one
// with "QUORVEL ERROR: Damaged Archive" (exit 4); the archives before it
// stay listed. A missing file is the runtime error of its open.
void ListArchives(const std::vector<std::string>& archive_names);

}  // namespace quorvel
