// Archive bytes for tests, written field by field from the layouts'
// description and independent of the program's own encoder, so tests compare
// the program against a second reading of the layouts.
//
// Self-contained (the standard library only), so the end-to-end runner can
// link it as well as the unit tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

struct ArchiveEntry {
  std::string name;
  std::string data;
};

// Big-endian field images.
std::string Big16(uint32_t value);
std::string Big24(uint32_t value);
std::string Big32(uint32_t value);

// A well-formed archive: header, records back to back, then the data packed
// in directory order right after the directory.
std::string BigfArchive(const std::vector<ArchiveEntry>& entries, std::string_view magic = "BIGF");
std::string C0fbArchive(const std::vector<ArchiveEntry>& entries);

// How an archive's data are laid out: each entry at the next multiple of
// `alignment` with zero bytes before it (1: packed) and, in the style of the
// other game family, ArchiveSize little-endian, `lead` between the records
// and the first entry, and DirEnd the first entry's offset less one.
struct ArchiveStyle {
  uint32_t alignment = 1;
  bool little_endian_size = false;
  std::string lead;
};
std::string StyledArchive(bool bigf, const std::vector<ArchiveEntry>& entries, const ArchiveStyle& style,
                          std::string_view magic = "BIGF");

// Only the header and the directory, with the given offsets and sizes and no
// data, for hand-made archives (forged fields, data past the end).
struct RawRecord {
  uint32_t offset = 0;
  uint32_t size = 0;
  std::string name;
};
std::string BigfDirectory(const std::vector<RawRecord>& records, uint32_t archive_size = 0);
std::string C0fbDirectory(const std::vector<RawRecord>& records);

// A compressed stream of `data` made of literals alone: the 10 FB header
// with the 24-bit length, blocks of 112 literals, a last block of a multiple
// of four, and the end command carrying the last 0 to 3. With data of four
// bytes or more, the data begin at position 6, as the file kinds expect of
// a compressed archive.
std::string LiteralStream(std::string_view data);

}  // namespace quorvel::test
