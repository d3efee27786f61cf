// Packages: the "DBPF" archives whose entries are named by keys of numbers,
// record by record. Bytes in, records out; nothing here reads a file.
//
// A package is a 96-byte header (little-endian words), the entries' stored
// bytes, and an index of records. Two families:
//  - major 1 (minor 0 or 1): index version 7, the index at header offset 40,
//    records of 20 bytes (type, group, instance, offset, size) or, when the
//    index minor word at 60 is 2, of 24 (a resource word after the
//    instance). Compressed entries are those the DIR entry (key E86B1EEF-
//    E86B1EEF-286B1F03) lists with their decoded sizes; their stored bytes
//    are a 4-byte prefix and a 10 FB stream.
//  - major 2 and 3: the index at header offset 64, opened by a word whose
//    bits 0-7 mark fields that are the same for every record and stored once
//    after it; each record carries the other fields of type, group,
//    instance high, instance low, offset, stored size (bit 31 a flag),
//    decoded size, and a compression word (low half: 0 plain, FFFF a 10 FB
//    stream with no prefix, 5A42 a zlib stream, FFE0 a deleted record).
// Reading is tolerant where real packages differ (reserved words, data after
// the index, a prefix that is not the stored size) and strict where the
// parts do not hold together.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/encoder.h"

namespace quorvel::dbpf {

inline constexpr size_t kHeaderSize = 96;

inline constexpr uint32_t kDirType = 0xE86B1EEF;
inline constexpr uint32_t kDirGroup = 0xE86B1EEF;
inline constexpr uint32_t kDirInstance = 0x286B1F03;
inline constexpr uint32_t kShapeType = 0x7AB50E44;

// The 2.x compression words' low halves.
inline constexpr uint16_t kStoredId = 0x0000;
inline constexpr uint16_t kRefPackId = 0xFFFF;
inline constexpr uint16_t kZlibId = 0x5A42;
inline constexpr uint16_t kDeletedId = 0xFFE0;

// The longest entry a 10 FB stream can carry (its length has 24 bits).
inline constexpr uint32_t kMostStreamed = (1u << 24) - 1;

// True when the bytes begin with "DBPF".
bool IsPackage(std::span<const uint8_t> first);

enum class IndexForm : uint8_t {
  kRecords20,  // major 1: type, group, instance, offset, size
  kRecords24,  // major 1: type, group, instance, resource, offset, size
  kFields,     // major 2 and 3: the field-flag index
};

// How an entry's stored bytes hold its resource.
enum class Compression : uint8_t {
  kNone,
  kQfs,      // major 1: 4-byte prefix, then a 10 FB stream
  kRefPack,  // major 2 and 3: a 10 FB stream, no prefix
  kZlib,     // major 2 and 3: a zlib stream
};

// The word LIST shows: "-", "qfs", "refpack" or "zlib".
const char* CompressionWord(Compression compression);

struct Key {
  uint32_t type = 0;
  uint32_t group = 0;
  uint32_t instance_high = 0;  // major 2 and 3
  uint32_t instance = 0;
  uint32_t resource = 0;       // 24-byte records

