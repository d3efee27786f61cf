/*
 * Builds a package's contents from an open file and fetches single entries' bytes. ReadPackage
 * works in a fixed order: header, index, DIR, then names, each step using what the earlier ones
 * left in the package. Stored bytes are all read through FirstBytes, and both naming and
 * ReadResource choose by an entry's compression whether to decode.
 */
#include "archive/package_reading.h"

#include <algorithm>

#include "support/file_ops.h"

namespace quorvel {
namespace {

// The first bytes of an entry's resource, which its extension follows: read
// as they are stored, or decoded from a compressed entry. A compressed
// entry that does not decode is named by its type alone.
constexpr size_t kNamingBytes = 8;

std::vector<uint8_t> FirstBytes(const CheckedFile& file, const dbpf::Entry& entry, size_t count,
                                uint32_t site) {
  // The shorter length wins: asked for 8 bytes of an entry that stores 5, this reads 5 and stays
  // out of whatever follows it.
  std::vector<uint8_t> head(std::min<size_t>(count, entry.stored_size));
  file.ReadAt(entry.offset, head.data(), head.size(), site);
  return head;
}

std::string NameOf(const CheckedFile& file, const dbpf::Package& package, const dbpf::Entry& entry,
                   uint32_t site) {
  std::string name = dbpf::KeyText(package.form, entry.key);
  // This type gets its extension without any bytes, so naming such an entry reads nothing from the
  // file.
  if (entry.key.type == dbpf::kShapeType) return name += dbpf::ExtensionFor(entry.key.type, {});
  std::vector<uint8_t> first;
  if (entry.compression == dbpf::Compression::kNone) {
    first = FirstBytes(file, entry, kNamingBytes, site);
  } else if (std::optional<std::vector<uint8_t>> resource = ReadResource(file, entry, site)) {
    // Naming a compressed entry reads and decodes all of it, not just its first bytes.
    first = std::move(*resource);
  }
  return name += dbpf::ExtensionFor(entry.key.type, first);
}

}  // namespace

std::vector<uint8_t> ReadStored(const CheckedFile& file, const dbpf::Entry& entry, uint32_t site) {
  return FirstBytes(file, entry, entry.stored_size, site);
}

std::optional<std::vector<uint8_t>> ReadResource(const CheckedFile& file, const dbpf::Entry& entry,
                                                 uint32_t site) {
  std::vector<uint8_t> stored = ReadStored(file, entry, site);
  // A plain entry's stored bytes are its resource: no second copy of them.
  if (entry.compression == dbpf::Compression::kNone) return stored;
  std::vector<uint8_t> resource;
  if (!dbpf::DecodeEntry(entry, stored, resource)) return std::nullopt;
  return resource;
}

std::optional<PackageContents> ReadPackage(const CheckedFile& file, int64_t file_size,
                                           dbpf::Reading& reading, uint32_t site, std::string* problem) {
  PackageContents contents;
  dbpf::Package& package = contents.package;
  // Copies the text out before `contents` goes away, so package.problem must be set before this is
  // called.
  const auto failed = [&] {
    if (problem != nullptr) *problem = package.problem;
    return std::nullopt;
  };
  const auto size = static_cast<uint64_t>(file_size);
  // A file shorter than a header gives a shorter buffer, which ParseHeader then judges.
  std::vector<uint8_t> header(std::min<uint64_t>(size, dbpf::kHeaderSize));
  file.ReadAt(0, header.data(), header.size(), site);
  reading = dbpf::ParseHeader(header, size, package);
  if (reading != dbpf::Reading::kSound) return failed();

  const dbpf::IndexPlace place = dbpf::IndexPlaceOf(package);
  std::vector<uint8_t> index(place.size);
  file.ReadAt(place.offset, index.data(), index.size(), site);
  reading = dbpf::ParseIndex(index, size, package);
  if (reading != dbpf::Reading::kSound) return failed();

  if (const std::optional<size_t> dir = dbpf::FindDir(package)) {
    const std::optional<std::vector<dbpf::DirRecord>> records =
        dbpf::ParseDir(ReadStored(file, package.entries[*dir], site), package.form);
    const auto head_of = [&](size_t i) { return FirstBytes(file, package.entries[i], dbpf::kQfsHeadSize, site); };
    // ParseDir returns no text of its own here, so it is set before failed() copies it. The test
    // below checks `records` first, so an empty one is never dereferenced.
    if (!records) package.problem = dbpf::kDirWords;
    if (!records || !dbpf::ApplyDir(package, *records, head_of)) {
      reading = dbpf::Reading::kDamaged;
      return failed();
    }
  }
  contents.names.reserve(package.entries.size());
  // Names come after the DIR step because NameOf depends on each entry's compression. Entry order
  // is kept, so names[i] belongs to entries[i].
  for (const dbpf::Entry& entry : package.entries) contents.names.push_back(NameOf(file, package, entry, site));
  return contents;
}

}  // namespace quorvel
