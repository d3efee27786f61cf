// The two archive layouts, record by record, and the one directory loader
// that both readers use.
//
// BIGF: a 16-byte header ("BIGF", ArchiveSize, EntryCount, DirEnd; 32-bit
// big-endian) and records of Offset and Size (32-bit) and a zero-ended name.
// C0FB: a 6-byte header (C0 FB, DirEndLess4, EntryCount; 16-bit) and records
// of Offset and Size (24-bit) and a zero-ended name. In both, the data follow
// the directory; every number is big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/file_kind.h"

namespace quorvel {

class CheckedFile;

enum class Layout : uint8_t { kBigf, kC0fb };

// The layout a target kind names: fkC0FBArchive gives C0FB, any other BIGF.
Layout LayoutOfKind(FileKind kind);
// Header length: 16 or 6. Record length without name and terminator: 8 or 6.
size_t HeaderLength(Layout layout);
size_t RecordLength(Layout layout);

struct BigfHeader {
  static constexpr size_t kSize = 16;
  uint8_t Magic[4] = {'B', 'I', 'G', 'F'};
  uint32_t ArchiveSize = 0;
  uint32_t EntryCount = 0;
  uint32_t DirEnd = 0;

  void EncodeTo(uint8_t* out) const;
  static BigfHeader DecodeFrom(const uint8_t* in);
};

struct C0fbHeader {
  static constexpr size_t kSize = 6;
  static constexpr uint8_t kMagic[2] = {0xC0, 0xFB};
  uint16_t DirEndLess4 = 0;
  uint16_t EntryCount = 0;

  void EncodeTo(uint8_t* out) const;
  static C0fbHeader DecodeFrom(const uint8_t* in);
};

// One directory entry as both readers see it.
struct DirectoryEntry {
  int64_t Offset = 0;
  int64_t Size = 0;
  std::string Name;
};

// A loaded directory.
struct Directory {
  Layout layout = Layout::kBigf;
  // The old header's bytes as read (16 or 6 of them are meaningful).
  uint8_t header[16] = {};
  int64_t dir_end = 0;  // offset of the first byte after the directory
  std::vector<DirectoryEntry> entries;
};

// The two header fields a reader uses: how many records to walk and where
// the directory ends.
struct DirectoryBounds {
  uint32_t entry_count = 0;
  int64_t dir_end = 0;
};

// Takes EntryCount and the directory end from a header's bytes (16 for BIGF,
// 6 for C0FB). Nothing when the directory would end before the header's end
// or beyond `file_size`.
std::optional<DirectoryBounds> ParseHeaderFields(Layout layout, std::span<const uint8_t> header,
                                                 int64_t file_size);

// Walks `entry_count` records over the directory bytes (header end to
// directory end). A last name without its zero byte ends at the directory's
// end, as the zero padding after a loaded directory would end it. Nothing
// when a record's fixed part does not lie inside the directory.
std::optional<std::vector<DirectoryEntry>> ParseEntries(Layout layout, uint32_t entry_count,
                                                        std::span<const uint8_t> directory);

// The whole parse over an archive's first bytes (at least up to its
// directory end; the whole file will do) of a file of `file_size` bytes.
// Nothing when the header or directory does not fit.
std::optional<Directory> ParseDirectory(Layout layout, std::span<const uint8_t> head,
                                        int64_t file_size);

// Loads the directory of an archive opened for reading, as LoadDirectory
// below does, but a header or directory that does not fit the file gives
// nothing instead of ending the run; a failed read still ends it.
std::optional<Directory> TryLoadDirectory(const CheckedFile& archive, Layout layout);

// Loads the directory of an archive opened for reading. A header or
// directory that does not fit the file ends the run with
// "QUORVEL ERROR: Damaged Archive" (exit 4); a failed read with the runtime
// error line.
Directory LoadDirectory(const CheckedFile& archive, Layout layout);

// How an archive's data were laid out beyond what its records say, so that
// a rebuild lays the new archive out the same way.
struct LayoutStyle {
  // 1 for a packed archive; otherwise the power of two A (4 to 4096) that
  // divides every entry's offset, with zero bytes before each entry.
  uint32_t alignment = 1;
  // BIGF archives of the other game family: ArchiveSize stored
  // little-endian, some bytes of their own between the records and the first
  // entry, and DirEnd the first entry's offset less one.
  bool little_endian_size = false;
  // With little_endian_size, where those bytes lie in the archive.
  int64_t lead_from = 0;
  int64_t lead_length = 0;
};

constexpr uint32_t kLeastAlignment = 4;
constexpr uint32_t kGreatestAlignment = 4096;

// The end of the records as the walk found them: the header and each
// record, clipped to the directory end (a last name may end at it without
// its zero byte).
int64_t RecordsEnd(const Directory& directory);

// The alignment the entries show: the largest power of two A from 4 to 4096
// dividing every offset, when in offset order some entry starts after the
// furthest end of those before it; 1 otherwise (packed, or no such A).
// Entries of size 0 hold no data and are left out, so an empty entry at any
// offset neither makes nor breaks an alignment; entries that share an offset
// or overlap make no gap between them.
uint32_t AlignmentOf(const std::vector<DirectoryEntry>& entries);

// True for a BIGF archive whose ArchiveSize reads as `archive_size` taken
// little-endian and as something else taken big-endian.
bool HasLittleEndianSize(const Directory& directory, int64_t archive_size);

// Both of the above, and the bytes between the records and the first entry's
// data (the lowest offset of an entry with data, or the archive's end when
// there is none) in an archive of the other family.
LayoutStyle StyleOf(const Directory& directory, int64_t archive_size);

// `position` rounded up to a multiple of `alignment` (a power of two).
int64_t AlignUp(int64_t position, uint32_t alignment);

// The length of a directory record whose name has `name_length` bytes.
size_t EncodedRecordLength(Layout layout, size_t name_length);

// Encodes one directory record of the layout (the 24-bit fields of C0FB take
// the low 24 bits) and returns its length, EncodedRecordLength bytes.
size_t EncodeRecord(Layout layout, uint32_t offset, uint32_t size, std::string_view name,
                    uint8_t* out);

}  // namespace quorvel
