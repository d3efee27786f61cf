/*
 * Encodes and parses the directories of both archive layouts and works out how an archive's data
 * were spaced. Parsing goes in two steps: the header yields an entry count and a directory end,
 * and the records are then walked between the header's end and that point. ParseDirectory runs
 * these steps over bytes in memory and TryLoadDirectory over an open file, so both apply the same
 * checks. A directory that does not fit comes back as nothing, which LoadDirectory turns into the
 * end of the run. StyleOf needs a directory loaded this way.
 */
#include "archive/formats.h"

#include <algorithm>
#include <cstring>

#include "support/byte_order.h"
#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/stop.h"

namespace quorvel {
namespace {

// The directory end may not lie before the header's end: BIGF's DirEnd is at
// least 16, C0FB's DirEndLess4 at least 2.
int64_t DirEndOf(Layout layout, std::span<const uint8_t> header) {
  // C0FB stores the end less 4, so a directory without records stores 2 and ends at 6, right
  // behind its header.
  return layout == Layout::kBigf ? int64_t{GetBig32(header.data() + 12)}
                                 : int64_t{GetBig16(header.data() + 2)} + 4;
}

uint32_t EntryCountOf(Layout layout, std::span<const uint8_t> header) {
  return layout == Layout::kBigf ? GetBig32(header.data() + 8) : GetBig16(header.data() + 4);
}

// Offset and Size of one record's fixed part.
void DecodeFixedPart(Layout layout, const uint8_t* record, DirectoryEntry& entry) {
  if (layout == Layout::kBigf) {
    entry.Offset = GetBig32(record);
    entry.Size = GetBig32(record + 4);
  } else {
    entry.Offset = GetBig24(record);
    entry.Size = GetBig24(record + 3);
  }
}

[[noreturn]] void StopDamaged() { StopWithError("Damaged Archive", kExitDamagedArchive); }

}  // namespace

Layout LayoutOfKind(FileKind kind) { return kind == fkC0FBArchive ? Layout::kC0fb : Layout::kBigf; }

size_t HeaderLength(Layout layout) {
  return layout == Layout::kBigf ? BigfHeader::kSize : C0fbHeader::kSize;
}

size_t RecordLength(Layout layout) { return layout == Layout::kBigf ? 8 : 6; }

// The extra byte is the name's terminating zero: a BIGF record with a 5-byte name takes 8 + 5 + 1
// = 14 bytes.
size_t EncodedRecordLength(Layout layout, size_t name_length) {
  return RecordLength(layout) + name_length + 1;
}

void BigfHeader::EncodeTo(uint8_t* out) const {
  std::memcpy(out, Magic, sizeof Magic);
  PutBig32(out + 4, ArchiveSize);
  PutBig32(out + 8, EntryCount);
  PutBig32(out + 12, DirEnd);
}

// The magic is copied as found, not compared, so decoding succeeds on any 16 bytes.
BigfHeader BigfHeader::DecodeFrom(const uint8_t* in) {
  BigfHeader header;
  std::memcpy(header.Magic, in, sizeof header.Magic);
  header.ArchiveSize = GetBig32(in + 4);
  header.EntryCount = GetBig32(in + 8);
  header.DirEnd = GetBig32(in + 12);
  return header;
}

void C0fbHeader::EncodeTo(uint8_t* out) const {
  out[0] = kMagic[0];
  out[1] = kMagic[1];
  PutBig16(out + 2, DirEndLess4);
  PutBig16(out + 4, EntryCount);
}

// The first two bytes are skipped without a look, since the struct has no field for the magic.
C0fbHeader C0fbHeader::DecodeFrom(const uint8_t* in) {
  C0fbHeader header;
  header.DirEndLess4 = static_cast<uint16_t>(GetBig16(in + 2));
  header.EntryCount = static_cast<uint16_t>(GetBig16(in + 4));
  return header;
}

// The caller provides room for EncodedRecordLength bytes at `out`; nothing here checks it. The
// returned length is the step to the next record.
size_t EncodeRecord(Layout layout, uint32_t offset, uint32_t size, std::string_view name,
                    uint8_t* out) {
  if (layout == Layout::kBigf) {
    PutBig32(out, offset);
    PutBig32(out + 4, size);
  } else {
    PutBig24(out, offset);
    PutBig24(out + 3, size);
  }
  uint8_t* name_start = out + RecordLength(layout);
  std::copy(name.begin(), name.end(), name_start);
  name_start[name.size()] = 0;
  return EncodedRecordLength(layout, name.size());
}

std::optional<DirectoryBounds> ParseHeaderFields(Layout layout, std::span<const uint8_t> header,
                                                 int64_t file_size) {
  const auto header_length = static_cast<int64_t>(HeaderLength(layout));
  // This must come before the fields are taken, because EntryCountOf and DirEndOf read at fixed
  // positions without a length check.
  if (static_cast<int64_t>(header.size()) < header_length) return std::nullopt;
  const DirectoryBounds bounds{EntryCountOf(layout, header), DirEndOf(layout, header)};
  // An end equal to the header length passes: that is an archive without records.
  if (bounds.dir_end < header_length || bounds.dir_end > file_size) return std::nullopt;
  return bounds;
}

std::optional<std::vector<DirectoryEntry>> ParseEntries(Layout layout, uint32_t entry_count,
                                                        std::span<const uint8_t> directory) {
  const size_t fixed = RecordLength(layout);
  // Every record needs its fixed part and a zero byte, the last one's zero
  // byte being the padding at the worst; refusing a count that cannot fit
  // keeps a forged count from sizing memory.
  if (entry_count > (directory.size() + 1) / (fixed + 1)) return std::nullopt;
  std::vector<DirectoryEntry> entries;
  entries.reserve(entry_count);
  size_t position = 0;
  for (uint32_t i = 0; i < entry_count; ++i) {
    // The position is clipped to the directory's size after each record, so this unsigned
    // subtraction cannot wrap.
    if (directory.size() - position < fixed) return std::nullopt;
    DirectoryEntry& entry = entries.emplace_back();
    DecodeFixedPart(layout, directory.data() + position, entry);
    const auto name_start = directory.begin() + static_cast<std::ptrdiff_t>(position + fixed);
    // No zero byte before the directory's end: the padding's first zero ends
    // the name.
    const auto name_end = std::find(name_start, directory.end(), uint8_t{0});
    entry.Name.assign(name_start, name_end);
    position = static_cast<size_t>(name_end - directory.begin());
    // Past the zero byte; at the end, the terminator was the padding.
    position = std::min(position + 1, directory.size());
  }
  return entries;
}

std::optional<Directory> ParseDirectory(Layout layout, std::span<const uint8_t> head,
                                        int64_t file_size) {
  const std::optional<DirectoryBounds> bounds = ParseHeaderFields(layout, head, file_size);
  // ParseHeaderFields compared the end with the file's size; `head` may hold fewer bytes than the
  // file, so it needs its own check before the subspan.
  if (!bounds || bounds->dir_end > static_cast<int64_t>(head.size())) return std::nullopt;
  const size_t header_length = HeaderLength(layout);
  const auto dir_end = static_cast<size_t>(bounds->dir_end);
  auto entries = ParseEntries(layout, bounds->entry_count,
                              head.subspan(header_length, dir_end - header_length));
  if (!entries) return std::nullopt;
  Directory directory;
  directory.layout = layout;
  std::copy_n(head.begin(), header_length, directory.header);
  directory.dir_end = bounds->dir_end;
  directory.entries = std::move(*entries);
  return directory;
}

std::optional<Directory> TryLoadDirectory(const CheckedFile& archive, Layout layout) {
  const int64_t file_size = archive.Size(site::kDirSize);
  Directory directory;
  directory.layout = layout;
  const size_t header_length = HeaderLength(layout);
  if (layout == Layout::kBigf) {
    // EntryCount and DirEnd first, as every reader of the layout does; once
    // they are read the file holds the whole header, so the magic and
    // ArchiveSize can follow.
    archive.ReadAt(8, directory.header + 8, 8, site::kDirReadHeader);
    archive.ReadAt(0, directory.header, 8, site::kDirReadMagic);
  } else {
    // The header alone: an archive without entries is its 6 header bytes.
    archive.ReadAt(0, directory.header, header_length, site::kDirReadHeader);
  }
  const std::optional<DirectoryBounds> bounds =
      ParseHeaderFields(layout, {directory.header, header_length}, file_size);
  if (!bounds) return std::nullopt;
  directory.dir_end = bounds->dir_end;

  // The checked bounds keep this length from going negative and hold it to the file's size,
  // whatever the header claims.
  std::vector<uint8_t> bytes(static_cast<size_t>(bounds->dir_end) - header_length);
  archive.ReadAt(static_cast<int64_t>(header_length), bytes.data(), bytes.size(),
                 site::kDirReadEntries);
  auto entries = ParseEntries(layout, bounds->entry_count, bytes);
  if (!entries) return std::nullopt;
  directory.entries = std::move(*entries);
  return directory;
}

Directory LoadDirectory(const CheckedFile& archive, Layout layout) {
  std::optional<Directory> directory = TryLoadDirectory(archive, layout);
  if (!directory) StopDamaged();
  return std::move(*directory);
}

int64_t RecordsEnd(const Directory& directory) {
  auto end = static_cast<int64_t>(HeaderLength(directory.layout));
  for (const DirectoryEntry& entry : directory.entries) {
    end += static_cast<int64_t>(EncodedRecordLength(directory.layout, entry.Name.size()));
  }
  // The sum counts a zero byte for each name, so it runs one past the directory when the last name
  // has none; the minimum takes that byte off.
  return std::min(end, directory.dir_end);
}

// Starts from the greatest alignment and halves it until it divides each offset in turn. With 100
// bytes at 128 and another entry at 256, the first ends at 228, which leaves a gap, and 4096 comes
// down to 128, so the result is 128.
uint32_t AlignmentOf(const std::vector<DirectoryEntry>& entries) {
  std::vector<const DirectoryEntry*> filled;
  for (const DirectoryEntry& entry : entries) {
    if (entry.Size > 0) filled.push_back(&entry);
  }
  // Pointers are sorted rather than entries, so the caller's directory order stays as it was.
  std::sort(filled.begin(), filled.end(),
            [](const DirectoryEntry* a, const DirectoryEntry* b) { return a->Offset < b->Offset; });
  bool gap = false;
  int64_t furthest_end = 0;
  uint32_t alignment = kGreatestAlignment;
  for (size_t i = 0; i < filled.size(); ++i) {
    const DirectoryEntry& entry = *filled[i];
    // The first entry is left out, so space between the directory and the data does not count as a
    // gap.
    if (i > 0 && entry.Offset > furthest_end) gap = true;
    // The maximum matters when an entry lies inside an earlier, longer one: its own end would be
    // too low and the next entry would seem to follow a gap.
    furthest_end = std::max(furthest_end, entry.Offset + entry.Size);
    while (alignment >= kLeastAlignment && entry.Offset % alignment != 0) alignment /= 2;
  }
  // The halving stops at 2 when not even 4 divides an offset; that case and the one without a gap
  // both give 1.
  return gap && alignment >= kLeastAlignment ? alignment : 1;
}

// A size whose four bytes read the same both ways, such as 0x00010100, does not count as
// little-endian.
bool HasLittleEndianSize(const Directory& directory, int64_t archive_size) {
  if (directory.layout != Layout::kBigf) return false;
  return GetLittle32(directory.header + 4) == archive_size &&
         GetBig32(directory.header + 4) != archive_size;
}

LayoutStyle StyleOf(const Directory& directory, int64_t archive_size) {
  LayoutStyle style;
  style.alignment = AlignmentOf(directory.entries);
  style.little_endian_size = HasLittleEndianSize(directory, archive_size);
  if (style.little_endian_size) {
    // Starting at the archive's end covers a directory whose entries are all empty: the lead then
    // takes in everything behind the records.
    int64_t data_start = archive_size;
    for (const DirectoryEntry& entry : directory.entries) {
      if (entry.Size > 0) data_start = std::min(data_start, entry.Offset);
    }
    style.lead_from = RecordsEnd(directory);
    // An entry's data may start before the records end; the lead is then empty rather than
    // negative.
    style.lead_length = std::max<int64_t>(0, data_start - style.lead_from);
  }
  return style;
}

// Adding the mask passes the next multiple unless the position is already on one, and clearing the
// low bits drops back to it: 130 with 128 gives 257, then 256, while 256 stays 256. This works for
// powers of two only.
int64_t AlignUp(int64_t position, uint32_t alignment) {
  const auto mask = static_cast<int64_t>(alignment) - 1;
  return (position + mask) & ~mask;
}

}  // namespace quorvel
