// The archive rebuild.
//
// The run in order:
//  1. The temporary archive beside the target is created and locked before
//     the target is even looked at, so two runs on one archive never mix: the
//     second either stops at once with a sharing violation, or runs after the
//     first and starts from its result.
//  2. The old archive (when there is one) is opened, its free-space test made
//     and its directory loaded.
//  3. The new directory is planned whole: which old entries are kept or
//     replaced and which listed files are appended, and so where the data
//     begin. Layout limits that the plan already breaks are refused here.
//  4. The data go in one after another right after the directory; kept
//     entries and listed files that are stored as they are pass from file to
//     file by the kernel's copy, and only a file that may be compressed is
//     read into memory. Kept entries that lie back to back are copied in one
//     go, but always before the next step is shown, so the last line of a
//     run that stops names the step that failed. The directory records are
//     gathered in memory.
//  5. The header and the directory are written in one piece, the archive is
//     made durable, and it is moved over the target in one step. Until that
//     move the target is never written, so whatever stops the run leaves the
//     whole old archive in place.
#include "modes/update.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/entry_names.h"
#include "modes/read_back.h"
#include "support/console.h"
#include "archive/formats.h"
#include "modes/package_update.h"
#include "support/byte_order.h"
#include "codec/encoder.h"
#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/file_replacement.h"
#include "support/paths.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/work_pool.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

// Positions and sizes are signed 32-bit numbers: a BIGF archive stays below
// 2 GiB. C0FB fields are 24 bits for Offset and Size, 16 bits for the count
// and for the directory end less 4.
constexpr int64_t kBigfFileLimit = int64_t{1} << 31;
constexpr int64_t kC0fbFieldLimit = int64_t{1} << 24;
constexpr int64_t kC0fbMaxCount = 65535;
constexpr int64_t kC0fbMaxDirEnd = 65535 + 4;

FreeSpaceProbe& TheFreeSpaceProbe() {
  static FreeSpaceProbe probe = nullptr;
  return probe;
}

int64_t FreeSpaceFor(const std::string& target_file) {
  const FreeSpaceProbe probe = TheFreeSpaceProbe();
  return probe != nullptr ? probe(target_file) : FreeBytesFor(target_file);
}

bool IsArchiveKind(FileKind kind) { return kind == fkBigArchive || kind == fkC0FBArchive; }

// Which listed file, if any, replaces each old entry, and which listed files
// replace nothing. A bare name listed k times replaces the first k entries
// that bear it (ignoring case), the lowest list index first; the listed files
// left over are appended in list order. One index keyed by the case-folded
// name keeps this linear in entries plus listed files.
struct Matching {
  std::vector<int32_t> replacement;  // per old entry: the listed index, or -1 to keep it
  std::vector<int32_t> appended;     // listed indices, in list order
};

Matching MatchNames(const std::vector<DirectoryEntry>& old_entries,
                    const std::vector<std::string>& bare_names) {
  struct Waiting {
    std::vector<int32_t> indices;  // in list order
    size_t next = 0;               // the first not yet used
  };
  std::unordered_map<std::string, Waiting> waiting;
  waiting.reserve(bare_names.size());
  for (size_t i = 0; i < bare_names.size(); ++i) {
    waiting[FoldCase(bare_names[i])].indices.push_back(static_cast<int32_t>(i));
  }

  Matching matching;
  matching.replacement.assign(old_entries.size(), -1);
  std::vector<bool> used(bare_names.size(), false);
  if (!waiting.empty()) {
    for (size_t e = 0; e < old_entries.size(); ++e) {
      const auto found = waiting.find(FoldCase(old_entries[e].Name));
      if (found == waiting.end() || found->second.next == found->second.indices.size()) continue;
      const int32_t listed = found->second.indices[found->second.next++];
      matching.replacement[e] = listed;
      used[static_cast<size_t>(listed)] = true;
    }
  }
  for (size_t i = 0; i < bare_names.size(); ++i) {
    if (!used[i]) matching.appended.push_back(static_cast<int32_t>(i));
  }
  return matching;
}

