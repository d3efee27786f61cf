#include "modes/extract.h"

#include <unordered_map>
#include <vector>

#include "archive/entry_names.h"
#include "archive/loading.h"
#include "support/console.h"
#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/file_replacement.h"
#include "support/stop.h"
#include "support/text.h"

namespace quorvel {
namespace {

bool IsReadableKind(FileKind kind) {
  return kind == fkBigArchive || kind == fkC0FBArchive || kind == fkCompressedArchive ||
         kind == fkPackage;
}

// The folder extraction writes to, opened once; every output is reached from
// it part by part, never through a link, so a link planted in the folder (at
// a folder part or at the file itself) cannot lead a write outside. Each
// folder is opened once and kept, with the index its names are found by.
class Destination {
 public:
  void Open() {
    if (const int error = base_.Open("")) StopWithRuntimeError(error, site::kExtractOpenFolder);
  }

  // Where an entry goes: its folder, and its leaf as the folder holds it.
  struct Place {
    int error = kErrNone;  // kErrLinkRefused, kErrNameTooLong: refused
    std::string failed;    // the folder part that gave `error`
    Folder* folder = nullptr;
    std::string leaf;
  };

  // Walks the stored name's folder parts, making the missing ones when
  // `make_folders` is set (a pattern's match); without it they must exist.
  Place Find(const std::string& name, bool make_folders) {
    Place place;
    Folder* folder = &base_;
    std::string key;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
      if (i < name.size() && name[i] != '\\' && name[i] != '/') continue;
      const std::string part = name.substr(start, i - start);
      start = i + 1;
      if (i == name.size()) {
        place.folder = folder;
        place.leaf = folder->NameOnDisk(part);
        return place;
      }
      if (part.empty()) continue;
      key += FoldCase(part) + "/";
      auto found = folders_.find(key);
      if (found == folders_.end()) {
        Folder child;
        if (const int error = child.OpenChild(*folder, part, make_folders)) {
          place.error = error;
          place.failed = name.substr(0, i);
          return place;
        }
        // Open folders are kept up to a limit; beyond it all are let go
        // (after the walk, which still needs its parent) and opened again
        // when met.
        if (folders_.size() >= kMostFoldersOpen) {
          spare_ = std::move(folders_);
          folders_.clear();
        }
        found = folders_.emplace(key, std::move(child)).first;
      }
      folder = &found->second;
    }
    return place;
  }

