#include "modes/package_update.h"

#include <chrono>
#include <ctime>
#include <unordered_map>
#include <vector>

#include "archive/dbpf.h"
#include "archive/entry_names.h"
#include "archive/package_reading.h"
#include "modes/update.h"
#include "support/console.h"
#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/file_replacement.h"
#include "support/paths.h"
#include "support/stop.h"
#include "support/text.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

// Offsets and sizes are 32-bit words.
constexpr int64_t kPackageLimit = int64_t{1} << 32;

struct Listed {
  std::string path;
  std::string name;  // its bare name
  dbpf::Key key;
};

// Every listed file's key, checked before anything is written.
std::vector<Listed> ListedKeys(const std::vector<std::string>& paths, dbpf::IndexForm form) {
  std::vector<Listed> listed;
  std::unordered_map<std::string, size_t> seen;
  for (const std::string& path : paths) {
    const std::string name = NamePart(path);
    const std::optional<dbpf::Key> key = dbpf::KeyOfName(form, name);
    if (!key) StopWithError("Not A Package Entry Name " + ShowName(name), kExitRefusedName);
    if (key->type == dbpf::kDirType) StopWithError("Reserved Entry Name " + ShowName(name), kExitRefusedName);
    if (!seen.emplace(dbpf::KeyText(form, *key), listed.size()).second) {
      StopWithError("Entry Named Twice " + ShowName(name), kExitRefusedName);
    }
    listed.push_back({path, name, *key});
  }
  return listed;
}

// The new package being written: data from offset 96 on, the records
// gathered in memory.
class NewPackage {
 public:
  NewPackage(CheckedFile& temp, const dbpf::Package& old) : temp_(temp), old_(old) {}

  void AddCopy(const dbpf::Entry& entry, const CheckedFile& from) {
    dbpf::Entry copy = entry;
    copy.offset = Place(entry.stored_size);
    temp_.CopyFrom(from, entry.offset, copy.offset, entry.stored_size, scratch_, site::kUpdateCopyEntry);
    entries_.push_back(copy);
  }

  void AddData(dbpf::Entry entry, std::span<const uint8_t> stored) {
    entry.offset = Place(stored.size());
    entry.stored_size = static_cast<uint32_t>(stored.size());
    temp_.WriteAt(entry.offset, stored.data(), stored.size(), site::kUpdateWriteData);
    entries_.push_back(entry);
  }

  // The DIR (major 1, when anything is compressed), the index and the
  // header.
  void Finish() {
    if (old_.form != dbpf::IndexForm::kFields) {
      const std::vector<uint8_t> dir = dbpf::EncodeDir(old_.form, entries_);
      if (!dir.empty()) {
        dbpf::Entry record;
        record.key = {dbpf::kDirType, dbpf::kDirGroup, 0, dbpf::kDirInstance, 0};
        record.is_dir = true;
        record.decoded_size = static_cast<uint32_t>(dir.size());
        AddData(record, dir);
      }
    }
    const std::vector<uint8_t> index = dbpf::EncodeIndex(old_, entries_);
    const uint32_t index_at = Place(index.size());
    temp_.WriteAt(index_at, index.data(), index.size(), site::kUpdateWriteDirectory);
    const auto header = dbpf::EncodeHeader(old_, static_cast<uint32_t>(entries_.size()), index_at,
                                           static_cast<uint32_t>(index.size()),
                                           static_cast<uint32_t>(std::time(nullptr)));
    temp_.WriteAt(0, header.data(), header.size(), site::kUpdateWriteDirectory);
  }

 private:
  uint32_t Place(uint64_t length) {
    const int64_t at = position_;
    if (at + static_cast<int64_t>(length) >= kPackageLimit) {
      StopWithError("Archive Too Large", kExitTooLarge);
    }
    position_ += static_cast<int64_t>(length);
    return static_cast<uint32_t>(at);
  }

  CheckedFile& temp_;
  const dbpf::Package& old_;
  std::vector<dbpf::Entry> entries_;
  int64_t position_ = dbpf::kHeaderSize;
  std::vector<uint8_t> scratch_;
};

std::vector<uint8_t> ReadWhole(const std::string& path) {
  CheckedFile file;
  file.OpenExisting(path, Access::kRead, Share::kRead, site::kUpdateOpenListed);
  const int64_t length = file.Size(site::kUpdateListedSize);
  if (length >= kPackageLimit) StopWithError("Archive Too Large", kExitTooLarge);
  std::vector<uint8_t> data(static_cast<size_t>(length));
  file.ReadAt(0, data.data(), data.size(), site::kUpdateReadListed);
  file.Close(site::kUpdateCloseListed);
  return data;
}

struct Counts {
  size_t replaced = 0;
  size_t added = 0;
  size_t compressed = 0;
  size_t copied = 0;
};