// The new archive's directory end: the header and one record per entry, old
// entries under their stored names, appended ones under their bare names.
int64_t PlannedDirEnd(Layout layout, const std::vector<DirectoryEntry>& old_entries,
                      const std::vector<std::string>& bare_names, const Matching& matching) {
  int64_t dir_end = static_cast<int64_t>(HeaderLength(layout));
  for (const DirectoryEntry& entry : old_entries) {
    dir_end += static_cast<int64_t>(EncodedRecordLength(layout, entry.Name.size()));
  }
  for (const int32_t listed : matching.appended) {
    dir_end += static_cast<int64_t>(
        EncodedRecordLength(layout, bare_names[static_cast<size_t>(listed)].size()));
  }
  return dir_end;
}

// Reads a listed file whole through checked calls.
std::vector<uint8_t> ReadListedFile(const CheckedFile& listed, int64_t length) {
  std::vector<uint8_t> data(static_cast<size_t>(length));
  listed.ReadAt(0, data.data(), data.size(), site::kUpdateReadListed);
  return data;
}

// The old archive, open for reading, with its length and its directory.
struct OldArchive {
  CheckedFile file;
  int64_t length = 0;
  Directory directory;
};

// The old archive's layout style, or a new archive's: packed, today's
// header fields.
LayoutStyle StyleOfOld(const OldArchive* old) {
  return old != nullptr ? StyleOf(old->directory, old->length) : LayoutStyle{};
}

// The temporary archive being filled: data at the running data position,
// each entry's start rounded up to the style's alignment, records gathered
// in memory for one write at the end.
class NewArchive {
 public:
  NewArchive(CheckedFile& temp, Layout layout, const LayoutStyle& style)
      : temp_(temp), layout_(layout), style_(style) {}

  // Takes the planned directory end; refuses what the layout cannot hold.
  // The bytes an archive of the other family keeps between its records and
  // its data are copied from the old archive now, before any entry.
  void Begin(int64_t dir_end, size_t entry_count, const OldArchive* old) {
    if (layout_ == Layout::kC0fb &&
        (static_cast<int64_t>(entry_count) > kC0fbMaxCount || dir_end > kC0fbMaxDirEnd)) {
      RefuseTooLarge();
    }
    if (dir_end + style_.lead_length >= kBigfFileLimit) RefuseTooLarge();
    directory_.assign(static_cast<size_t>(dir_end), 0);
    dir_pos_ = HeaderLength(layout_);
    data_pos_ = dir_end;
    entry_count_ = entry_count;
    if (old != nullptr && style_.lead_length > 0) {
      temp_.CopyFrom(old->file, style_.lead_from, data_pos_, style_.lead_length, scratch_,
                     site::kUpdateCopyEntry);
      data_pos_ += style_.lead_length;
    }
  }

  void AddData(const std::string& name, std::span<const uint8_t> data) {
    FlushCopy();
    const int64_t at = AddRecord(name, static_cast<int64_t>(data.size()));
    temp_.WriteAt(at, data.data(), data.size(), site::kUpdateWriteData);
  }

  // Called before a kept entry is announced: the copy still pending is made
  // now unless the entry follows on from it, so a copy that fails is never
  // reported under a later entry's line.
  void PrepareKept(const DirectoryEntry& entry, const OldArchive& old) {
    if (!Joins(entry, old)) FlushCopy();
  }

  // An old entry, copied file to file. Entries that lie back to back in the
  // old archive go in one copy, so an archive of many small entries costs few
  // system calls. An entry that runs past the old archive's end is a short
  // read at its own copy, whatever its size: a damaged directory is reported
  // as such, not as a result too large for the layout.
  void AddKept(const DirectoryEntry& entry, const OldArchive& old) {
    if (!InsideOld(entry, old)) {
      StopWithRuntimeError(kErrShortRead, site::kUpdateCopyEntry, old.file.name());
    }
    const bool joins = Joins(entry, old);
    const int64_t at = AddRecord(entry.Name, entry.Size);
    if (joins) {
      pending_.length += entry.Size;
      return;
    }
    FlushCopy();
    pending_ = {&old.file, entry.Offset, at, entry.Size};
  }

