/*
 * Turns entries into BIGF or C0FB archive bytes held in a string. Offsets are worked out before
 * anything is written, which works because the directory's length depends on the names and the
 * fixed record width, not on the offsets. Header and records come first, then the data in the same
 * entry order, so that the offsets hold. A separate routine wraps bytes in a compressed stream
 * made of literals.
 */
#include "tests/helpers/archive_builder.h"

#include <algorithm>

namespace quorvel::test {
namespace {

// Higher bytes that do not fit are dropped without notice: 0x12345 in two bytes gives 23 45.
std::string BigEndian(uint32_t value, int bytes) {
  std::string out;
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
  return out;
}

constexpr uint32_t kBigfHeader = 16;
constexpr uint32_t kC0fbHeader = 6;

// The header is not counted. The 1 is the zero byte after the name, so a one-letter name with 8
// fixed bytes takes 10.
uint32_t DirectoryLength(const std::vector<RawRecord>& records, uint32_t fixed) {
  uint32_t length = 0;
  for (const RawRecord& record : records) {
    length += fixed + static_cast<uint32_t>(record.name.size()) + 1;
  }
  return length;
}

// Offsets that pack the data right after the directory.
std::vector<RawRecord> PackedRecords(const std::vector<ArchiveEntry>& entries, uint32_t fixed,
                                     uint32_t header) {
  std::vector<RawRecord> records;
  for (const ArchiveEntry& entry : entries) {
    records.push_back({0, static_cast<uint32_t>(entry.data.size()), entry.name});
  }
  // Two BIGF entries with one-letter names and 3 bytes of data start at 16 + 20 = 36 and at 39.
  uint32_t position = header + DirectoryLength(records, fixed);
  for (RawRecord& record : records) {
    record.offset = position;
    position += record.size;
  }
  return records;
}

std::string Data(const std::vector<ArchiveEntry>& entries) {
  std::string data;
  for (const ArchiveEntry& entry : entries) data += entry.data;
  return data;
}

std::string BigfWith(std::string_view magic, const std::vector<RawRecord>& records,
                     uint32_t archive_size) {
  std::string out(magic);
  out += Big32(archive_size) + Big32(static_cast<uint32_t>(records.size())) +
         Big32(kBigfHeader + DirectoryLength(records, 8));
  for (const RawRecord& record : records) {
    out += Big32(record.offset) + Big32(record.size) + record.name + '\0';
  }
  return out;
}

}  // namespace

std::string Big16(uint32_t value) { return BigEndian(value, 2); }
std::string Big24(uint32_t value) { return BigEndian(value, 3); }
std::string Big32(uint32_t value) { return BigEndian(value, 4); }

std::string BigfDirectory(const std::vector<RawRecord>& records, uint32_t archive_size) {
  return BigfWith("BIGF", records, archive_size);
}

std::string C0fbDirectory(const std::vector<RawRecord>& records) {
  std::string out = "\xC0\xFB";
  // The stored length counts from position 4, just after the field itself: one record with a
  // one-letter name ends at 14 and is stored as 10.
  out += Big16(kC0fbHeader + DirectoryLength(records, 6) - 4) +
         Big16(static_cast<uint32_t>(records.size()));
  for (const RawRecord& record : records) {
    out += Big24(record.offset) + Big24(record.size) + record.name + '\0';
  }
  return out;
}

std::string BigfArchive(const std::vector<ArchiveEntry>& entries, std::string_view magic) {
  const std::vector<RawRecord> records = PackedRecords(entries, 8, kBigfHeader);
  const std::string data = Data(entries);
  const auto total = static_cast<uint32_t>(kBigfHeader + DirectoryLength(records, 8) + data.size());
  return BigfWith(magic, records, total) + data;
}

std::string C0fbArchive(const std::vector<ArchiveEntry>& entries) {
  return C0fbDirectory(PackedRecords(entries, 6, kC0fbHeader)) + Data(entries);
}

std::string StyledArchive(bool bigf, const std::vector<ArchiveEntry>& entries, const ArchiveStyle& style,
                          std::string_view magic) {
  const uint32_t fixed = bigf ? 8 : 6;
  const uint32_t header = bigf ? kBigfHeader : kC0fbHeader;
  std::vector<RawRecord> records = PackedRecords(entries, fixed, header);
  const uint32_t records_end = header + DirectoryLength(records, fixed);
  std::string data = style.lead;
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint32_t at = records_end + static_cast<uint32_t>(data.size());
    // Rounds up to the alignment, which must not be zero: 37 at alignment 16 gives 52 / 16 * 16 =
    // 48.
    const uint32_t padded = (at + style.alignment - 1) / style.alignment * style.alignment;
    data += std::string(padded - at, '\0') + entries[i].data;
    // Replaces the packed offset. The directory keeps its length, so records_end still holds.
    records[i].offset = padded;
  }
  std::string out = bigf ? BigfWith(magic, records, records_end + static_cast<uint32_t>(data.size()))
                         : C0fbDirectory(records);
  if (style.little_endian_size) {
    const uint32_t size = records_end + static_cast<uint32_t>(data.size());
    // Overwrites the big-endian size in place. Positions 4 and 12 are BIGF header fields, so this
    // style belongs with bigf.
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    const uint32_t first = records.empty() ? size : records.front().offset;
    // Records ending at 36 and a packed 8-byte lead put the first entry at 44 and give 43. Without
    // a gap, first - 1 would fall inside the records, so records_end wins.
    out.replace(12, 4, Big32(std::max(records_end, first - 1)));
  }
  return out + data;
}

std::string LiteralStream(std::string_view data) {
  std::string stream = "\x10\xFB" + Big24(static_cast<uint32_t>(data.size()));
  size_t at = 0;
  while (data.size() - at >= 4) {
    const size_t block = std::min<size_t>(112, (data.size() - at) / 4 * 4);
    // Commands run from 0xE0 for 4 literals to 0xFB for 112, just below the end commands from
    // 0xFC. 118 bytes become FB with 112, E0 with 4 and FE with 2.
    stream += static_cast<char>(0xE0 + block / 4 - 1);
    stream += data.substr(at, block);
    at += block;
  }
  stream += static_cast<char>(0xFC + (data.size() - at));
  stream += data.substr(at);
  return stream;
}

}  // namespace quorvel::test
