#include "modes/list.h"

#include <algorithm>

#include "archive/entry_names.h"
#include "archive/loading.h"
#include "codec/decoder.h"
#include "support/console.h"
#include "support/error_site.h"

namespace quorvel {
namespace {

// The longest stream header.
constexpr int64_t kLongestStreamHeader = 10;

std::string UnpackedText(const ListedEntry& entry) {
  return entry.unpacked ? std::to_string(*entry.unpacked) : "-";
}

std::string PadLeft(const std::string& text, size_t width) {
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

ListedEntry Describe(const ArchiveReader& reader, const DirectoryEntry& entry) {
  ListedEntry listed{entry.Offset, entry.Size, std::nullopt, entry.Name};
  // Data outside the archive are shown as the directory has them; VERIFY
  // tells what is wrong with them.
  if (reader.Holds(entry)) {
    const std::vector<uint8_t> head =
        reader.ReadEntry(entry, kLongestStreamHeader, site::kInspectReadEntry);
    if (const std::optional<StreamHeader> header = ReadStreamHeader(head)) {
      listed.unpacked = header->unpacked_length;
    }
  }
  return listed;
}

void ListOne(const std::string& name) {
  ArchiveReader reader;
  StopUnlessLoaded(reader.OpenAndLoad(name));
  const Directory& directory = reader.directory();
  std::vector<ListedEntry> entries;
  entries.reserve(directory.entries.size());
  for (const DirectoryEntry& entry : directory.entries) entries.push_back(Describe(reader, entry));
  reader.Close(site::kInspectClose);

  console::WriteLine(ArchiveLine(name, directory.layout, reader.compressed(), entries.size()));
  for (const std::string& line : EntryLines(entries)) console::WriteLine(line);
}

}  // namespace

std::string ArchiveLine(std::string_view archive_name, Layout layout, bool compressed,
                        size_t entry_count) {
  std::string line = ShowName(archive_name) + ": ";
  if (compressed) line += "compressed ";
  line += layout == Layout::kBigf ? "BIGF" : "C0FB";
  line += ", entries " + std::to_string(entry_count);
  return line;
}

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
                    PadLeft(UnpackedText(entry), unpacked_width) + "  " + ShowName(entry.name));
  }
  return lines;
}

void ListArchives(const std::vector<std::string>& archive_names) {
  for (const std::string& name : archive_names) ListOne(name);
}

}  // namespace quorvel
