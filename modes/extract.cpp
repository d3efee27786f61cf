#include "modes/extract.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/entry_names.h"
#include "archive/loading.h"
#include "support/console.h"
#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/file_replacement.h"
#include "support/paths.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/work_pool.h"

namespace quorvel {
namespace {

bool IsReadableKind(FileKind kind) {
  return kind == fkBigArchive || kind == fkC0FBArchive || kind == fkCompressedArchive ||
         kind == fkPackage;
}

// The folder extraction writes to, opened once: every output is reached from
// it part by part, never through a link.
void OpenDestination(OutputFolder& destination) {
  if (const int error = destination.Open("")) StopWithRuntimeError(error, site::kExtractOpenFolder);
}

constexpr WriteSites kExtractSites{site::kExtractCreate, site::kExtractWrite, site::kExtractSync,
                                  site::kExtractSyncFolder, site::kExtractReplace};
const std::string kExtractTempPrefix = "~0ext";

// One entry to write, or one refused, in the order the run meets them.
struct Step {
  const DirectoryEntry* entry;
  std::string shown;  // the name its message shows
  bool make_folders;
  bool refused;
};

// An entry made ready ahead of its turn: its bytes, and, where it could be
// done, its new file written beside its place.
struct PreparedEntry {
  bool read = false;  // false: read at the turn, which meets the failure
  std::vector<uint8_t> data;
  std::unique_ptr<FileReplacement> written;
};

// The entry is read before its output is created, so a damaged entry never
// empties an existing file of that name or makes its folders. Every file,
// new or replaced, is written under a temporary name and moved into place
// in one step, so a stop leaves the old file or none, never part of one. A
// replaced file is made durable before the move, as every replaced file is,
// and its folder once after the run's moves; a new one is not waited for on
// the disk one by one (a sync for each of thousands of small entries costs
// more than the extraction), and the archive it came from is not touched.
// False when the entry is refused: a link on its way or at its name, or a
// name the system cannot take.
bool WriteEntry(const ArchiveReader& archive, const DirectoryEntry& entry, const std::vector<uint8_t>& data,
                std::unique_ptr<FileReplacement> written, bool make_folders, OutputFolder& destination,
                FolderSyncs& syncs);

bool ExtractEntry(const ArchiveReader& archive, const Step& step, PreparedEntry& prepared,
                  OutputFolder& destination, FolderSyncs& syncs) {
  const DirectoryEntry& entry = *step.entry;
  console::ProgressKept("Extracting " + step.shown);
  if (!prepared.read) prepared.data = archive.ReadEntry(entry, entry.Size, site::kExtractReadEntry);
  return WriteEntry(archive, entry, prepared.data, std::move(prepared.written), step.make_folders, destination,
                    syncs);
}

// `written`: the file written ahead, if any, moved into place where its
// place is unchanged.
bool WriteEntry(const ArchiveReader& archive, const DirectoryEntry& entry, const std::vector<uint8_t>& data,
                std::unique_ptr<FileReplacement> written, bool make_folders, OutputFolder& destination,
                FolderSyncs& syncs) {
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
  return PlaceMadeUpFile(destination, entry.Name, make_folders, data, std::move(written),
                         MadeUpSync::kWhenReplacing, syncs, kExtractSites, kExtractTempPrefix);
}

// Whether workers may write the entries' new files ahead: not when a part
// of a name could be a temporary name of the run (they all begin "~0"),
// which a turn would then replace under a later file's feet.
bool MayWriteAhead(const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    const std::string& name = step.entry->Name;
    if (name.rfind("~0", 0) == 0 || name.find("/~0") != std::string::npos ||
        name.find("\\~0") != std::string::npos) {
      return false;
    }
  }
  return ThreadCount() > 1;
}

// The temporary name of the `i`th step's file written ahead: a number of its
// own, so that files written ahead into one folder never try one another's
// names.
std::string AheadTag(size_t i) { return "~0exa" + std::to_string(i) + "-"; }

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

struct ExtractCounts {
  size_t extracted = 0;
  int refused = 0;
};

// Entries are handed to the workers in runs of consecutive ones, so that
// thousands of small entries do not cost a hand-over each.
constexpr size_t kMostEntriesInARun = 256;
constexpr uint64_t kMostBytesInARun = uint64_t{1} << 20;
// The most threads an extraction uses. Its turns are mostly the caller's
// creates and moves, and workers that look up names in the same folders
// meanwhile slow those down: with 20,000 small entries, 15 threads took a
// sixth longer than one, 4 as long as one.
constexpr int kMostExtractionThreads = 4;

// The runs of `steps`, each [first, end): consecutive entries up to the
// limits above (a larger entry is a run of its own).
std::vector<std::pair<size_t, size_t>> RunsOf(const std::vector<Step>& steps) {
  std::vector<std::pair<size_t, size_t>> runs;
  uint64_t bytes = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const uint64_t size = steps[i].refused ? 0 : static_cast<uint64_t>(steps[i].entry->Size);
    if (runs.empty() || runs.back().second - runs.back().first == kMostEntriesInARun ||
        bytes + size > kMostBytesInARun) {
      runs.emplace_back(i, i);
      bytes = 0;
    }
    ++runs.back().second;
    bytes += size;
  }
  return runs;
}