  // The whole of a listed file of `length` bytes, copied file to file now,
  // while it is open.
  void AddFile(const std::string& name, const CheckedFile& listed, int64_t length) {
    FlushCopy();
    const int64_t at = AddRecord(name, length);
    temp_.CopyFrom(listed, 0, at, length, scratch_, site::kUpdateCopyListed);
  }

  // Header and directory in one write, ArchiveSize being the final length.
  // The other family's DirEnd is the first entry's offset less one (never
  // short of the records, so a reader always has them whole).
  void WriteDirectory(const uint8_t* old_header) {
    FlushCopy();
    if (layout_ == Layout::kBigf) {
      BigfHeader header;
      if (old_header != nullptr) std::memcpy(header.Magic, old_header, sizeof header.Magic);
      header.ArchiveSize = static_cast<uint32_t>(data_pos_);
      header.EntryCount = static_cast<uint32_t>(entry_count_);
      header.DirEnd = static_cast<uint32_t>(directory_.size());
      if (style_.little_endian_size) {
        const int64_t first = first_data_ >= 0 ? first_data_ : data_pos_;
        header.DirEnd = static_cast<uint32_t>(std::max<int64_t>(header.DirEnd, first - 1));
      }
      header.EncodeTo(directory_.data());
      if (style_.little_endian_size) PutLittle32(directory_.data() + 4, header.ArchiveSize);
      dir_end_field_ = header.DirEnd;
    } else {
      C0fbHeader header;
      header.DirEndLess4 = static_cast<uint16_t>(directory_.size() - 4);
      header.EntryCount = static_cast<uint16_t>(entry_count_);
      header.EncodeTo(directory_.data());
      dir_end_field_ = static_cast<int64_t>(directory_.size());
    }
    const size_t header_length = HeaderLength(layout_);
    header_.assign(directory_.begin(), directory_.begin() + static_cast<ptrdiff_t>(header_length));
    CallReadBackHook(directory_);
    temp_.WriteAt(0, directory_.data(), directory_.size(), site::kUpdateWriteDirectory);
  }

  // The check before the new archive replaces anything (DirectoryReadsBack).
  bool ReadsBack() const {
    return DirectoryReadsBack(temp_, layout_, header_, dir_end_field_, placed_, data_pos_);
  }

  [[noreturn]] void RefuseTooLarge() { StopWithError("Archive Too Large", kExitTooLarge); }

  // Makes the copy of the kept entries still pending. Done before anything
  // else is read or announced, so the steps happen in the order they are
  // shown.
  void FlushCopy() {
    if (pending_.source != nullptr && pending_.length > 0) {
      temp_.CopyFrom(*pending_.source, pending_.from, pending_.to, pending_.length, scratch_,
                     site::kUpdateCopyEntry);
    }
    pending_ = {};
  }

 private:
  static bool InsideOld(const DirectoryEntry& entry, const OldArchive& old) {
    return entry.Offset + entry.Size <= old.length;
  }

  // Whether the entry's data follow on from the pending copy's, in the old
  // archive and in the new one, with no padding before them.
  bool Joins(const DirectoryEntry& entry, const OldArchive& old) const {
    return pending_.source == &old.file && InsideOld(entry, old) &&
           pending_.from + pending_.length == entry.Offset &&
           pending_.to + pending_.length == data_pos_ &&
           AlignUp(data_pos_, style_.alignment) == data_pos_;
  }

  // Places the record of an entry of `length` bytes and returns where its
  // data go: the data position rounded up to the alignment, the bytes
  // skipped written as zeros.
  int64_t AddRecord(const std::string& name, int64_t length) {
    const int64_t at = AlignUp(data_pos_, style_.alignment);
    if (layout_ == Layout::kBigf ? at + length >= kBigfFileLimit
                                 : at >= kC0fbFieldLimit || length >= kC0fbFieldLimit) {
      RefuseTooLarge();
    }
    if (at > data_pos_) {
      static constexpr uint8_t kZeros[kGreatestAlignment] = {};
      temp_.WriteAt(data_pos_, kZeros, static_cast<size_t>(at - data_pos_), site::kUpdateWriteData);
    }
    if (first_data_ < 0) first_data_ = at;
    dir_pos_ += EncodeRecord(layout_, static_cast<uint32_t>(at), static_cast<uint32_t>(length),
                             name, directory_.data() + dir_pos_);
    placed_.push_back({at, length, name});
    data_pos_ = at + length;
    return at;
  }

