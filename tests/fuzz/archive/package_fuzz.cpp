// Fuzzes the package reader with untrusted bytes read as a whole file: the
// header, the index of either family, the DIR and the framings of the
// entries. A package the reader accepts holds only entries inside it, every
// entry decodes (or is refused) without reading past its stored bytes, each
// name gives back its key, and the index written again reads back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "archive/dbpf.h"

namespace {

namespace dbpf = quorvel::dbpf;

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  const std::optional<dbpf::Package> package = dbpf::ParsePackage(file);
  if (!package) return 0;
  std::vector<uint8_t> out;
  for (const dbpf::Entry& entry : package->entries) {
    Require(uint64_t{entry.offset} + entry.stored_size <= size);
    if (dbpf::DecodeEntry(entry, file.subspan(entry.offset, entry.stored_size), out)) {
      Require(out.size() == entry.decoded_size);
    }
    const std::optional<dbpf::Key> key =
        dbpf::KeyOfName(package->form, dbpf::KeyText(package->form, entry.key) + ".bin");
    Require(key && *key == entry.key);
  }
  if (package->entries.empty()) return 0;
  dbpf::Package again = *package;
  const std::vector<uint8_t> index = dbpf::EncodeIndex(*package, package->entries);
  again.entries.clear();
  again.count = static_cast<uint32_t>(package->entries.size());
  again.index_size = static_cast<uint32_t>(index.size());
  again.index_offset = dbpf::kHeaderSize;
  // Read against a file long enough for every entry, the index placed at
  // its end.
  uint64_t end = dbpf::kHeaderSize;
  for (const dbpf::Entry& entry : package->entries) end = std::max<uint64_t>(end, uint64_t{entry.offset} + entry.stored_size);
  again.index_offset = static_cast<uint32_t>(end);
  Require(dbpf::ParseIndex(index, end + index.size(), again) == dbpf::Reading::kSound);
  Require(again.entries.size() == package->entries.size());
  for (size_t i = 0; i < again.entries.size(); ++i) {
    const dbpf::Entry& a = again.entries[i];
    const dbpf::Entry& b = package->entries[i];
    Require(a.key == b.key && a.offset == b.offset && a.stored_size == b.stored_size);
  }
  return 0;
}