 private:
  static constexpr size_t kMostFoldersOpen = 256;
  Folder base_;
  std::unordered_map<std::string, Folder> folders_;  // by folded path below base_
  std::unordered_map<std::string, Folder> spare_;    // let go at the next overflow
};

// A name the system cannot take (a link on the way, or too long) is refused
// like an unsafe one.
bool IsRefusal(int error) {
  return error == kErrLinkRefused || error == kErrNameTooLong || error == kErrInvalidName;
}

// Writes a new file under a name that was free; it is removed again should
// the write fail or the run stop before it is whole. False when the system
// refuses the name (too long).
bool WriteNewFile(Folder& folder, const std::string& leaf, const std::vector<uint8_t>& data) {
  CheckedFile output;
  if (const int error = folder.CreateNewFile(leaf, &output.raw())) {
    if (IsRefusal(error)) return false;
    StopWithRuntimeError(error, site::kExtractCreate, folder.path() + leaf);
  }
  output.Named(folder.path() + leaf);
  RegisterTemporaryFile(output.name());
  struct RemoveUnlessWhole {
    Folder& folder;
    const std::string& leaf;
    CheckedFile& output;
    bool whole = false;
    ~RemoveUnlessWhole() {
      ForgetTemporaryFile(output.name());
      if (whole) return;
      output.raw() = File();
      folder.Remove(leaf);
    }
  } guard{folder, leaf, output};
  output.WriteAt(0, data.data(), data.size(), site::kExtractWrite);
  output.Close(site::kExtractClose);
  guard.whole = true;
  return true;
}

// Replaces an existing file through the one atomic replace.
void ReplaceExistingFile(const Folder& folder, const std::string& leaf,
                         const std::vector<uint8_t>& data) {
  FileReplacement replacement;
  replacement.BeginIn(folder.Duplicate(), leaf, site::kExtractCreate, "~0ext");
  replacement.file().WriteAt(0, data.data(), data.size(), site::kExtractWrite);
  if (const int error = replacement.Commit(site::kExtractSync, site::kExtractSyncFolder)) {
    StopWithRuntimeError(error, site::kExtractReplace, folder.path() + leaf);
  }
}

// The entry is read before its output is created, so a damaged entry never
// empties an existing file of that name or makes its folders. False when the
// entry is refused: a link on its way or at its name, or a name the system
// cannot take.
bool WriteEntry(const ArchiveReader& archive, const DirectoryEntry& entry,
                const std::vector<uint8_t>& data, bool make_folders, Destination& destination);

bool ExtractEntry(const ArchiveReader& archive, const DirectoryEntry& entry,
                  const std::string& shown_name, bool make_folders, Destination& destination) {
  console::ProgressKept("Extracting " + shown_name);
  return WriteEntry(archive, entry, archive.ReadEntry(entry, entry.Size, site::kExtractReadEntry),
                    make_folders, destination);
}

bool WriteEntry(const ArchiveReader& archive, const DirectoryEntry& entry,
                const std::vector<uint8_t>& data, bool make_folders, Destination& destination) {  // Folders are made only where they are missing, so none is made on the
  // way to the archive itself.
  const Destination::Place place = destination.Find(entry.Name, make_folders);
  if (IsRefusal(place.error)) return false;
  if (place.error != kErrNone) {
    StopWithRuntimeError(place.error, make_folders ? site::kExtractCreateFolder : site::kExtractCreate,
                         make_folders ? place.failed : entry.Name);
  }
  // Writing the output would replace the archive being read: the file is
  // compared with the open archive itself, whatever name, case or link
  // leads to either.
  if (place.folder->HoldsFile(place.leaf, archive.file())) {
    StopWithError("Entry Would Overwrite Archive", kExitRefusedName);
  }
  switch (place.folder->KindOf(place.leaf)) {
    case Folder::Kind::kLink:
      return false;
    case Folder::Kind::kFolder:
      StopWithRuntimeError(kErrAccessDenied, site::kExtractCreate, entry.Name);
    case Folder::Kind::kNone:
      return WriteNewFile(*place.folder, place.leaf, data);
    case Folder::Kind::kFile:
      // A read-only file stays as it is, as a file opened for writing would.
      if (const int error = place.folder->CheckWritable(place.leaf)) {
        StopWithRuntimeError(error, site::kExtractCreate, entry.Name);
      }
      ReplaceExistingFile(*place.folder, place.leaf, data);
      return true;
    default:
      ReplaceExistingFile(*place.folder, place.leaf, data);
      return true;
  }
}

// Refused names are notes: on a screen on the rows below the status line,
// one row each, so that the status line's later messages leave them in
// view; elsewhere each is a line of its own.
class Refusals {
 public:
  void Report(const std::string& name) {
    console::WriteNote("QUORVEL ERROR: Unsafe Entry Name " + ShowName(name));
    ++count_;
  }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

// A listed name that took no entry: a warning that names the archive, and,
// for a plain name, the first entry whose name differs from it only in case
// (the plain names are compared byte for byte).
void WarnNotFound(const std::string& listed, const std::string& target_file,
                  const std::vector<DirectoryEntry>& entries) {
  if (IsNamePattern(listed)) {
    console::Warn(ShowName(listed) + ": no entry matches in " + ShowName(target_file));
    return;
  }
  std::string words = ShowName(listed) + ": no entry of that name in " + ShowName(target_file);
  for (const DirectoryEntry& entry : entries) {
    if (EqualIgnoringCase(entry.Name, listed)) {
      words += " (" + ShowName(entry.Name) + " differs only in case)";
      break;
    }
  }
  console::Warn(words);
}

// A package's entries by key: a listed name that is a key name (either case,
// any extension or none) takes every entry of that key, the DIR included,
// under the entry's own name; a pattern takes every entry whose name it
// matches but the DIR. Every compressed entry asked for is decoded once
// before anything is written, so a damaged one stops the run with nothing
// extracted; then each is written as its decoded resource.
void ExtractPackage(const ArchiveReader& archive, const std::string& target_file,
                    const std::vector<std::string>& names) {
  const PackageContents& contents = archive.package();
  const dbpf::Package& package = contents.package;
  std::unordered_map<std::string, std::vector<size_t>> by_key;
  std::vector<size_t> patterns;
  for (size_t i = 0; i < names.size(); ++i) {
    if (IsNamePattern(names[i])) {
      patterns.push_back(i);
    } else if (const std::optional<dbpf::Key> key = dbpf::KeyOfName(package.form, names[i])) {
      by_key[dbpf::KeyText(package.form, *key)].push_back(i);
    }
  }
  struct Chosen {
    size_t entry;
    std::string shown;
    bool make_folders;
  };
  std::vector<Chosen> chosen;
  std::vector<bool> found(names.size(), false);
  for (size_t e = 0; e < package.entries.size(); ++e) {
    const dbpf::Entry& entry = package.entries[e];
    bool taken = false;
    if (const auto listed = by_key.find(dbpf::KeyText(package.form, entry.key)); listed != by_key.end()) {
      for (const size_t i : listed->second) {
        found[i] = true;
        chosen.push_back({e, names[i], false});
      }
      taken = true;
    }
    bool matched = false;
    for (const size_t i : patterns) {
      if (!entry.is_dir && MatchesNamePattern(names[i], contents.names[e])) matched = found[i] = true;
    }
    if (matched && !taken) chosen.push_back({e, contents.names[e], true});
  }
  for (const Chosen& c : chosen) {
    if (package.entries[c.entry].compression == dbpf::Compression::kNone) continue;
    if (!archive.ReadResource(c.entry, site::kExtractReadEntry)) {
      StopWithError("Damaged Archive", kExitDamagedArchive);
    }
  }

  Destination destination;
  destination.Open();
  size_t extracted = 0;
  Refusals refusals;
  for (const Chosen& c : chosen) {
    console::ProgressKept("Extracting " + ShowName(c.shown));
    const std::optional<std::vector<uint8_t>> data = archive.ReadResource(c.entry, site::kExtractReadEntry);
    if (!data) StopWithError("Damaged Archive", kExitDamagedArchive);
    if (WriteEntry(archive, archive.directory().entries[c.entry], *data, c.make_folders, destination)) {
      ++extracted;
    } else {
      refusals.Report(contents.names[c.entry]);
    }
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (!found[i]) WarnNotFound(names[i], target_file, archive.directory().entries);
  }
  console::Summary(std::to_string(extracted) + " extracted");
  if (refusals.count() > 0) Stop(kExitRefusedName);
}

}  // namespace

void ExtractFileList(const std::string& target_file, FileKind target_kind,
                     const TStrList& file_list) {
  if (!PathExists(target_file)) {
    console::Warn(ShowName(target_file) + ": no such archive, nothing extracted");
    return;
  }
  if (!IsReadableKind(DetectFileKind(target_file, 0))) return;

  ArchiveReader archive;
  archive.Open(target_file, site::kExtractOpenArchive);
  StopUnlessLoaded(archive.Load(FormOfKind(target_kind), site::kExtractArchiveSize));
  if (archive.is_package()) {
    ExtractPackage(archive, target_file, file_list.Names());
    archive.Close(site::kExtractCloseArchive);
    return;
  }

  // Directory order outside, list order inside: files come out in the order
  // the archive stores them. A plain name is compared byte for byte, and one
  // listed twice is extracted twice; a pattern takes each entry it matches
  // once, under its stored name, and makes the folders the name holds. An
  // entry whose name is unsafe is never written, however it was asked for.
  const std::vector<std::string>& names = file_list.Names();
  std::vector<bool> found(names.size(), false);
  // Plain names by name, in list order, so that the walk is linear in the
  // number of entries and names; patterns are tried one by one.
  std::unordered_map<std::string, std::vector<size_t>> plain;
  std::vector<size_t> patterns;
  for (size_t i = 0; i < names.size(); ++i) {
    if (IsNamePattern(names[i])) {
      patterns.push_back(i);
    } else {
      plain[names[i]].push_back(i);
    }
  }
  Destination destination;
  destination.Open();
  size_t extracted = 0;
  Refusals refusals;
  const auto extract = [&](const DirectoryEntry& entry, const std::string& shown, bool make_folders) {
    if (ExtractEntry(archive, entry, shown, make_folders, destination)) {
      ++extracted;
    } else {
      refusals.Report(entry.Name);
    }
  };
  for (const DirectoryEntry& entry : archive.directory().entries) {
    const bool safe = IsSafeEntryName(entry.Name);
    bool taken = false;  // extracted or refused by a plain name
    if (const auto listed = plain.find(entry.Name); listed != plain.end()) {
      for (const size_t i : listed->second) {
        found[i] = true;
        if (!safe) {
          if (!taken) refusals.Report(entry.Name);
        } else {
          extract(entry, names[i], false);
        }
        taken = true;
      }
    }
    bool matched = false;
    for (const size_t i : patterns) {
      if (MatchesNamePattern(names[i], entry.Name)) matched = found[i] = true;
    }
    if (!matched || taken) continue;
    if (!safe) {
      refusals.Report(entry.Name);
    } else {
      extract(entry, ShowName(entry.Name), true);
    }
  }
  archive.Close(site::kExtractCloseArchive);
  for (size_t i = 0; i < names.size(); ++i) {
    if (!found[i]) WarnNotFound(names[i], target_file, archive.directory().entries);
  }
  console::Summary(std::to_string(extracted) + " extracted");
  if (refusals.count() > 0) Stop(kExitRefusedName);
}

}  // namespace quorvel
