/*
 * Rebuilds a DBPF package into a temporary file in its own folder, then moves that file over the
 * old one. PackageRebuild holds the temporary file and the open old package. The two public
 * functions decide which entries get new bytes and hand that choice to Write as a function of the
 * entry's index. Write passes each entry to NewPackage, which lays the data end to end and closes
 * with the index and the header. The order is fixed: construct, Write once, then Commit, because
 * copied entries are read from the old file, which Commit closes.
 */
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
    // The key decides, not the path: a/X and b/X give one key, so the second is refused.
    // UpdatePackage relies on this when it maps each key to a single listed file.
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

  // The stored bytes are not decoded, so a compressed entry stays as it was; in its record only
  // the offset changes.
  void AddCopy(const dbpf::Entry& entry, const CheckedFile& from) {
    dbpf::Entry copy = entry;
    copy.offset = Place(entry.stored_size);
    temp_.CopyFrom(from, entry.offset, copy.offset, entry.stored_size, scratch_, site::kUpdateCopyEntry);
    entries_.push_back(copy);
  }

  // Offset and stored size are set here from the bytes given; the caller must already have set the
  // decoded size and the compression fields, which go into the index as they are.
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
      // The DIR is encoded before its own record joins entries_, so it does not list itself. It
      // must be added before the index is encoded, or the index and the header's count would miss
      // it.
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
    // The header comes last because it needs the final entry count and the index's offset and
    // size. It fills the space at offset 0 that position_ skipped from the start.
    const auto header = dbpf::EncodeHeader(old_, static_cast<uint32_t>(entries_.size()), index_at,
                                           static_cast<uint32_t>(index.size()),
                                           static_cast<uint32_t>(std::time(nullptr)));
    temp_.WriteAt(0, header.data(), header.size(), site::kUpdateWriteDirectory);
  }

 private:
  // Hands out the next free offset and moves past it, so data lie without gaps in the order of the
  // calls. With the data starting at 96, a first entry of 100 bytes gets 96 and the next one 196.
  uint32_t Place(uint64_t length) {
    const int64_t at = position_;
    // The sum is made in 64 bits and checked before the cast, so no offset can wrap. The end of
    // the data must stay below 2^32, which also keeps every length placed here within 32 bits.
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
  // Checked before the buffer is allocated; it also lets AddResource store the length as a 32-bit
  // decoded size.
  if (length >= kPackageLimit) StopWithError("Archive Too Large", kExitTooLarge);
  std::vector<uint8_t> data(static_cast<size_t>(length));
  file.ReadAt(0, data.data(), data.size(), site::kUpdateReadListed);
  file.Close(site::kUpdateCloseListed);
  return data;
}

// An entry of `data` in `compression`, or plain when the form cannot carry
// it (or, when `only_smaller`, when compressing does not make it smaller);
// the line that says it is compressed comes only when it is.
void AddResource(NewPackage& package, const std::string& name, dbpf::Entry entry, dbpf::Compression compression,
                 const std::vector<uint8_t>& data, bool only_smaller, CompressionLevel level,
                 UpdateCounts& counts) {
  entry.decoded_size = static_cast<uint32_t>(data.size());
  entry.compression = dbpf::Compression::kNone;
  std::optional<std::vector<uint8_t>> framed;
  if (compression != dbpf::Compression::kNone) framed = dbpf::Frame(compression, data, level);
  // A replaced entry passes false for only_smaller and stays compressed even if the stream is
  // longer than the data. An appended one must gain: 1000 bytes that frame to 1000 are stored
  // plain.
  if (framed && (!only_smaller || framed->size() < data.size())) {
    entry.compression = compression;
    console::ProgressKept("Compressing " + name);
    ++counts.compressed;
  } else {
    framed.reset();
  }
  // The 2.x words: the compression id in the low half of its word, the
  // decoded size in its own field; the flag bits as before.
  const uint32_t size_flags = entry.size_flags;
  const uint32_t word_high = entry.compression_word & 0xFFFF0000u;
  dbpf::SetFieldsForWriting(entry);
  // SetFieldsForWriting may change both words, so the old flags, saved above, are put back over
  // its result. An old word 0x00010003 with a new low half of 0x0005 becomes 0x00010005. When the
  // old flags and high half are all zero, its result stands.
  if (size_flags != 0 || word_high != 0) {
    entry.size_flags = size_flags;
    entry.compression_word = word_high | (entry.compression_word & 0xFFFF);
  }
  package.AddData(entry, framed ? std::span<const uint8_t>(*framed) : std::span<const uint8_t>(data));
}