// Workers read the coming entries and, where they may, write each one's new
// file beside its place (durable when it replaces a file); the calling
// thread shows the messages, moves the files into place in the run's order,
// and syncs each folder that had a file replaced once after the moves. An
// entry whose read or write ahead fails is left to its turn, which meets the
// failure in its place.
ExtractCounts ExtractSteps(const ArchiveReader& archive, const std::vector<Step>& steps) {
  OutputFolder destination;
  OpenDestination(destination);
  OutputFolderPool ahead_folders("");
  const bool ahead = MayWriteAhead(steps);
  const std::vector<std::pair<size_t, size_t>> runs = RunsOf(steps);
  std::vector<uint64_t> sizes;
  sizes.reserve(runs.size());
  for (const auto& [first, end] : runs) {
    uint64_t bytes = 0;
    for (size_t i = first; i < end; ++i) bytes += steps[i].refused ? 0 : static_cast<uint64_t>(steps[i].entry->Size);
    sizes.push_back(bytes);
  }
  const uint64_t budget = MemoryBudgetFor(sizes);
  const auto prepare_entry = [&](size_t i) {
    const Step& step = steps[i];
    PreparedEntry prepared;
    if (step.refused) return prepared;
    try {
      prepared.data = archive.ReadEntry(*step.entry, step.entry->Size, site::kExtractReadEntry);
    } catch (const ProgramStop&) {
      return prepared;
    }
    prepared.read = true;
    if (ahead) {
      prepared.written = WriteMadeUpAhead(ahead_folders, step.entry->Name, prepared.data,
                                          MadeUpSync::kWhenReplacing, budget, AheadTag(i));
    }
    return prepared;
  };
  FolderSyncs syncs;
  Refusals refusals;
  size_t extracted = 0;
  RunInOrder<std::vector<PreparedEntry>>(
      sizes, std::min(ThreadCount(), kMostExtractionThreads), budget,
      [&](size_t run) {
        std::vector<PreparedEntry> prepared;
        for (size_t i = runs[run].first; i < runs[run].second; ++i) prepared.push_back(prepare_entry(i));
        return prepared;
      },
      [&](size_t run, std::vector<PreparedEntry>& prepared) {
        for (size_t i = runs[run].first; i < runs[run].second; ++i) {
          const Step& step = steps[i];
          if (!step.refused && ExtractEntry(archive, step, prepared[i - runs[run].first], destination, syncs)) {
            ++extracted;
          } else {
            refusals.Report(step.entry->Name);
          }
        }
      },
      Caller::kHelps);
  syncs.SyncAll(site::kExtractSyncFolder);
  return {extracted, refusals.count()};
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

  OutputFolder destination;
  OpenDestination(destination);
  FolderSyncs syncs;
  size_t extracted = 0;
  Refusals refusals;
  for (const Chosen& c : chosen) {
    console::ProgressKept("Extracting " + ShowName(c.shown));
    const std::optional<std::vector<uint8_t>> data = archive.ReadResource(c.entry, site::kExtractReadEntry);
    if (!data) StopWithError("Damaged Archive", kExitDamagedArchive);
    if (WriteEntry(archive, archive.directory().entries[c.entry], *data, nullptr, c.make_folders, destination,
                   syncs)) {
      ++extracted;
    } else {
      refusals.Report(contents.names[c.entry]);
    }
  }
  syncs.SyncAll(site::kExtractSyncFolder);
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
  std::vector<Step> steps;
  for (const DirectoryEntry& entry : archive.directory().entries) {
    const bool safe = IsSafeEntryName(entry.Name);
    bool taken = false;  // extracted or refused by a plain name
    if (const auto listed = plain.find(entry.Name); listed != plain.end()) {
      for (const size_t i : listed->second) {
        found[i] = true;
        if (safe || !taken) steps.push_back({&entry, names[i], false, !safe});
        taken = true;
      }
    }
    bool matched = false;
    for (const size_t i : patterns) {
      if (MatchesNamePattern(names[i], entry.Name)) matched = found[i] = true;
    }
    if (matched && !taken) steps.push_back({&entry, ShowName(entry.Name), true, !safe});
  }
  const ExtractCounts counts = ExtractSteps(archive, steps);
  archive.Close(site::kExtractCloseArchive);
  for (size_t i = 0; i < names.size(); ++i) {
    if (!found[i]) WarnNotFound(names[i], target_file, archive.directory().entries);
  }
  console::Summary(std::to_string(counts.extracted) + " extracted");
  if (counts.refused > 0) Stop(kExitRefusedName);
}

}  // namespace quorvel