  // A copy not yet made, grown while entries follow on in the source.
  struct PendingCopy {
    const CheckedFile* source = nullptr;
    int64_t from = 0;
    int64_t to = 0;
    int64_t length = 0;
  };

  CheckedFile& temp_;
  Layout layout_;
  LayoutStyle style_;
  int64_t first_data_ = -1;  // where the first entry's data went
  std::vector<uint8_t> directory_;  // header and records, written last
  std::vector<uint8_t> header_;     // the header as encoded, for the check
  std::vector<DirectoryEntry> placed_;  // every entry as placed, in order
  int64_t dir_end_field_ = 0;           // the directory end the header gives
  size_t dir_pos_ = 0;
  int64_t data_pos_ = 0;
  size_t entry_count_ = 0;
  std::vector<uint8_t> scratch_;  // reused by every copy that needs one
  PendingCopy pending_;
};

// Only an entry of two bytes or more can hold a stream; a shorter one is
// never read beyond its end. The old archive is only read during the run, so
// asking before the entry's turn gets the answer of the turn.
bool BeganCompressed(const OldArchive& old, const DirectoryEntry& entry) {
  if (entry.Size < 2) return false;
  uint8_t first[2] = {};
  old.file.ReadAt(entry.Offset, first, sizeof first, site::kUpdateReadFirstBytes);
  return first[0] == 0x10 && first[1] == 0xFB;
}

// ---- Importing the listed files --------------------------------------------
//
// Each listed file has a turn: it replaces an old entry, in the old
// directory's order between the kept entries, or it is appended after them.
// What comes before its first message (opening, reading and compressing it)
// is prepared by a worker thread, or on the calling thread just before the
// turn; at the turn the calling thread shows the messages and writes the
// file into the new archive, after copying the kept entries before it.

// A listed file's turn: replacing an old entry, or appended.
struct ImportJob {
  int32_t entry = -1;         // the old entry it replaces; -1 when appended
  int32_t listed = 0;         // its index in the list
  bool at_its_turn = false;   // prepared only at its turn
};

// A listed file as prepared for its turn.
struct PreparedImport {
  bool at_its_turn = false;  // nothing done yet: it is prepared at the turn
  CheckedFile listed;        // open until the turn is done
  int64_t length = 0;
  bool in_memory = false;    // `data` holds the file; otherwise it is copied file to file
  std::vector<uint8_t> data;
  bool compressed = false;   // `stream` holds `data` compressed
  ByteBuffer stream;
  CompressionLevel level = CompressionLevel::kRules;  // of the stream it gets
};

// Whether the data begin as a shape file does; the kind test at the turn
// decides.
bool LooksLikeShape(const std::vector<uint8_t>& data) {
  return data.size() >= 2 && KindOfSignature(SignatureWord(data[0], data[1]), false) == fkShape;
}

// Compresses before the turn when the memory is there; otherwise the turn
// does it after its message, and fails there.
void CompressAhead(PreparedImport& prepared) {
  try {
    prepared.stream = CompressToStream(prepared.data, prepared.level);
    prepared.compressed = true;
  } catch (const std::bad_alloc&) {
    prepared.stream.clear();
  }
}