// An entry of `data` in `compression`, or plain when the form cannot carry
// it (or, when `only_smaller`, when compressing does not make it smaller).
void AddResource(NewPackage& package, dbpf::Entry entry, dbpf::Compression compression,
                 const std::vector<uint8_t>& data, bool only_smaller, Counts& counts) {
  entry.decoded_size = static_cast<uint32_t>(data.size());
  entry.compression = dbpf::Compression::kNone;
  std::optional<std::vector<uint8_t>> framed;
  if (compression != dbpf::Compression::kNone) framed = dbpf::Frame(compression, data);
  if (framed && (!only_smaller || framed->size() < data.size())) {
    entry.compression = compression;
    ++counts.compressed;
  } else {
    framed.reset();
  }
  // The 2.x words: the compression id in the low half of its word, the
  // decoded size in its own field; the flag bits as before.
  const uint32_t size_flags = entry.size_flags;
  const uint32_t word_high = entry.compression_word & 0xFFFF0000u;
  dbpf::SetFieldsForWriting(entry);
  if (size_flags != 0 || word_high != 0) {
    entry.size_flags = size_flags;
    entry.compression_word = word_high | (entry.compression_word & 0xFFFF);
  }
  package.AddData(entry, framed ? std::span<const uint8_t>(*framed) : std::span<const uint8_t>(data));
}

}  // namespace

void UpdatePackage(const std::string& target_file, TStrList& file_list, bool force_compression) {
  const Clock::time_point start = Clock::now();
  if (EqualIgnoringCase(NamePart(target_file), kTempArchiveName)) {
    StopWithError("Reserved Target Name", kExitRefusedName);
  }
  FileReplacement replacement;
  replacement.BeginWithFixedName(target_file, kTempArchiveName, site::kUpdateCreateTemp);
  const std::string temp_name = FolderPart(target_file) + kTempArchiveName;

  CheckedFile old_file;
  old_file.OpenRead(target_file, site::kUpdateOpenTarget);
  const int64_t old_length = old_file.Size(site::kUpdateTargetSize);
  if (FreeBytesFor(target_file) < old_length) Stop(kExitTooLittleSpace);
  dbpf::Reading reading = dbpf::Reading::kSound;
  const std::optional<PackageContents> contents =
      ReadPackage(old_file, old_length, reading, site::kUpdateReadFirstBytes);
  if (!contents) {
    if (reading == dbpf::Reading::kUnsupported) {
      StopWithError("Not A Supported EA Target File", kExitUnsupportedTarget);
    }
    StopWithError("Damaged Archive", kExitDamagedArchive);
  }
  const dbpf::Package& old = contents->package;

  const std::vector<Listed> listed = ListedKeys(file_list.Names(), old.form);
  std::unordered_map<std::string, size_t> by_key;
  for (size_t i = 0; i < listed.size(); ++i) by_key.emplace(dbpf::KeyText(old.form, listed[i].key), i);
  std::vector<bool> replaces(listed.size(), false);
  for (const dbpf::Entry& entry : old.entries) {
    if (const auto found = by_key.find(dbpf::KeyText(old.form, entry.key)); found != by_key.end()) {
      replaces[found->second] = true;
    }
  }
  TStrList remaining;
  for (size_t i = 0; i < listed.size(); ++i) {
    if (!replaces[i]) remaining.Append(listed[i].path);
  }
  file_list = std::move(remaining);

  // Entries in index order, each replaced one taking its listed file's
  // resource; what is copied is never decoded or recompressed.
  NewPackage package(replacement.file(), old);
  Counts counts;
  for (size_t e = 0; e < old.entries.size(); ++e) {
    const dbpf::Entry& entry = old.entries[e];
    if (entry.is_dir) continue;
    const auto found = by_key.find(dbpf::KeyText(old.form, entry.key));
    if (found == by_key.end()) {
      console::Progress("Copying " + contents->names[e]);
      package.AddCopy(entry, old_file);
      ++counts.copied;
      continue;
    }
    console::ProgressKept("Importing " + contents->names[e]);
    const std::vector<uint8_t> data = ReadWhole(listed[found->second].path);
    if (entry.compression != dbpf::Compression::kNone) console::ProgressKept("Compressing " + contents->names[e]);
    AddResource(package, entry, entry.compression, data, false, counts);
    ++counts.replaced;
  }
  for (size_t i = 0; i < listed.size(); ++i) {
    if (replaces[i]) continue;
    dbpf::Entry entry;
    entry.key = listed[i].key;
    console::ProgressKept("Adding " + listed[i].name);
    const dbpf::Compression compression =
        force_compression ? dbpf::NewEntryCompression(old.form) : dbpf::Compression::kNone;
    if (force_compression) console::ProgressKept("Compressing " + listed[i].name);
    AddResource(package, entry, compression, ReadWhole(listed[i].path), true, counts);
    ++counts.added;
  }
  package.Finish();

  replacement.file().raw().CopyPermissionsFrom(old_file.raw());
  old_file.Close(site::kUpdateCloseTarget);
  console::Progress("Deleting " + target_file);
  console::Progress("Renaming " + temp_name + " to " + target_file);
  if (replacement.Commit(site::kUpdateSyncTemp, site::kUpdateSyncFolder) != kErrNone) {
    replacement.Keep();
    Stop(kExitRenameFailed);
  }
  console::Summary(std::to_string(counts.replaced) + " replaced, " + std::to_string(counts.added) +
                   " added, " + std::to_string(counts.compressed) + " compressed, " +
                   std::to_string(counts.copied) + " copied");
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  console::Progress("Import Completed...");
  console::Write(FormatSeconds(static_cast<double>(milliseconds) * 0.001) + " seconds");
}

}  // namespace quorvel
