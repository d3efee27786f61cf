#include "modes/extract.h"

#include <vector>

#include "support/console.h"
#include "archive/formats.h"
#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/stop.h"

namespace quorvel {
namespace {

bool IsArchiveKind(FileKind kind) { return kind == fkBigArchive || kind == fkC0FBArchive; }

// Creating the output would empty the archive being read. The names are
// compared as the file system sees them (case, folder spelling, links), and
// an existing output is also compared with the open archive itself, which
// holds even when the target's name no longer leads to it.
bool WouldOverwriteArchive(const std::string& output, const std::string& target_file,
                           const CheckedFile& archive) {
  if (SameFile(output, target_file)) return true;
  if (!PathExists(output)) return false;
  File existing;
  return existing.OpenExisting(output, Access::kRead, Share::kReadWrite) == kErrNone &&
         existing.SameFileAs(archive.raw());
}

// The entry's data, read whole. Data that run past the end of the archive
// are a short read; that is decided before any memory is taken, so a forged
// size cannot ask for more than the file holds.
std::vector<uint8_t> ReadEntryData(const CheckedFile& archive, int64_t archive_size,
                                   const DirectoryEntry& entry) {
  if (entry.Offset + entry.Size > archive_size) {
    StopWithRuntimeError(kErrShortRead, site::kExtractReadEntry);
  }
  std::vector<uint8_t> data(static_cast<size_t>(entry.Size));
  archive.ReadAt(entry.Offset, data.data(), data.size(), site::kExtractReadEntry);
  return data;
}

// The entry is read before its output is created, so a damaged entry never
// empties an existing file of that name.
void ExtractEntry(const CheckedFile& archive, int64_t archive_size, const std::string& target_file,
                  const DirectoryEntry& entry, const std::string& listed_name) {
  console::Progress("Extracting " + listed_name);
  if (WouldOverwriteArchive(entry.Name, target_file, archive)) {
    StopWithError("Entry Would Overwrite Archive", kExitRefusedName);
  }
  const std::vector<uint8_t> data = ReadEntryData(archive, archive_size, entry);
  CheckedFile output;
  output.Create(entry.Name, site::kExtractCreate);
  output.WriteAt(0, data.data(), data.size(), site::kExtractWrite);
  output.Close(site::kExtractClose);
}

}  // namespace

void ExtractFileList(const std::string& target_file, FileKind target_kind,
                     const TStrList& file_list) {
  if (!PathExists(target_file)) return;
  if (!IsArchiveKind(DetectFileKind(target_file, 0))) return;

  CheckedFile archive;
  archive.OpenRead(target_file, site::kExtractOpenArchive);
  const Directory directory = LoadDirectory(archive, LayoutOfKind(target_kind));
  const int64_t archive_size = archive.Size(site::kExtractArchiveSize);

  // Directory order outside, list order inside: files come out in the order
  // the archive stores them, and a name listed twice is extracted twice.
  for (const DirectoryEntry& entry : directory.entries) {
    for (const std::string& listed : file_list.Names()) {
      if (listed == entry.Name) ExtractEntry(archive, archive_size, target_file, entry, listed);
    }
  }
  archive.Close(site::kExtractCloseArchive);
}

}  // namespace quorvel