  bool operator==(const Key&) const = default;
};

struct Entry {
  Key key;
  uint32_t offset = 0;
  uint32_t stored_size = 0;
  uint32_t decoded_size = 0;  // the stored size when plain
  Compression compression = Compression::kNone;
  bool is_dir = false;        // major 1: the directory of compressed entries
  // Major 2 and 3, kept for writing back: bit 31 of the size field, the
  // decoded-size field and the compression word as stored.
  uint32_t size_flags = 0;
  uint32_t memory_size = 0;
  uint32_t compression_word = 0;
};

struct Package {
  std::array<uint8_t, kHeaderSize> header{};  // as read
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t index_major = 0;  // the word at 32
  uint32_t index_minor = 0;  // the word at 60
  IndexForm form = IndexForm::kRecords20;
  uint32_t index_type = 0;   // kFields: the constant-field bits
  uint32_t index_offset = 0;
  uint32_t index_size = 0;
  uint32_t count = 0;
  std::vector<Entry> entries;
  // When reading found it damaged: what does not hold together, in words
  // for a line ("entry 3 overlaps entry 2", ...; entries counted from 1).
  std::string problem;
};

// The index's place, for reading it.
struct IndexPlace {
  uint32_t offset = 0;
  uint32_t size = 0;
};

enum class Reading : uint8_t {
  kSound,
  kUnsupported,  // no "DBPF", or a major version this program does not read
  kDamaged,      // the parts do not hold together
};

// Reads the header of a file of `file_size` bytes: its versions and where
// its index lies. kUnsupported without "DBPF" or for another major version;
// kDamaged when the header is cut short or the index does not lie inside
// the file after the header.
Reading ParseHeader(std::span<const uint8_t> header, uint64_t file_size, Package& package);

IndexPlace IndexPlaceOf(const Package& package);

// Reads the index (the IndexPlaceOf bytes) into the entries, each plain so
// far. kDamaged when its size disagrees with its count, a 2.x record's
// compression word is unknown, or an entry does not lie inside the file, or
// overlaps the header, the index or another entry.
Reading ParseIndex(std::span<const uint8_t> index, uint64_t file_size, Package& package);

// Major 1: the DIR entry's index: the one under the standard key, else the
// first of the DIR's type; nothing when there is none.
std::optional<size_t> FindDir(const Package& package);

// The problem of a DIR body that ParseDir refuses.
inline constexpr const char* kDirWords = "DIR is not a whole number of records";

struct DirRecord {
  Key key;
  uint32_t decoded_size = 0;
};

// The DIR's records (16 bytes each beside 20-byte index records, 20 beside
// 24-byte ones); nothing when the body is not a whole number of them.
std::optional<std::vector<DirRecord>> ParseDir(std::span<const uint8_t> body, IndexForm form);

// The first bytes of an entry that a DIR lists which mark it compressed: the
// prefix and the stream header.
inline constexpr size_t kQfsHeadSize = 4 + 5;

// Marks the entries that `records` list as compressed, when their stored
// bytes hold a stream (`head_of(i)` gives entry i's first kQfsHeadSize bytes,
// fewer when it is shorter); a listed entry without one stays plain. False
// when a stream's header declares another length than the DIR.
template <typename HeadOf>
bool ApplyDir(Package& package, const std::vector<DirRecord>& records, HeadOf&& head_of);

// One step of ApplyDir: the entry's compression from its first bytes and its
// DIR size. False when the stream's declared length differs from it.
bool MarkListed(Entry& entry, std::span<const uint8_t> head, uint32_t dir_size);

// A package read whole from its bytes, index and DIR applied; nothing with
// `reading` (and `problem`, Package::problem) set when it is not one or does
// not hold together.
std::optional<Package> ParsePackage(std::span<const uint8_t> file, Reading* reading = nullptr,
                                    std::string* problem = nullptr);

// The resource of an entry from its stored bytes: `stored` as it is when
// plain, else decoded. False (and `out` meaningless) when the stream does
// not decode to exactly the entry's decoded size.
bool DecodeEntry(const Entry& entry, std::span<const uint8_t> stored, std::vector<uint8_t>& out);

// ---- Names ------------------------------------------------------------------

// The key in upper-case hexadecimal: TTTTTTTT-GGGGGGGG-IIIIIIII, with
// -RRRRRRRR for 24-byte records, and the instance as 16 digits
// (HHHHHHHHIIIIIIII) in major 2 and 3.
std::string KeyText(IndexForm form, const Key& key);

// The extension a resource's name takes: ".fsh" for the shape-file texture
// type, ".png" for content that begins with the PNG signature, else ".bin".
std::string_view ExtensionFor(uint32_t type, std::span<const uint8_t> first_decoded);

// The key a listed name gives: its part before the first "." must be a key
// of the form, in hexadecimal of either case. Nothing otherwise.
std::optional<Key> KeyOfName(IndexForm form, std::string_view name);

// The name of a type in the table of known types, or nothing.
const char* TypeName(uint32_t type);

// ---- Writing ----------------------------------------------------------------

// The stored bytes of `data` compressed in the entry's form (kQfs, kRefPack
// or kZlib; 10 FB streams of `level`); nothing when the form cannot carry it
// (a 10 FB stream holds at most kMostStreamed bytes).
std::optional<std::vector<uint8_t>> Frame(Compression compression, std::span<const uint8_t> data,
                                          CompressionLevel level = CompressionLevel::kRules);

// The compression a new entry gets in a package of the form when it is to
// be compressed: kQfs in major 1, kRefPack in major 2 and 3.
Compression NewEntryCompression(IndexForm form);

// The DIR body for `entries` (every compressed one but the DIR), in their
// order; empty when none is compressed.
std::vector<uint8_t> EncodeDir(IndexForm form, const std::vector<Entry>& entries);

// The index of `entries`. In major 2 and 3 a field is stored once when the
// package's index type marks it (bits 0-2 only) and every entry still
// shares it.
std::vector<uint8_t> EncodeIndex(const Package& package, const std::vector<Entry>& entries);

// The header of the rebuilt package: the old one's words, with the count,
// the index place, no holes, and in major 1 the modified date `now`.
std::array<uint8_t, kHeaderSize> EncodeHeader(const Package& package, uint32_t count,
                                              uint32_t index_offset, uint32_t index_size,
                                              uint32_t now);

// The 2.x fields of an entry written anew: flag bit 31 on the size, the
// compression word with 1 in its high half.
void SetFieldsForWriting(Entry& entry);

// ---- ApplyDir ----------------------------------------------------------------

template <typename HeadOf>
bool ApplyDir(Package& package, const std::vector<DirRecord>& records, HeadOf&& head_of) {
  // Linear in entries and records: records are matched by key through a
  // sorted copy.
  struct Listed {
    Key key;
    uint32_t size;
  };
  std::vector<Listed> listed;
  listed.reserve(records.size());
  for (const DirRecord& record : records) listed.push_back({record.key, record.decoded_size});
  const auto order = [](const Key& a, const Key& b) {
    if (a.type != b.type) return a.type < b.type;
    if (a.group != b.group) return a.group < b.group;
    if (a.instance != b.instance) return a.instance < b.instance;
    return a.resource < b.resource;
  };
  std::stable_sort(listed.begin(), listed.end(),
                   [&](const Listed& a, const Listed& b) { return order(a.key, b.key); });
  for (size_t i = 0; i < package.entries.size(); ++i) {
    Entry& entry = package.entries[i];
    if (entry.is_dir) continue;
    const auto found = std::lower_bound(
        listed.begin(), listed.end(), entry.key,
        [&](const Listed& a, const Key& key) { return order(a.key, key); });
    if (found == listed.end() || !(found->key == entry.key)) continue;
    if (!MarkListed(entry, head_of(i), found->size)) {
      package.problem = "entry " + std::to_string(i + 1) + ": DIR size " + std::to_string(found->size) +
                        " differs from its stream's";
      return false;
    }
  }
  return true;
}

}  // namespace quorvel::dbpf
