// Package bytes for tests, written field by field from the format's tables
// and independent of the program's own reader and writer: header, data
// blocks, the DIR of compressed entries (major 1), the index, and whatever
// follows it.
//
// Self-contained (the standard library and the archive builder's stream
// only), so the end-to-end runner can link it as well as the unit tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/helpers/shape_builder.h"  // Little32

namespace quorvel::test {

enum class Stored : uint8_t { kPlain, kQfs, kRefPack, kZlib };

struct PackageEntry {
  uint32_t type = 0;
  uint32_t group = 0;
  uint32_t instance = 0;
  uint32_t instance_high = 0;  // major 2 and 3
  uint32_t resource = 0;       // 24-byte records
  std::string data;            // the resource, decoded
  Stored stored = Stored::kPlain;
};

struct PackagePlan {
  uint32_t major = 1;
  uint32_t minor = 0;
  uint32_t index_minor = 0;  // major 1: 2 gives 24-byte records
  uint32_t index_type = 0;   // major 2 and 3: constant fields (their values from the first entry)
  std::vector<PackageEntry> entries;
  bool dir_first = false;    // major 1: the DIR's data and record before the others
  std::string after_index;   // bytes after the index
  uint32_t junk = 0;         // written into the reserved words at 16, 20, 68 and 92
};

// A plan of the given versions and entries, the rest as by default.
PackagePlan Plan(uint32_t major, uint32_t minor, uint32_t index_minor, uint32_t index_type,
                 std::vector<PackageEntry> entries);

// The stored bytes of a resource: as given, prefix + 10 FB literal stream,
// the stream alone, or a zlib stream of stored deflate blocks.
std::string StoredBytes(const PackageEntry& entry);

// A well-formed package: the header, the entries' stored bytes back to back
// from offset 96 (the DIR last unless `dir_first`), then the index.
std::string BuildPackage(const PackagePlan& plan);

// A package read back field by field, for checking what the program wrote:
// the header words, every entry's key and stored bytes, and the DIR's
// records (major 1). `problem` says what does not hold together, if
// anything: an index or entry outside the file, entries that overlap, a
// DIR that lists an entry that is not compressed or leaves one out, or a
// size other than its stream's.
struct ReadBackEntry {
  uint32_t type = 0, group = 0, instance_high = 0, instance = 0, resource = 0;
  uint32_t offset = 0;
  std::string stored;
  uint32_t memory_size = 0;       // major 2 and 3
  uint32_t compression_word = 0;  // major 2 and 3
  uint32_t size_field = 0;        // major 2 and 3: as stored, flag included
};
struct ReadBack {
  std::string problem;
  uint32_t words[24] = {};        // the header as 24 words
  uint32_t index_type = 0;        // major 2 and 3
  std::vector<ReadBackEntry> entries;
  size_t dirs = 0;                // entries under the DIR's type
  std::vector<std::pair<std::string, uint32_t>> dir;  // key bytes and size, per record
  bool ok() const { return problem.empty(); }
};
ReadBack ReadBackPackage(const std::string& bytes);

// The standard DIR key.
inline constexpr uint32_t kDirKey[3] = {0xE86B1EEF, 0xE86B1EEF, 0x286B1F03};

}  // namespace quorvel::test
