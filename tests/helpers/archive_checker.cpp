/*
 * Reads an archive's bytes in one pass and stops at the first broken rule, leaving its text as the
 * result's problem. The first two bytes choose the layout, and the header then gives the entry
 * count and the directory end. One walk serves both layouts, following the next record's position
 * and the offset its data must have. Entries read before a broken rule stay in the result, so the
 * problem must be looked at first.
 */
#include "tests/helpers/archive_checker.h"

namespace quorvel::test {
namespace {

// Folds bytes from the most significant down, so 01 02 03 gives 0x010203. The cast keeps bytes
// from 0x80 up from being sign-extended. The caller must have checked that at + width lies inside
// the bytes.
uint32_t Big(std::string_view bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

struct Layout {
  bool bigf;
  size_t header;  // header length
  size_t field;   // width of Offset and Size
};

// Fills `check.problem` with the first broken rule.
void Walk(std::string_view bytes, const Layout& layout, uint64_t entry_count, uint64_t dir_end,
          ArchiveCheck& check) {
  if (dir_end < layout.header || dir_end > bytes.size()) {
    check.problem = "directory end " + std::to_string(dir_end) + " outside the file";
    return;
  }
  size_t position = layout.header;
  uint64_t expected_offset = dir_end;
  for (uint64_t i = 0; i < entry_count; ++i) {
    const std::string where = "record " + std::to_string(i) + ": ";
    // The position never passes dir_end, so the subtraction cannot wrap. The shortest record is
    // two fields and the zero of an empty name: 9 bytes for BIGF, 7 for C0FB.
    if (dir_end - position < 2 * layout.field + 1) {
      check.problem = where + "does not fit the directory";
      return;
    }
    const uint32_t offset = Big(bytes, position, layout.field);
    const uint32_t size = Big(bytes, position + layout.field, layout.field);
    const size_t name_start = position + 2 * layout.field;
    const size_t zero = bytes.find('\0', name_start);
    // The search runs on into the data, so a zero found there must be refused too.
    if (zero == std::string_view::npos || zero >= dir_end) {
      check.problem = where + "name not ended inside the directory";
      return;
    }
    if (offset != expected_offset) {
      check.problem = where + "data at " + std::to_string(offset) + ", expected " +
                      std::to_string(expected_offset);
      return;
    }
    // Summed in 64 bits, as two 32-bit fields could wrap and pass the test.
    if (uint64_t{offset} + size > bytes.size()) {
      check.problem = where + "data run past the end of the file";
      return;
    }
    check.entries.push_back({std::string(bytes.substr(name_start, zero - name_start)),
                             std::string(bytes.substr(offset, size))});
    expected_offset += size;
    position = zero + 1;
  }
  if (position != dir_end) {
    check.problem = "records end at " + std::to_string(position) + ", directory end is " +
                    std::to_string(dir_end);
  } else if (expected_offset != bytes.size()) {
    check.problem = "data end at " + std::to_string(expected_offset) + ", file length is " +
                    std::to_string(bytes.size());
  }
}

}  // namespace

ArchiveCheck CheckArchive(std::string_view bytes) {
  ArchiveCheck check;
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "BI") {
    check.bigf = true;
    if (bytes.size() < 16) {
      check.problem = "BIGF header cut short";
      return check;
    }
    check.magic = std::string(bytes.substr(0, 4));
    if (Big(bytes, 4, 4) != bytes.size()) {
      check.problem = "ArchiveSize " + std::to_string(Big(bytes, 4, 4)) + ", file length " +
                      std::to_string(bytes.size());
      return check;
    }
    if (bytes.size() >= (uint64_t{1} << 31)) {
      check.problem = "file reaches 2 GiB";
      return check;
    }
    Walk(bytes, {true, 16, 4}, Big(bytes, 8, 4), Big(bytes, 12, 4), check);
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xC0\xFB") {
    check.bigf = false;
    if (bytes.size() < 6) {
      check.problem = "C0FB header cut short";
      return check;
    }
    check.magic = std::string(bytes.substr(0, 2));
    // The stored length leaves out the first four bytes, so an empty directory, ending at 6, is
    // stored as 2.
    Walk(bytes, {false, 6, 3}, Big(bytes, 4, 2), uint64_t{Big(bytes, 2, 2)} + 4, check);
  } else {
    check.problem = "neither a BIGF nor a C0FB archive";
  }
  return check;
}

}  // namespace quorvel::test
