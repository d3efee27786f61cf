/*
 * Prints the contents of the named files as aligned text: archives, DBPF packages and bare shape
 * files each get a heading line and one line per entry. ListOne first tries to load a file as an
 * archive and tries it as a shape file only when that load says it is no archive. Whatever needs
 * entry data is gathered while the reader is open; the reader is then closed and the lines are
 * written. Functions such as EntryLines and PackageLines only build strings, and console output
 * happens in ListOne and ListShapeFile.
 */
#include "modes/list.h"

#include <algorithm>

#include "archive/entry_names.h"
#include "archive/loading.h"
#include "codec/decoder.h"
#include "modes/shape_output.h"
#include "support/console.h"
#include "support/error_site.h"

namespace quorvel {
namespace {

// The longest stream header.
constexpr int64_t kLongestStreamHeader = 10;

// The dash marks an entry for which no stream header was recognised or whose data were not read.
std::string UnpackedText(const ListedEntry& entry) {
  return entry.unpacked ? std::to_string(*entry.unpacked) : "-";
}

// Text wider than the column comes back whole. The comparison also keeps the unsigned subtraction
// from wrapping to a huge count.
std::string PadLeft(const std::string& text, size_t width) {
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

// A damaged file gets no count, since its entries may not have been read completely.
std::string ShapesWord(const shapes::StoredShape& shape) {
  return shape.sound() ? "shapes " + std::to_string(shape.read.file.entries.size()) : "shapes damaged";
}

// Starts from what the directory says and adds the unpacked length and the shape count only where
// the data bear them out. A damaged shape inside an archive is just noted in its line, so the
// other entries are still listed.
ListedEntry Describe(const ArchiveReader& reader, const DirectoryEntry& entry) {
  ListedEntry listed{entry.Offset, entry.Size, std::nullopt, entry.Name, {}};
  // Data outside the archive are shown as the directory has them; VERIFY
  // tells what is wrong with them.
  if (reader.Holds(entry)) {
    // Asks for no more than the longest header, as the unpacked length stands there and the body
    // is not needed for it.
    const std::vector<uint8_t> head =
        reader.ReadEntry(entry, kLongestStreamHeader, site::kInspectReadEntry);
    if (const std::optional<StreamHeader> header = ReadStreamHeader(head)) {
      listed.unpacked = header->unpacked_length;
    }
    // Declared before the shape that is read through it, so the buffer outlives the result.
    std::vector<uint8_t> stored;
    if (const std::optional<shapes::StoredShape> shape =
            ShapeOfEntry(reader, entry, stored, shapes::ReadDepth::kHeaders)) {
      listed.shapes = ShapesWord(*shape);
    }
  }
  return listed;
}

// Drops the first two characters of CodeText's result, which must therefore have at least two, or
// substr throws.
std::string HexCode(uint8_t code) { return CodeText(code).substr(2); }

// The columns of a shape entry's line after its index and name: kind,
// width x height, and the rest (mipmaps, "z", attachments).
struct ShapeColumns {
  std::string kind;
  std::string size;
  std::string rest;
};

// Without a header the size stays empty and the mipmaps are left out. A compressed 64 x 32 record
// with 3 mipmaps gives the size "64x32" and the rest "mipmaps 3  z".
ShapeColumns ColumnsOf(const shapes::Entry& entry) {
  const shapes::Record& first = entry.first();
  ShapeColumns columns{KindWord(first.code), {}, {}};
  if (first.header) {
    columns.size = std::to_string(first.header->width) + "x" + std::to_string(first.header->height);
    columns.rest = "mipmaps " + std::to_string(first.header->mipmaps);
  }
  if (first.compressed()) columns.rest += "  z";
  if (entry.chain.size() > 1) {
    columns.rest += "  attachments";
    // Starts at 1 because the head of the chain is the entry's own record, not an attachment.
    for (size_t i = 1; i < entry.chain.size(); ++i) {
      columns.rest += ' ';
      columns.rest += HexCode(entry.chain[i].code);
    }
  }
  return columns;
}

std::string PadRight(const std::string& text, size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// A file that is no archive may be a shape file; false when it is not.
bool ListShapeFile(const std::string& name) {
  const std::vector<uint8_t> stored = ReadNamedShapeSource(name);
  const std::optional<shapes::StoredShape> shape = shapes::ReadStoredShape(stored, shapes::ReadDepth::kHeaders);
  if (!shape) return false;
  // Checked before the first line is written, so a damaged file does not get a partial listing.
  if (!shape->sound()) StopDamagedShapeFile(name);
  for (const std::string& line : ShapeFileLines(name, *shape)) console::WriteLine(line);
  return true;
}

void ListOne(const std::string& name) {
  ArchiveReader reader;
  const LoadResult loaded = reader.OpenAndLoad(name);
  if (loaded == LoadResult::kNotAnArchive) {
    // The reader lets go of the file before it is read again by name as a shape file.
    reader.Close(site::kInspectClose);
    if (ListShapeFile(name)) return;
  }
  // Also reached with kNotAnArchive when the file is no shape file either, so the result of the
  // archive load decides what is reported.
  StopUnlessLoaded(loaded);
  if (reader.is_package()) {
    // Has to come before Close, because counting the shapes reads entry data.
    const std::vector<std::string> shapes = PackageShapeCounts(reader);
    reader.Close(site::kInspectClose);
    for (const std::string& line : PackageLines(name, reader.package(), shapes)) console::WriteLine(line);
    return;
  }
  // A reference into the reader, used again after Close along with size() and compressed(); Close
  // must leave these intact.
  const Directory& directory = reader.directory();
  const std::vector<ListedEntry> entries = DescribeEntries(reader);
  reader.Close(site::kInspectClose);

  console::WriteLine(ArchiveLine(name, MagicText(directory), reader.compressed(), entries.size(),
                                 StyleOf(directory, reader.size())));
  for (const std::string& line : EntryLines(entries)) console::WriteLine(line);
}

}  // namespace

std::vector<ListedEntry> DescribeEntries(const ArchiveReader& reader) {
  std::vector<ListedEntry> entries;
  entries.reserve(reader.directory().entries.size());
  for (const DirectoryEntry& entry : reader.directory().entries) entries.push_back(Describe(reader, entry));
  return entries;
}

std::string MagicText(const Directory& directory) {
  if (directory.layout == Layout::kC0fb) return "C0FB";
  // The length of 4 is given explicitly because the header bytes need not end in a zero.
  return ShowName(std::string_view(reinterpret_cast<const char*>(directory.header), 4));
}

// Alignment is mentioned only above 1: three entries with alignment 64 end the line with ",
// entries 3, aligned 64".
std::string ArchiveLine(std::string_view archive_name, std::string_view magic, bool compressed,
                        size_t entry_count, const LayoutStyle& style) {
  std::string line = ShowName(archive_name) + ": ";
  if (compressed) line += "compressed ";
  line += magic;
  line += ", entries " + std::to_string(entry_count);
  if (style.alignment > 1) line += ", aligned " + std::to_string(style.alignment);
  if (style.little_endian_size) line += ", little-endian size";
  return line;
}

// Goes through the entries twice, since the widths must be known before the first line is built.
// Offsets 96 and 1024 give a width of 4, so 96 gets two blanks in front. The name is not padded,
// so the shape text follows it directly.
std::vector<std::string> EntryLines(const std::vector<ListedEntry>& entries) {
  size_t offset_width = 1, size_width = 1, unpacked_width = 1;
  for (const ListedEntry& entry : entries) {
    offset_width = std::max(offset_width, std::to_string(entry.offset).size());
    size_width = std::max(size_width, std::to_string(entry.size).size());
    unpacked_width = std::max(unpacked_width, UnpackedText(entry).size());
  }
  std::vector<std::string> lines;
  lines.reserve(entries.size());
  for (const ListedEntry& entry : entries) {
    lines.push_back("  " + PadLeft(std::to_string(entry.offset), offset_width) + "  " +
                    PadLeft(std::to_string(entry.size), size_width) + "  " +
                    PadLeft(UnpackedText(entry), unpacked_width) + "  " + ShowName(entry.name) +
                    (entry.shapes.empty() ? "" : "  " + entry.shapes));
  }
  return lines;
}

std::vector<std::string> ShapeFileLines(std::string_view file_name, const shapes::StoredShape& shape) {
  const shapes::ShapeFile& file = shape.read.file;
  const std::string id(file.directory_id.begin(), file.directory_id.end());
  std::vector<std::string> lines = {ShowName(file_name) + ": " + (shape.compressed ? "compressed " : "") +
                                    "SHPI " + ShowName(id) + ", entries " +
                                    std::to_string(file.entries.size())};
  // The width comes from the last index, not the count: 10 entries end at 9 and need one digit, 11
  // need two. The test for an empty file keeps size() - 1 from wrapping.
  const size_t index_width = std::to_string(file.entries.empty() ? 0 : file.entries.size() - 1).size();
  size_t name_width = 1, kind_width = 1, size_width = 1;
  std::vector<ShapeColumns> columns;
  for (const shapes::Entry& entry : file.entries) {
    columns.push_back(ColumnsOf(entry));
    // Measures the name as shown, which is what gets padded below.
    name_width = std::max(name_width, ShowName(entry.NameText()).size());
    kind_width = std::max(kind_width, columns.back().kind.size());
    size_width = std::max(size_width, columns.back().size.size());
  }
  for (size_t i = 0; i < file.entries.size(); ++i) {
    // An empty last column would leave padding at the end of the line, which the loop below
    // removes.
    std::string line = "  " + PadLeft(std::to_string(i), index_width) + "  " +
                       PadRight(ShowName(file.entries[i].NameText()), name_width) + "  " +
                       PadRight(columns[i].kind, kind_width) + "  " + PadLeft(columns[i].size, size_width) +
                       "  " + columns[i].rest;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Keeps one string per directory entry, empty for one that is no shape file, because PackageLines
// pairs them with the package's entries by index.
std::vector<std::string> PackageShapeCounts(const ArchiveReader& reader) {
  std::vector<std::string> counts;
  std::vector<uint8_t> stored;
  for (const DirectoryEntry& entry : reader.directory().entries) {
    const std::optional<shapes::StoredShape> shape = ShapeOfEntry(reader, entry, stored);
    counts.push_back(shape ? ShapesWord(*shape) : "");
  }
  return counts;
}

std::vector<std::string> PackageLines(std::string_view file_name, const PackageContents& contents,
                                      const std::vector<std::string>& shapes) {
  const dbpf::Package& package = contents.package;
  std::vector<std::string> lines = {
      ShowName(file_name) + ": DBPF " + std::to_string(package.major) + "." + std::to_string(package.minor) +
      ", index " + std::to_string(package.index_major) + "." + std::to_string(package.index_minor) +
      ", entries " + std::to_string(package.entries.size())};
  struct Columns {
    std::string offset, stored, decoded, compression, name, type;
  };
  std::vector<Columns> rows;
  rows.reserve(package.entries.size());
  // Each field is a run of blanks whose length is the width of that column.
  Columns width;
  const auto widen = [](std::string& widest, const std::string& text) {
    if (text.size() > widest.size()) widest.resize(text.size(), ' ');
  };
  for (size_t i = 0; i < package.entries.size(); ++i) {
    const dbpf::Entry& entry = package.entries[i];
    const char* type = dbpf::TypeName(entry.key.type);
    // The directory flag goes before the type name, and a type without a name leaves the column
    // empty.
    rows.push_back({std::to_string(entry.offset), std::to_string(entry.stored_size),
                    std::to_string(entry.decoded_size), dbpf::CompressionWord(entry.compression),
                    ShowName(contents.names[i]),
                    entry.is_dir ? "directory of compressed entries" : type != nullptr ? type : ""});
    // The bounds check allows a shorter list of shapes. The two blanks are added only when a type
    // stands before the shape text.
    if (i < shapes.size() && !shapes[i].empty()) {
      rows.back().type += rows.back().type.empty() ? shapes[i] : "  " + shapes[i];
    }
    // The type is last in the line and gets no width, as nothing has to line up after it.
    const Columns& row = rows.back();
    widen(width.offset, row.offset);
    widen(width.stored, row.stored);
    widen(width.decoded, row.decoded);
    widen(width.compression, row.compression);
    widen(width.name, row.name);
  }
  for (const Columns& row : rows) {
    std::string line = "  " + PadLeft(row.offset, width.offset.size()) + "  " +
                       PadLeft(row.stored, width.stored.size()) + "  " +
                       PadLeft(row.decoded, width.decoded.size()) + "  " +
                       PadRight(row.compression, width.compression.size()) + "  " +
                       PadRight(row.name, width.name.size()) + "  " + row.type;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

void ListArchives(const std::vector<std::string>& archive_names) {
  for (const std::string& name : archive_names) ListOne(name);
}

}  // namespace quorvel