// A replacement up to its first message. The file is read into memory only
// when the old data were a stream, and compressed ahead when it looks like a
// shape file.
PreparedImport PrepareReplacement(const OldArchive& old, const DirectoryEntry& entry,
                                  const std::string& path, CompressionLevel level) {
  PreparedImport prepared;
  prepared.level = level;
  const bool was_compressed = BeganCompressed(old, entry);
  // Others may read the file meanwhile: the kind test opens it again.
  prepared.listed.OpenExisting(path, Access::kRead, Share::kRead, site::kUpdateOpenListed);
  prepared.length = prepared.listed.Size(site::kUpdateListedSize);
  if (!was_compressed || prepared.length > kMaxCompressLength) return prepared;
  prepared.in_memory = true;
  prepared.data = ReadListedFile(prepared.listed, prepared.length);
  if (LooksLikeShape(prepared.data)) CompressAhead(prepared);
  return prepared;
}

}  // namespace

void ShowSummary(const UpdateCounts& counts) {
  console::Summary(std::to_string(counts.replaced) + " replaced, " + std::to_string(counts.added) +
                   " added, " + std::to_string(counts.compressed) + " compressed, " +
                   std::to_string(counts.copied) + " copied");
}

namespace {

// A replacement from its first message on; the entry keeps its stored name.
// The file is compressed when the old data were a stream and it is a shape
// file, in that order of asking; one too long for a stream header is stored
// as it is.
void FinishReplacement(NewArchive& archive, const DirectoryEntry& entry, const std::string& path,
                       PreparedImport& prepared, UpdateCounts& counts) {
  ++counts.replaced;
  if (!prepared.in_memory) {
    archive.AddFile(entry.Name, prepared.listed, prepared.length);
    console::ProgressKept("Importing " + entry.Name);
  } else {
    console::ProgressKept("Importing " + entry.Name);
    if (DetectFileKind(path, 0) == fkShape) {
      if (!prepared.compressed) prepared.stream = CompressToStream(prepared.data, prepared.level);
      console::ProgressKept("Compressing " + entry.Name);
      ++counts.compressed;
      archive.AddData(entry.Name, prepared.stream);
    } else {
      archive.AddData(entry.Name, prepared.data);
    }
  }
  prepared.listed.Close(site::kUpdateCloseListed);
}

// An appended file up to its first message: read into memory and compressed
// ahead when "+" was given and it is a shape file.
PreparedImport PrepareAppended(const std::string& path, bool force_compression, CompressionLevel level) {
  PreparedImport prepared;
  prepared.level = level;
  const bool compress = force_compression && DetectFileKind(path, 0) == fkShape;
  prepared.listed.OpenExisting(path, Access::kRead, Share::kNone, site::kUpdateOpenListed);
  prepared.length = prepared.listed.Size(site::kUpdateListedSize);
  if (!compress || prepared.length > kMaxCompressLength) return prepared;
  prepared.in_memory = true;
  prepared.data = ReadListedFile(prepared.listed, prepared.length);
  CompressAhead(prepared);
  return prepared;
}

// An appended file from its first message on, under its bare name.
void FinishAppended(NewArchive& archive, const std::string& path, PreparedImport& prepared,
                    UpdateCounts& counts) {
  const std::string name = NamePart(path);
  ++counts.added;
  if (prepared.in_memory) {
    console::ProgressKept("Compressing " + name);
    ++counts.compressed;
    if (!prepared.compressed) prepared.stream = CompressToStream(prepared.data, prepared.level);
    console::ProgressKept("Adding " + name);
    archive.AddData(name, prepared.stream);
  } else {
    console::ProgressKept("Adding " + name);
    archive.AddFile(name, prepared.listed, prepared.length);
  }
  prepared.listed.Close(site::kUpdateCloseListed);
}

// The jobs in the order of their turns. A file is prepared before its turn
// only when nothing before the turn can change it or hold it: a file that is
// the target or the temporary archive, or that an earlier job already reads
// (under any name), is prepared at its turn.
std::vector<ImportJob> PlanImports(const OldArchive& old, const std::vector<std::string>& paths,
                                   const Matching& matching, const std::string& target_file,
                                   const std::string& temp_name) {
  std::vector<ImportJob> jobs;
  for (size_t e = 0; e < old.directory.entries.size(); ++e) {
    if (const int32_t listed = matching.replacement[e]; listed >= 0) {
      jobs.push_back({static_cast<int32_t>(e), listed});
    }
  }
  for (const int32_t listed : matching.appended) jobs.push_back({-1, listed});

  std::unordered_set<std::string> seen;
  for (const std::string& name : {target_file, temp_name}) {
    if (std::string identity = FileIdentity(name); !identity.empty()) seen.insert(std::move(identity));
  }
  for (ImportJob& job : jobs) {
    const std::string identity = FileIdentity(paths[static_cast<size_t>(job.listed)]);
    if (!identity.empty() && !seen.insert(identity).second) job.at_its_turn = true;
  }
  return jobs;
}

// Copies the kept entries and imports the listed files, every turn in the
// order of the new directory.
void ImportFiles(NewArchive& archive, const OldArchive& old, const std::vector<std::string>& paths,
                 const Matching& matching, bool force_compression, CompressionLevel level,
                 const std::string& target_file, const std::string& temp_name,
                 UpdateCounts& counts) {
  const std::vector<DirectoryEntry>& entries = old.directory.entries;
  const std::vector<ImportJob> jobs = PlanImports(old, paths, matching, target_file, temp_name);

  // The kept entries up to `end`, and the copy still pending: all that comes
  // before the next job's first read.
  size_t next_entry = 0;
  const auto keep_until = [&](size_t end) {
    for (; next_entry < end; ++next_entry) {
      const DirectoryEntry& entry = entries[next_entry];
      archive.PrepareKept(entry, old);
      console::Progress("Copying " + entry.Name);
      archive.AddKept(entry, old);
      ++counts.copied;
    }
    archive.FlushCopy();
  };
  const auto entry_of = [&](size_t j) {
    return j < jobs.size() && jobs[j].entry >= 0 ? static_cast<size_t>(jobs[j].entry) : entries.size();
  };
  const auto prepare = [&](const ImportJob& job) {
    const std::string& path = paths[static_cast<size_t>(job.listed)];
    return job.entry >= 0 ? PrepareReplacement(old, entries[static_cast<size_t>(job.entry)], path, level)
                          : PrepareAppended(path, force_compression, level);
  };

  std::vector<uint64_t> sizes;
  sizes.reserve(jobs.size());
  for (const ImportJob& job : jobs) sizes.push_back(PlannedFileSize(paths[static_cast<size_t>(job.listed)]));

  keep_until(entry_of(0));
  RunInOrder<PreparedImport>(
      sizes, ThreadCount(), MemoryBudgetFor(sizes),
      [&](size_t j) {
        if (!jobs[j].at_its_turn) return prepare(jobs[j]);
        PreparedImport later;
        later.at_its_turn = true;
        return later;
      },
      [&](size_t j, PreparedImport& prepared) {
        const ImportJob& job = jobs[j];
        if (prepared.at_its_turn) prepared = prepare(job);
        const std::string& path = paths[static_cast<size_t>(job.listed)];
        if (job.entry >= 0) {
          FinishReplacement(archive, entries[static_cast<size_t>(job.entry)], path, prepared, counts);
          next_entry = static_cast<size_t>(job.entry) + 1;
        } else {
          FinishAppended(archive, path, prepared, counts);
        }
        keep_until(entry_of(j + 1));
      });
}

// The temporary name must never lead to the target: creating it would empty
// the archive being rebuilt.
void RefuseTempAsTarget(const std::string& target_file, const std::string& temp_name) {
  if (EqualIgnoringCase(NamePart(target_file), kTempArchiveName) ||
      SameFile(target_file, temp_name)) {
    StopWithError("Reserved Target Name", kExitRefusedName);
  }
}

// Opens the old archive when the target is one; its free-space test comes
// before anything is written. Only done once the temporary file is held, so
// a run that waited for another reads that one's result.
bool OpenOldArchive(const std::string& target_file, OldArchive& old) {
  if (!PathExists(target_file)) return false;
  const FileKind kind = DetectFileKind(target_file, 0);
  if (!IsArchiveKind(kind)) return false;
  old.file.OpenRead(target_file, site::kUpdateOpenTarget);
  old.length = old.file.Size(site::kUpdateTargetSize);
  if (FreeSpaceFor(target_file) < old.length) {
    Stop(kExitTooLittleSpace);
  }
  old.directory = LoadDirectory(old.file, LayoutOfKind(kind));
  return true;
}

// Takes the temporary archive beside the target (where the target is a link,
// beside the file it leads to), held against other runs from here on and
// removed should the run stop before the archive has taken the target's
// place. Returns the temporary archive's name as the messages show it.
std::string BeginTempArchive(const std::string& target_file, FileReplacement& replacement) {
  RefuseTempAsTarget(target_file, FolderPart(RealFileName(target_file)) + kTempArchiveName);
  replacement.BeginWithFixedName(target_file, kTempArchiveName, site::kUpdateCreateTemp);
  return FolderPart(target_file) + kTempArchiveName;
}

// The new archive's header and directory written, given the old one's mode
// bits, made durable and moved over the target in one step. The old archive
// is not deleted first: the new one replaces it, so the target is always one
// whole archive. The two steps are still announced in their order. A failed
// move leaves the whole new archive beside the old one.
void FinishArchive(NewArchive& archive, FileReplacement& replacement, const std::string& temp_name,
                   OldArchive* old, const std::string& target_file) {
  archive.WriteDirectory(old != nullptr ? old->directory.header : nullptr);
  if (!archive.ReadsBack()) StopFailedCheck(target_file);
  if (old != nullptr) {
    // Best effort, for the owner: the mode bits are the replacement's.
    replacement.file().raw().CopyPermissionsFrom(old->file.raw());
    old->file.Close(site::kUpdateCloseTarget);
  }
  console::Progress("Deleting " + target_file);
  console::Progress("Renaming " + temp_name + " to " + target_file);
  if (replacement.Commit(site::kUpdateSyncTemp, site::kUpdateSyncFolder) != kErrNone) {
    replacement.Keep();
    Stop(kExitRenameFailed);
  }
}

// An appended file is read unshared while the archive is open: the archive
// itself, under any name, can never be added to itself. Said as it is,
// before anything is copied (an entry of its name may still be replaced by
// it, which reads it shared).
void StopIfTheArchiveIsAppended(const std::string& target_file, const std::vector<std::string>& paths,
                                const Matching& matching) {
  const std::string archive = FileIdentity(target_file);
  if (archive.empty()) return;
  for (const int32_t listed : matching.appended) {
    const std::string& path = paths[static_cast<size_t>(listed)];
    if (FileIdentity(path) == archive) {
      StopWithError("Archive Listed As Its Own File " + ShowName(path), kExitRefusedName);
    }
  }
}

void ShowElapsed(Clock::time_point start) {
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  console::Progress("Import Completed...");
  console::Write(FormatSeconds(static_cast<double>(milliseconds) * 0.001) + " seconds");
}

}  // namespace

