/*
 * Checks an archive by walking its bytes once and stopping at the first broken rule. The first two
 * bytes choose the layout; the header is checked, the directory is parsed into records, and the
 * records are then compared with a running position where the next data must start. The directory
 * end is judged last, since in one style its expected value depends on the first entry's offset.
 * After a failure, the result still holds the entries accepted before it.
 */
#include "tests/helpers/archive_checker.h"

#include <algorithm>

namespace quorvel::test {
namespace {

// The caller must know that at + width lies inside the bytes, as indexing a string_view is
// unchecked. The cast to uint8_t keeps a byte such as 0xFB from being sign-extended over the
// higher bits.
uint32_t Big(std::string_view bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

uint32_t Little32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  // Starts at the last byte, the most significant: 2C 01 00 00 gives 300.
  for (size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

struct Layout {
  bool bigf;
  size_t header;  // header length
  size_t field;   // width of Offset and Size
};

// Works in 64 bits so that positions near 4 GiB do not wrap. 50 at alignment 16 gives 64;
// alignment 1 changes nothing.
uint64_t AlignUp(uint64_t position, uint32_t alignment) {
  return (position + alignment - 1) / alignment * alignment;
}

struct Record {
  uint32_t offset;
  uint32_t size;
  std::string name;
};

// The records up to the directory end; false with `check.problem` set when
// one does not fit.
bool ReadRecords(std::string_view bytes, const Layout& layout, uint64_t entry_count,
                 uint64_t dir_end, std::vector<Record>& records, size_t& position,
                 ArchiveCheck& check) {
  position = layout.header;
  for (uint64_t i = 0; i < entry_count; ++i) {
    const std::string where = "record " + std::to_string(i) + ": ";
    // The smallest record is two fields and the zero of an empty name: 9 bytes in BIGF, 7 in C0FB.
    // Comparing first keeps the unsigned subtraction from wrapping. A forged count ends here once
    // the directory runs out.
    if (dir_end < position || dir_end - position < 2 * layout.field + 1) {
      check.problem = where + "does not fit the directory";
      return false;
    }
    const size_t name_start = position + 2 * layout.field;
    const size_t zero = bytes.find('\0', name_start);
    // The search covers the whole file, so a zero found beyond the directory must be refused too.
    if (zero == std::string_view::npos || zero >= dir_end) {
      check.problem = where + "name not ended inside the directory";
      return false;
    }
    records.push_back({Big(bytes, position, layout.field), Big(bytes, position + layout.field, layout.field),
                       std::string(bytes.substr(name_start, zero - name_start))});
    position = zero + 1;
  }
  return true;
}

// Fills `check.problem` with the first broken rule.
void Walk(std::string_view bytes, const Layout& layout, uint64_t entry_count, uint64_t dir_end,
          const ArchiveStyle& style, ArchiveCheck& check) {
  // Must come before the records are read, as the field reads rely on the directory lying inside
  // the file.
  if (dir_end < layout.header || dir_end > bytes.size()) {
    check.problem = "directory end " + std::to_string(dir_end) + " outside the file";
    return;
  }
  std::vector<Record> records;
  size_t position = 0;
  if (!ReadRecords(bytes, layout, entry_count, dir_end, records, position, check)) return;
  uint64_t expected_offset = position + style.lead.size();
  // In a file too short for the lead, substr returns fewer bytes and the comparison fails.
  if (bytes.substr(position, style.lead.size()) != style.lead) {
    check.problem = "the bytes after the records are not the lead";
    return;
  }
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string where = "record " + std::to_string(i) + ": ";
    const Record& record = records[i];
    const uint64_t padded = AlignUp(expected_offset, style.alignment);
    if (record.offset != padded) {
      check.problem = where + "data at " + std::to_string(record.offset) + ", expected " +
                      std::to_string(padded);
      return;
    }
    // expected_offset is never past the file's end here: the lead matched, or the previous entry's
    // end was checked. Otherwise substr would throw.
    if (bytes.substr(expected_offset, padded - expected_offset).find_first_not_of('\0') !=
        std::string_view::npos) {
      check.problem = where + "padding not zero";
      return;
    }
    // Widened to 64 bits, since offset plus size can exceed 32 bits and wrap to a small number.
    if (uint64_t{record.offset} + record.size > bytes.size()) {
      check.problem = where + "data run past the end of the file";
      return;
    }
    check.entries.push_back({record.name, std::string(bytes.substr(record.offset, record.size))});
    expected_offset = padded + record.size;
  }
  // The other family's DirEnd is the first entry's offset less one, never
  // short of the records.
  const uint64_t first_data = records.empty() ? expected_offset : records.front().offset;
  // Records ending at 36 with the first data at 44 give 43; with data at 36, the records' end wins
  // over 35.
  const uint64_t expected_dir_end =
      style.little_endian_size ? std::max<uint64_t>(position, first_data - 1) : position;
  if (dir_end != expected_dir_end) {
    check.problem = "directory end is " + std::to_string(dir_end) + ", expected " +
                    std::to_string(expected_dir_end);
  } else if (expected_offset != bytes.size()) {
    // Catches stray bytes after the last entry.
    check.problem = "data end at " + std::to_string(expected_offset) + ", file length is " +
                    std::to_string(bytes.size());
  }
}

}  // namespace

ArchiveCheck CheckArchive(std::string_view bytes, const ArchiveStyle& style) {
  ArchiveCheck check;
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "BI") {
    check.bigf = true;
    if (bytes.size() < 16) {
      check.problem = "BIGF header cut short";
      return check;
    }
    check.magic = std::string(bytes.substr(0, 4));
    const uint32_t size_field = style.little_endian_size ? Little32(bytes, 4) : Big(bytes, 4, 4);
    // The field must match before the walk starts, so a truncated or extended file is reported as
    // a size mismatch.
    if (size_field != bytes.size()) {
      check.problem = "ArchiveSize " + std::to_string(size_field) + ", file length " +
                      std::to_string(bytes.size());
      return check;
    }
    if (bytes.size() >= (uint64_t{1} << 31)) {
      check.problem = "file reaches 2 GiB";
      return check;
    }
    Walk(bytes, {true, 16, 4}, Big(bytes, 8, 4), Big(bytes, 12, 4), style, check);
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xC0\xFB") {
    check.bigf = false;
    if (bytes.size() < 6) {
      check.problem = "C0FB header cut short";
      return check;
    }
    check.magic = std::string(bytes.substr(0, 2));
    // The length field counts from position 4, so a stored 10 means a directory end at 14.
    Walk(bytes, {false, 6, 3}, Big(bytes, 4, 2), uint64_t{Big(bytes, 2, 2)} + 4, style, check);
  } else {
    // Input shorter than two bytes also lands here, and bigf keeps its default of true, so read
    // ok() first.
    check.problem = "neither a BIGF nor a C0FB archive";
  }
  return check;
}

}  // namespace quorvel::test