// The old package, open for reading and loaded, once the temporary file
// beside it is held (here, or by IMPORT's hold from before its first read);
// then the new one, entry by entry; then the move.
class PackageRebuild {
 public:
  explicit PackageRebuild(const std::string& target_file) : target_file_(target_file), replacement_(own_) {
    // Refused before the temporary file is created, since a target of that name would be the
    // temporary file itself.
    if (EqualIgnoringCase(NamePart(target_file), kTempArchiveName)) {
      StopWithError("Reserved Target Name", kExitRefusedName);
    }
    replacement_.BeginWithFixedName(target_file, kTempArchiveName, site::kUpdateCreateTemp);
    temp_name_ = FolderPart(target_file) + kTempArchiveName;
    Load(target_file);
  }
  // Works on the hold's temporary file and leaves own_ unused; the hold must outlive this object,
  // which keeps a reference to its replacement.
  PackageRebuild(ArchiveHold& hold, const std::string& target_file)
      : target_file_(target_file), temp_name_(hold.temp_name()), replacement_(hold.replacement()) {
    Load(target_file);
  }

 private:
  void Load(const std::string& target_file) {
    old_file_.OpenRead(target_file, site::kUpdateOpenTarget);
    const int64_t old_length = old_file_.Size(site::kUpdateTargetSize);
    // The old length stands in for the new one, which is not known yet; a package that grows can
    // still run out of space while it is written.
    if (FreeBytesFor(target_file) < old_length) Stop(kExitTooLittleSpace);
    dbpf::Reading reading = dbpf::Reading::kSound;
    contents_ = ReadPackage(old_file_, old_length, reading, site::kUpdateReadFirstBytes);
    if (!contents_) {
      if (reading == dbpf::Reading::kUnsupported) {
        StopWithError("Not A Supported EA Target File", kExitUnsupportedTarget);
      }
      StopWithError("Damaged Archive", kExitDamagedArchive);
    }
  }

 public:
  // Valid once a constructor has returned, as Load stops the run when there are no contents.
  const PackageContents& old() const { return *contents_; }

  // Every old entry but the DIR in index order, each that `new_data` gives
  // bytes for (reading them at its turn) replaced, the others copied; then
  // the appended ones.
  template <typename NewData>
  void Write(NewData&& new_data, const std::vector<Listed>& appended, bool force_compression,
             CompressionLevel level) {
    const dbpf::Package& old = contents_->package;
    NewPackage package(replacement_.file(), old);
    for (size_t e = 0; e < old.entries.size(); ++e) {
      const dbpf::Entry& entry = old.entries[e];
      // The old DIR describes the old entries; Finish builds a new one from the records actually
      // written.
      if (entry.is_dir) continue;
      const std::string& name = contents_->names[e];
      // Asked once per entry, just before it is written, so the bytes of one replacement at a time
      // are held here.
      std::optional<std::vector<uint8_t>> data = new_data(e);
      if (!data) {
        console::Progress("Copying " + name);
        package.AddCopy(entry, old_file_);
        ++counts_.copied;
        continue;
      }
      console::ProgressKept("Importing " + name);
      AddResource(package, name, entry, entry.compression, *data, false, level, counts_);
      ++counts_.replaced;
    }
    for (const Listed& listed : appended) {
      dbpf::Entry entry;
      entry.key = listed.key;
      console::ProgressKept("Adding " + listed.name);
      const dbpf::Compression compression =
          force_compression ? dbpf::NewEntryCompression(old.form) : dbpf::Compression::kNone;
      // The entry starts with default fields but for its key, so an appended file has no old flags
      // to carry over.
      AddResource(package, listed.name, entry, compression, ReadWhole(listed.path), true, level, counts_);
      ++counts_.added;
    }
    package.Finish();
  }

