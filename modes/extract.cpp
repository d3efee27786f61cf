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
  return kind == fkBigArchive || kind == fkC0FBArchive || kind == fkCompressedArchive;
}

// The entry is read before its output is created, so a damaged entry never
// empties an existing file of that name or makes its folders. Every file,
// new or replaced, is written under a temporary name and moved into place
// in one step, so a stop leaves the old file or none, never part of one. A
// replaced file is made durable before the move, as every replaced file is;
// a new one is not waited for on the disk one by one (a sync for each of
// thousands of small entries costs more than the extraction), and the
// archive it came from is not touched. False when the entry is refused: a
// link on its way or at its name, or a name the system cannot take.
bool ExtractEntry(const ArchiveReader& archive, const DirectoryEntry& entry,
                  const std::string& shown_name, bool make_folders, OutputFolder& destination) {
  console::ProgressKept("Extracting " + shown_name);
  const std::vector<uint8_t> data = archive.ReadEntry(entry, entry.Size, site::kExtractReadEntry);
  // Folders are made only where they are missing, so none is made on the
  // way to the archive itself.
  const OutputFolder::Place place = destination.Find(entry.Name, make_folders);
  if (IsRefusedName(place.error)) return false;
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
  // A read-only file stays as it is, as a file opened for writing would;
  // so does a folder, a FIFO or a device of that name.
  FileReplacement replacement;
  if (const int error = replacement.TryBeginIn(place.folder->Duplicate(), place.leaf, "~0ext")) {
    if (IsRefusedName(error)) return false;
    StopWithRuntimeError(error, site::kExtractCreate, entry.Name);
  }
  replacement.file().WriteAt(0, data.data(), data.size(), site::kExtractWrite);
  const bool durable = replacement.replaces_existing();
  if (const int error = replacement.Commit(site::kExtractSync, site::kExtractSyncFolder, durable)) {
    if (IsRefusedName(error)) return false;
    StopWithRuntimeError(error, site::kExtractReplace, entry.Name);
  }
  return true;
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
  // The folder extraction writes to, opened once: every output is reached
  // from it part by part, never through a link.
  OutputFolder destination;
  if (const int error = destination.Open("")) StopWithRuntimeError(error, site::kExtractOpenFolder);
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
