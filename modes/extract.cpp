#include "modes/extract.h"

#include <vector>

#include "archive/entry_names.h"
#include "archive/loading.h"
#include "support/console.h"
#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/stop.h"
#include "support/text.h"

namespace quorvel {
namespace {

bool IsReadableKind(FileKind kind) {
  return kind == fkBigArchive || kind == fkC0FBArchive || kind == fkCompressedArchive;
}

// Creating the output would empty the archive being read. The names are
// compared as the file system sees them (case, folder spelling, links), and
// an existing output is also compared with the open archive itself, which
// holds even when the target's name no longer leads to it.
bool WouldOverwriteArchive(const std::string& output, const std::string& target_file,
                           const File& archive) {
  if (SameFile(output, target_file)) return true;
  if (!PathExists(output)) return false;
  File existing;
  return existing.OpenExisting(output, Access::kRead, Share::kReadWrite) == kErrNone &&
         existing.SameFileAs(archive);
}

// The folders that the stored name's folder parts name, outermost first,
// below the folder extraction writes to.
void MakeFoldersFor(const std::string& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\' && name[i] != '/') continue;
    if (i == 0 || name[i - 1] == '\\' || name[i - 1] == '/') continue;
    const std::string folder = name.substr(0, i);
    if (const int error = MakeFolder(folder)) {
      StopWithRuntimeError(error, site::kExtractCreateFolder, folder);
    }
  }
}

// The entry is read before its output is created, so a damaged entry never
// empties an existing file of that name.
void ExtractEntry(const ArchiveReader& archive, const std::string& target_file,
                  const DirectoryEntry& entry, const std::string& shown_name, bool make_folders) {
  console::ProgressKept("Extracting " + shown_name);
  if (WouldOverwriteArchive(entry.Name, target_file, archive.file())) {
    StopWithError("Entry Would Overwrite Archive", kExitRefusedName);
  }
  const std::vector<uint8_t> data = archive.ReadEntry(entry, entry.Size, site::kExtractReadEntry);
  if (make_folders) MakeFoldersFor(entry.Name);
  CheckedFile output;
  output.Create(entry.Name, site::kExtractCreate);
  output.WriteAt(0, data.data(), data.size(), site::kExtractWrite);
  output.Close(site::kExtractClose);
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
  size_t extracted = 0;
  Refusals refusals;
  for (const DirectoryEntry& entry : archive.directory().entries) {
    const bool safe = IsSafeEntryName(entry.Name);
    bool taken = false;  // extracted or refused by a plain name
    bool matched = false;
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& listed = names[i];
      if (IsNamePattern(listed)) {
        if (MatchesNamePattern(listed, entry.Name)) matched = found[i] = true;
        continue;
      }
      if (listed != entry.Name) continue;
      found[i] = true;
      if (!safe) {
        if (!taken) refusals.Report(entry.Name);
      } else {
        ExtractEntry(archive, target_file, entry, listed, false);
        ++extracted;
      }
      taken = true;
    }
    if (!matched || taken) continue;
    if (!safe) {
      refusals.Report(entry.Name);
    } else {
      ExtractEntry(archive, target_file, entry, ShowName(entry.Name), true);
      ++extracted;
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