  // The new package made durable and moved over the old one in one step.
  void Commit() {
    // Permissions are taken while the old file is still open, and it is closed before the move,
    // because some platforms refuse to replace an open file.
    replacement_.file().raw().CopyPermissionsFrom(old_file_.raw());
    old_file_.Close(site::kUpdateCloseTarget);
    // These two lines are messages only; the replacing is done by the single Commit call below.
    console::Progress("Deleting " + target_file_);
    console::Progress("Renaming " + temp_name_ + " to " + target_file_);
    if (replacement_.Commit(site::kUpdateSyncTemp, site::kUpdateSyncFolder) != kErrNone) {
      replacement_.Keep();
      Stop(kExitRenameFailed);
    }
    ShowSummary(counts_);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
    console::Progress("Import Completed...");
    console::Write(FormatSeconds(static_cast<double>(milliseconds) * 0.001) + " seconds");
  }

 private:
  // Declared first, so the time shown at the end includes loading the old package.
  Clock::time_point start_ = Clock::now();
  std::string target_file_;
  std::string temp_name_;
  FileReplacement own_;
  FileReplacement& replacement_;
  CheckedFile old_file_;
  std::optional<PackageContents> contents_;
  UpdateCounts counts_;
};

}  // namespace

void UpdatePackage(const std::string& target_file, TStrList& file_list, bool force_compression,
                   CompressionLevel level) {
  PackageRebuild rebuild(target_file);
  const dbpf::Package& old = rebuild.old().package;
  // The listed names can be checked only after the package is loaded, because its form decides how
  // a key is read from a name.
  const std::vector<Listed> listed = ListedKeys(file_list.Names(), old.form);
  std::unordered_map<std::string, size_t> by_key;
  for (size_t i = 0; i < listed.size(); ++i) by_key.emplace(dbpf::KeyText(old.form, listed[i].key), i);
  // Per old entry, the listed file that replaces it.
  std::vector<const Listed*> replacing(old.entries.size(), nullptr);
  std::vector<bool> replaces(listed.size(), false);
  // Entries that share a key all get the same listed file, which is then read again for each. The
  // pointers into listed stay valid because it does not change after this.
  for (size_t e = 0; e < old.entries.size(); ++e) {
    if (const auto found = by_key.find(dbpf::KeyText(old.form, old.entries[e].key)); found != by_key.end()) {
      replacing[e] = &listed[found->second];
      replaces[found->second] = true;
    }
  }
  std::vector<Listed> appended;
  TStrList remaining;
  for (size_t i = 0; i < listed.size(); ++i) {
    if (replaces[i]) continue;
    appended.push_back(listed[i]);
    remaining.Append(listed[i].path);
  }
  // What is left are the files to be appended. Write does not need the list, as Listed holds its
  // own copies of the paths.
  file_list = std::move(remaining);

  rebuild.Write(
      [&](size_t e) -> std::optional<std::vector<uint8_t>> {
        if (replacing[e] == nullptr) return std::nullopt;
        return ReadWhole(replacing[e]->path);
      },
      appended, force_compression, level);
  rebuild.Commit();
}

void ReplacePackageEntries(ArchiveHold& hold, const std::string& target_file,
                           const std::vector<EntryReplacement>& replacements, CompressionLevel level) {
  PackageRebuild rebuild(hold, target_file);
  std::vector<const std::vector<uint8_t>*> new_data(rebuild.old().package.entries.size(), nullptr);
  for (const EntryReplacement& replacement : replacements) {
    // An index past the last entry is ignored, and of two replacements for one entry the later
    // wins. One aimed at the DIR has no effect, since Write skips it.
    if (replacement.entry < new_data.size()) new_data[replacement.entry] = &replacement.data;
  }
  rebuild.Write(
      [&](size_t e) -> std::optional<std::vector<uint8_t>> {
        if (new_data[e] == nullptr) return std::nullopt;
        return *new_data[e];
      },
      {}, false, level);
  rebuild.Commit();
}

}  // namespace quorvel