// The target's kind is detected once the temporary file is held: an earlier
// run may have replaced the archive meanwhile.
void UpdateArchive(const std::string& target_file, TStrList& file_list, bool force_compression,
                   CompressionLevel level) {
  if (PathExists(target_file) && DetectFileKind(target_file, 0) == fkPackage) {
    UpdatePackage(target_file, file_list, force_compression, level);
    return;
  }
  const Clock::time_point start = Clock::now();
  FileReplacement replacement;
  const std::string temp_name = BeginTempArchive(target_file, replacement);
  CheckedFile& temp = replacement.file();

  OldArchive old;
  const bool has_old = OpenOldArchive(target_file, old);
  const Layout layout = has_old ? old.directory.layout : Layout::kBigf;
  const std::vector<DirectoryEntry>& old_entries = old.directory.entries;

  const std::vector<std::string> paths = file_list.Names();
  std::vector<std::string> bare_names;
  bare_names.reserve(paths.size());
  for (const std::string& path : paths) bare_names.push_back(NamePart(path));
  const Matching matching = MatchNames(old_entries, bare_names);
  StopIfTheArchiveIsAppended(target_file, paths, matching);

  // The list keeps only the files that replaced nothing.
  TStrList remaining;
  for (const int32_t listed : matching.appended) remaining.Append(paths[static_cast<size_t>(listed)]);
  file_list = std::move(remaining);

  NewArchive archive(temp, layout, StyleOfOld(has_old ? &old : nullptr));
  archive.Begin(PlannedDirEnd(layout, old_entries, bare_names, matching),
                old_entries.size() + matching.appended.size(), has_old ? &old : nullptr);

  UpdateCounts counts;
  ImportFiles(archive, old, paths, matching, force_compression, level, target_file, temp_name,
              counts);

  FinishArchive(archive, replacement, temp_name, has_old ? &old : nullptr, target_file);
  ShowSummary(counts);
  ShowElapsed(start);
}

