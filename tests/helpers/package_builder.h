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

struct PackageSpec {
  uint32_t major = 1;
  uint32_t minor = 0;
  uint32_t index_minor = 0;  // major 1: 2 gives 24-byte records
  uint32_t index_type = 0;   // major 2 and 3: constant fields (their values from the first entry)
  std::vector<PackageEntry> entries;
  bool dir_first = false;    // major 1: the DIR's data and record before the others
  std::string after_index;   // bytes after the index
  uint32_t junk = 0;         // written into the reserved words at 16, 20, 68 and 92
};

// The stored bytes of a resource: as given, prefix + 10 FB literal stream,
// the stream alone, or a zlib stream of stored deflate blocks.
std::string StoredBytes(const PackageEntry& entry);

// A well-formed package: the header, the entries' stored bytes back to back
// from offset 96 (the DIR last unless `dir_first`), then the index.
std::string BuildPackage(const PackageSpec& spec);

// The standard DIR key.
inline constexpr uint32_t kDirKey[3] = {0xE86B1EEF, 0xE86B1EEF, 0x286B1F03};

}  // namespace quorvel::test
