#include "modes/import.h"

#include <map>
#include <optional>

#include "archive/entry_names.h"
#include "codec/encoder.h"
#include "modes/shape_output.h"
#include "modes/update.h"
#include "shapes/images/png_read.h"
#include "shapes/shape_rebuild.h"
#include "support/console.h"
#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/paths.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/work_pool.h"

namespace quorvel {
namespace {

// A PNG file of a folder and the directory index its name begins with.
struct PictureFile {
  std::string path;
  size_t index = 0;
};

bool EndsWithPng(const std::string& name) {
  return name.size() > 4 && EqualIgnoringCase(name.substr(name.size() - 4), ".png");
}

// The folder's PNG files whose names begin with a number, one per number:
// the one named as EXPORT names it when there are several, else the first
// in name order. Other files are not ours and are left alone.
std::vector<PictureFile> PictureFilesIn(const std::string& folder, const shapes::ShapeFile& file) {
  std::map<size_t, PictureFile> chosen;
  for (const std::string& name : FileNamesIn(folder)) {
    if (!EndsWithPng(name) || name[0] < '0' || name[0] > '9') continue;
    size_t digits = 0;
    size_t index = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9' && index < (size_t{1} << 40)) {
      index = index * 10 + static_cast<size_t>(name[digits++] - '0');
    }
    const PictureFile picture{folder + "/" + name, index};
    const auto [slot, added] = chosen.emplace(index, picture);
    if (!added && index < file.entries.size() &&
        name == PictureFileStem(index, file.entries[index].NameText()) + ".png") {
      slot->second = picture;
    }
  }
  std::vector<PictureFile> pictures;
  for (auto& [index, picture] : chosen) pictures.push_back(std::move(picture));
  return pictures;
}

[[noreturn]] void StopBadImage(const std::string& words, const std::string& path) {
  StopWithError(words + " " + ShowName(path), kExitBadImage);
}

// Whether the entry's first record is an image; the rebuild tells the rest
// (an indexed image without a palette, no pixels).
bool NamesAnImage(const shapes::ShapeFile& file, size_t index) {
  return index < file.entries.size() && shapes::IsImageType(file.entries[index].first().type());
}

// What reading a picture holds at once: the file and the RGBA picture its
// header declares (a small file can declare a large picture) twice, the
// decoder's own and the copy it is moved into.
uint64_t PlannedPictureBytes(const std::string& path) {
  const uint64_t file_size = PlannedFileSize(path);
  File file;
  uint8_t head[24] = {};
  if (file_size < sizeof head || file.OpenExisting(path, Access::kRead, Share::kReadWrite) != kErrNone ||
      file.ReadAt(0, head, sizeof head) != kErrNone) {
    return file_size;
  }
  return file_size + 2 * shapes::DeclaredPictureBytes(head);
}

// Stops the run for a picture the rebuild could not take.
void StopUntaken(shapes::RebuildStatus status, const std::string& path, const std::string& shown) {
  if (status == shapes::RebuildStatus::kNoImage) StopBadImage("No Shape For Image", path);
  if (status == shapes::RebuildStatus::kTooLarge) {
    StopWithError("Shape File Too Large " + ShowName(shown), kExitTooLarge);
  }
  StopDamagedShapeFile(shown);
}

// Every picture of the folder, read and checked in name order, and taken by
// the rebuild at its turn: encoded into its records' bytes and its pixels
// let go, so a file's pictures are never all held at once. Worker threads
// read and decode the coming files ahead within the memory budget; what
// stops the run happens at each file's turn, so the results are those of
// one thread.
shapes::RebuildResult RebuildWithPictures(const std::vector<PictureFile>& files, const shapes::ShapeFile& file,
                                          std::span<const uint8_t> bytes, const std::string& shown,
                                          CompressionLevel level) {
  shapes::ShapeRebuild rebuild(bytes, file, level);
  std::vector<uint64_t> sizes;
  sizes.reserve(files.size());
  for (const PictureFile& picture : files) sizes.push_back(PlannedPictureBytes(picture.path));
  struct ReadPicture {
    std::optional<shapes::Picture> picture;
    shapes::PngProblem problem;
  };
  RunInOrder<ReadPicture>(
      sizes, ThreadCount(), MemoryBudgetFor(sizes),
      [&](size_t i) {
        const std::vector<uint8_t> png = ReadWholeFile(files[i].path, site::kImportOpenImage, site::kImportImageSize,
                                                       site::kImportReadImage, site::kImportCloseImage);
        ReadPicture read;
        read.picture = shapes::ReadPng(png, &read.problem);
        return read;
      },
      [&](size_t i, ReadPicture& read) {
        if (!NamesAnImage(file, files[i].index)) StopBadImage("No Shape For Image", files[i].path);
        if (!read.picture) {
          StopWithError("Unreadable Image " + ShowName(files[i].path) + ": " + shapes::DescribePngProblem(read.problem),
                        kExitBadImage);
        }
        const shapes::NewPicture taken{files[i].index, std::move(*read.picture)};
        read.picture.reset();
        const shapes::RebuildStatus status = rebuild.Take(taken);
        if (status != shapes::RebuildStatus::kOk) StopUntaken(status, files[i].path, shown);
      });
  shapes::RebuildResult result = rebuild.Finish();
  if (result.status != shapes::RebuildStatus::kOk) StopUntaken(result.status, files[result.failed].path, shown);
  return result;
}

// The shape file rebuilt with the pictures of `folder`; nothing when no
// picture changed. `shown` names it in messages.
std::optional<std::vector<uint8_t>> Rebuilt(const shapes::StoredShape& shape, std::span<const uint8_t> bytes,
                                            const std::string& folder, const std::string& shown,
                                            CompressionLevel level) {
  const shapes::ShapeFile& file = shape.read.file;
  const std::vector<PictureFile> files = PictureFilesIn(folder, file);
  if (files.empty()) return std::nullopt;
  shapes::RebuildResult result = RebuildWithPictures(files, file, bytes, shown, level);
  if (result.changed.empty()) return std::nullopt;
  // What a shared palette could not hold stays in view.
  for (const shapes::InexactPixels& inexact : result.inexact) {
    const std::string count = std::to_string(inexact.pixels) + (inexact.pixels == 1 ? " pixel" : " pixels");
    console::WriteNote(ShowName(shown) + " entry " + std::to_string(inexact.entry_index) + ": " + count +
                       " not in the shared palette took the nearest colour");
  }
  if (!shape.compressed) return std::move(result.bytes);
  if (result.bytes.size() > static_cast<size_t>(kMaxCompressLength)) {
    StopWithError("File Too Large To Compress " + ShowName(shown), kExitTooLarge);
  }
  const ByteBuffer stream = CompressToStream(result.bytes, level);
  return std::vector<uint8_t>(stream.begin(), stream.end());
}

void NothingChanged(const std::string& name) { console::Progress("Nothing To Import For " + ShowName(name)); }

void ImportShapeFile(const std::string& name, const ShapeSource& source, CompressionLevel level) {
  const std::optional<std::vector<uint8_t>> rebuilt =
      Rebuilt(source.shape(), source.shape_bytes(), OutputStem(name), name, level);
  if (!rebuilt) return NothingChanged(name);
  console::Progress("Importing " + ShowName(name));
  WriteFileReplacing(name, *rebuilt);
}

// The shape entries whose folders hold changed pictures, rebuilt; folders
// named as EXPORT names them (EntryFolders). Entries whose names would lead
// outside the folder have none.
void ImportArchive(const std::string& name, ArchiveReader& archive, CompressionLevel level) {
  const std::string base = OutputStem(name);
  EntryFolders folders(StoredNames(archive.directory()));
  std::vector<EntryReplacement> replacements;
  std::vector<uint8_t> stored;
  const std::vector<DirectoryEntry>& entries = archive.directory().entries;
  for (size_t e = 0; e < entries.size(); ++e) {
    const DirectoryEntry& entry = entries[e];
    const std::optional<shapes::StoredShape> shape = ShapeOfEntry(archive, entry, stored);
    if (!shape || !IsSafeEntryName(entry.Name)) continue;
    const std::string shown = name + "/" + entry.Name;
    if (!shape->sound()) StopDamagedShapeFile(shown);
    const std::string folder = base + "/" + folders.Next(entry.Name);
    std::optional<std::vector<uint8_t>> rebuilt = Rebuilt(*shape, shape->Bytes(stored), folder, shown, level);
    if (!rebuilt) continue;
    replacements.push_back({e, std::move(*rebuilt)});
  }
  archive.Close(site::kImportCloseArchive);
  if (replacements.empty()) return NothingChanged(name);
  ReplaceArchiveEntries(name, replacements);
}

}  // namespace

void ImportPictures(const std::vector<std::string>& names, CompressionLevel level) {
  for (const std::string& name : names) {
    ShapeSource source(name);
    if (source.is_archive()) {
      ImportArchive(name, source.archive(), level);
    } else {
      ImportShapeFile(name, source, level);
    }
  }
}

}  // namespace quorvel