ArchiveHold::ArchiveHold(const std::string& target_file)
    : temp_name_(BeginTempArchive(target_file, replacement_)) {}

bool IsUpdatableArchive(const std::string& name) {
  const FileKind kind = DetectFileKind(name, 0);
  return IsArchiveKind(kind) || kind == fkPackage;
}

void ReplaceArchiveEntries(ArchiveHold& hold, const std::string& target_file,
                           const std::vector<EntryReplacement>& replacements,
                           const std::vector<AppendedEntry>& appended) {
  const Clock::time_point start = Clock::now();
  FileReplacement& replacement = hold.replacement_;
  const std::string& temp_name = hold.temp_name_;
  CheckedFile& temp = replacement.file();

  OldArchive old;
  if (!OpenOldArchive(target_file, old)) StopWithError("Not A Supported EA Target File", kExitUnsupportedTarget);
  const std::vector<DirectoryEntry>& entries = old.directory.entries;
  std::vector<const std::vector<uint8_t>*> new_data(entries.size(), nullptr);
  for (const EntryReplacement& replacement : replacements) {
    if (replacement.entry < entries.size()) new_data[replacement.entry] = &replacement.data;
  }

  NewArchive archive(temp, old.directory.layout, StyleOfOld(&old));
  Matching matching;
  matching.replacement.assign(entries.size(), -1);
  std::vector<std::string> appended_names;
  for (const AppendedEntry& entry : appended) {
    matching.appended.push_back(static_cast<int32_t>(appended_names.size()));
    appended_names.push_back(entry.name);
  }
  archive.Begin(PlannedDirEnd(old.directory.layout, entries, appended_names, matching),
                entries.size() + appended.size(), &old);
  UpdateCounts counts;
  for (size_t e = 0; e < entries.size(); ++e) {
    const DirectoryEntry& entry = entries[e];
    if (new_data[e] != nullptr) {
      archive.FlushCopy();
      console::ProgressKept("Importing " + entry.Name);
      archive.AddData(entry.Name, *new_data[e]);
      ++counts.replaced;
    } else {
      archive.PrepareKept(entry, old);
      console::Progress("Copying " + entry.Name);
      archive.AddKept(entry, old);
      ++counts.copied;
    }
  }
  for (const AppendedEntry& entry : appended) {
    if (entry.compressed) {
      console::ProgressKept("Compressing " + entry.name);
      ++counts.compressed;
    }
    console::ProgressKept("Adding " + entry.name);
    archive.AddData(entry.name, entry.data);
    ++counts.added;
  }

  FinishArchive(archive, replacement, temp_name, &old, target_file);
  ShowSummary(counts);
  ShowElapsed(start);
}

std::string FormatSeconds(double seconds) {
  // Rounded to whole thousandths first, so halves go away from zero rather
  // than to the even neighbour.
  const long long thousandths = std::llround(seconds * 1000.0);
  const unsigned long long magnitude =
      thousandths < 0 ? 0ULL - static_cast<unsigned long long>(thousandths)
                      : static_cast<unsigned long long>(thousandths);
  char text[48];
  std::snprintf(text, sizeof text, "%s%llu.%03llu", thousandths < 0 ? "-" : "", magnitude / 1000,
                magnitude % 1000);
  char padded[64];
  std::snprintf(padded, sizeof padded, "%11s", text);
  return padded;
}

void SetFreeSpaceProbe(FreeSpaceProbe probe) { TheFreeSpaceProbe() = probe; }

}  // namespace quorvel
