/*
 * Opens an archive of any supported form and gives one view of its entries. The first bytes choose
 * the form, and Load then fills the directory from the file itself, from a decoded stream held in
 * memory, or from a package's index. Open comes first, then Load, and only then the reading of
 * entries, which relies on the size and the source that Load recorded. OpenAndLoad runs the first
 * steps in that order.
 */
#include "archive/loading.h"

#include <algorithm>
#include <cstring>

#include "support/error_site.h"
#include "support/stop.h"

namespace quorvel {

ArchiveForm FormOfFirstBytes(std::span<const uint8_t> first) {
  if (first.size() < 2) return ArchiveForm::kOther;
  if (dbpf::IsPackage(first)) return ArchiveForm::kPackage;
  if (IsStreamSignature(first[0], first[1])) return ArchiveForm::kStream;
  // The flag may be false here: it only chooses between the two kinds of a 10 FB word, and both
  // end in the default case.
  switch (KindOfSignature(SignatureWord(first[0], first[1]), false)) {
    case fkBigArchive: return ArchiveForm::kBigf;
    case fkC0FBArchive: return ArchiveForm::kC0fb;
    default: return ArchiveForm::kOther;
  }
}

ArchiveForm FormOfKind(FileKind kind) {
  switch (kind) {
    case fkBigArchive: return ArchiveForm::kBigf;
    case fkC0FBArchive: return ArchiveForm::kC0fb;
    case fkPackage: return ArchiveForm::kPackage;
    // Both compressed kinds share a form, since LoadFromStream looks at the decoded bytes to see
    // what they hold.
    case fkCompressed:
    case fkCompressedArchive: return ArchiveForm::kStream;
    default: return ArchiveForm::kOther;
  }
}

void ArchiveReader::Open(const std::string& name, uint32_t open_site) {
  file_.OpenRead(name, open_site);
}

ArchiveForm ArchiveReader::ReadForm(uint32_t size_site, uint32_t read_site) {
  const int64_t length = file_.Size(size_site);
  uint8_t first[8];
  // Asking for no more than the file holds keeps a file shorter than 8 bytes from failing the
  // read; with under 2 bytes it becomes kOther.
  const auto count = static_cast<size_t>(std::min<int64_t>(length, sizeof first));
  file_.ReadAt(0, first, count, read_site);
  return FormOfFirstBytes({first, count});
}

void StopUnlessLoaded(LoadResult result) {
  switch (result) {
    case LoadResult::kLoaded:
      return;
    case LoadResult::kNotAnArchive:
      StopWithError("Not A Supported EA Target File", kExitUnsupportedTarget);
    case LoadResult::kDamagedDirectory:
    case LoadResult::kDamagedStream:
      StopWithError("Damaged Archive", kExitDamagedArchive);
  }
}

LoadResult ArchiveReader::Load(ArchiveForm form, uint32_t size_site) {
  form_ = form;
  if (form == ArchiveForm::kStream) return LoadFromStream();
  if (form == ArchiveForm::kOther) return LoadResult::kNotAnArchive;
  if (form == ArchiveForm::kPackage) return LoadPackage(size_site);
  std::optional<Directory> directory =
      TryLoadDirectory(file_, form == ArchiveForm::kC0fb ? Layout::kC0fb : Layout::kBigf);
  if (!directory) return LoadResult::kDamagedDirectory;
  directory_ = std::move(*directory);
  size_ = file_.Size(size_site);
  return LoadResult::kLoaded;
}

// The whole stream is read and decoded before anything of the archive is
// looked at; the decoder refuses a declared length the stream could not
// make before it takes any memory for it.
LoadResult ArchiveReader::LoadFromStream() {
  // From here on ReadEntry copies from the decoded image instead of reading the file.
  compressed_ = true;
  const int64_t length = file_.Size(site::kStreamArchiveSize);
  std::vector<uint8_t> stream(static_cast<size_t>(length));
  file_.ReadAt(0, stream.data(), stream.size(), site::kStreamArchiveRead);
  stream_status_ = DecodeStream(stream, image_);
  if (stream_status_ != DecodeStatus::kOk) {
    image_.clear();
    return LoadResult::kDamagedStream;
  }
  const ArchiveForm inner = FormOfFirstBytes(image_);
  // A stream may hold only BIGF or C0FB; a package or a further stream inside it is turned down.
  if (inner != ArchiveForm::kBigf && inner != ArchiveForm::kC0fb) return LoadResult::kNotAnArchive;
  // The size is that of the decoded bytes, because the entries' offsets count within them and
  // Holds measures against it.
  size_ = static_cast<int64_t>(image_.size());
  std::optional<Directory> directory =
      ParseDirectory(inner == ArchiveForm::kC0fb ? Layout::kC0fb : Layout::kBigf, image_, size_);
  if (!directory) return LoadResult::kDamagedDirectory;
  directory_ = std::move(*directory);
  return LoadResult::kLoaded;
}

LoadResult ArchiveReader::LoadPackage(uint32_t size_site) {
  size_ = file_.Size(size_site);
  dbpf::Reading reading = dbpf::Reading::kSound;
  package_ = ReadPackage(file_, size_, reading, site::kDirReadEntries, &package_problem_);
  if (!package_) {
    return reading == dbpf::Reading::kUnsupported ? LoadResult::kNotAnArchive
                                                  : LoadResult::kDamagedDirectory;
  }
  const std::vector<dbpf::Entry>& entries = package_->package.entries;
  directory_.entries.reserve(entries.size());
  // The entries keep the package's order, so an index into the directory also finds the resource
  // in ReadResource. The size is the stored one, as the bytes lie in the file.
  for (size_t i = 0; i < entries.size(); ++i) {
    directory_.entries.push_back({entries[i].offset, entries[i].stored_size, package_->names[i]});
  }
  return LoadResult::kLoaded;
}

std::optional<std::vector<uint8_t>> ArchiveReader::ReadResource(size_t index, uint32_t site) const {
  return quorvel::ReadResource(file_, package_->package.entries.at(index), site);
}

LoadResult ArchiveReader::OpenAndLoad(const std::string& name) {
  Open(name, site::kInspectOpen);
  return Load(ReadForm(site::kInspectSize, site::kInspectReadFirstBytes), site::kInspectArchiveSize);
}

// Subtracting instead of adding offset and size avoids overflow, and the offset test before it
// keeps the difference from going negative. In 100 bytes, an entry at 90 fits with size 10 but not
// with 11.
bool ArchiveReader::Holds(const DirectoryEntry& entry) const {
  return entry.Offset >= 0 && entry.Size >= 0 && entry.Offset <= size_ &&
         entry.Size <= size_ - entry.Offset;
}

// Only the bytes asked for have to lie in the archive, not the whole entry: of 50 bytes recorded
// at 80 in a 100-byte archive, 20 can be read, while asking for 21 ends the run.
std::vector<uint8_t> ArchiveReader::ReadEntry(const DirectoryEntry& entry, int64_t count,
                                              uint32_t site) const {
  count = std::clamp<int64_t>(count, 0, entry.Size);
  DirectoryEntry head = entry;
  head.Size = count;
  if (!Holds(head)) StopWithRuntimeError(kErrShortRead, site, file_.name());
  std::vector<uint8_t> data(static_cast<size_t>(count));
  if (compressed_) {
    std::copy_n(image_.begin() + entry.Offset, data.size(), data.begin());
  } else {
    file_.ReadAt(entry.Offset, data.data(), data.size(), site);
  }
  return data;
}

}  // namespace quorvel
