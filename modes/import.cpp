#include "modes/import.h"

#include <map>
#include <optional>

#include "archive/entry_names.h"
#include "modes/package_update.h"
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
// header declares (a small file can declare a large picture).
uint64_t PlannedPictureBytes(const std::string& path) {
  const uint64_t file_size = PlannedFileSize(path);
  File file;
  uint8_t head[24] = {};
  if (file_size < sizeof head || file.OpenExisting(path, Access::kRead, Share::kReadWrite) != kErrNone ||
      file.ReadAt(0, head, sizeof head) != kErrNone) {
    return file_size;
  }
  return file_size + shapes::DeclaredPictureBytes(head);
}

// Every picture of the folder, read and checked in name order. Worker
// threads read and decode the coming files ahead; what stops the run
// happens at each file's turn, so the results are those of one thread.
std::vector<shapes::NewPicture> ReadPictures(const std::vector<PictureFile>& files,
                                             const shapes::ShapeFile& file) {
  std::vector<shapes::NewPicture> pictures;
  std::vector<uint64_t> sizes;
  sizes.reserve(files.size());
  for (const PictureFile& picture : files) sizes.push_back(PlannedPictureBytes(picture.path));
  RunInOrder<std::optional<shapes::Picture>>(
      sizes, ThreadCount(), MemoryBudgetFor(sizes),
      [&](size_t i) {
        const std::vector<uint8_t> png = ReadWholeFile(files[i].path, site::kImportOpenImage, site::kImportImageSize,
                                                       site::kImportReadImage, site::kImportCloseImage);
        return shapes::ReadPng(png);
      },
      [&](size_t i, std::optional<shapes::Picture>& read) {
        if (!NamesAnImage(file, files[i].index)) StopBadImage("No Shape For Image", files[i].path);
        if (!read) StopBadImage("Unreadable Image", files[i].path);
        pictures.push_back({files[i].index, std::move(*read)});
      });
  return pictures;
}

// The shape file rebuilt with the pictures of `folder`; nothing when no
// picture changed. `shown` names it in messages.
std::optional<std::vector<uint8_t>> Rebuilt(const shapes::StoredShape& shape, std::span<const uint8_t> bytes,
                                            const std::string& folder, const std::string& shown,
                                            CompressionLevel level) {
  const shapes::ShapeFile& file = shape.read.file;
  const std::vector<PictureFile> files = PictureFilesIn(folder, file);
  if (files.empty()) return std::nullopt;
  const std::vector<shapes::NewPicture> pictures = ReadPictures(files, file);
  shapes::RebuildResult result = shapes::RebuildShapeFile(bytes, file, pictures, level);
  if (result.status == shapes::RebuildStatus::kNoImage) StopBadImage("No Shape For Image", files[result.failed].path);
  if (result.status == shapes::RebuildStatus::kTooLarge) {
    StopWithError("Shape File Too Large " + ShowName(shown), kExitTooLarge);
  }
  if (result.status != shapes::RebuildStatus::kOk) StopDamagedShapeFile(shown);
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
// named as EXPORT names them (NAME, NAME~2, ... for names equal ignoring
// case). Entries whose names would lead outside the folder have none.
void ImportArchive(const std::string& name, ArchiveReader& archive, CompressionLevel level) {
  const std::string base = OutputStem(name);
  std::map<std::string, int> seen;
  std::vector<EntryReplacement> replacements;
  std::vector<uint8_t> stored;
  const std::vector<DirectoryEntry>& entries = archive.directory().entries;
  for (size_t e = 0; e < entries.size(); ++e) {
    const DirectoryEntry& entry = entries[e];
    const std::optional<shapes::StoredShape> shape = ShapeOfEntry(archive, entry, stored);
    if (!shape || !IsSafeEntryName(entry.Name)) continue;
    const std::string shown = name + "/" + entry.Name;
    if (!shape->sound()) StopDamagedShapeFile(shown);
    const int count = ++seen[FoldCase(entry.Name)];
    std::string folder = base + "/" + entry.Name;
    if (count > 1) folder += '~' + std::to_string(count);
    std::optional<std::vector<uint8_t>> rebuilt = Rebuilt(*shape, shape->Bytes(stored), folder, shown, level);
    if (!rebuilt) continue;
    replacements.push_back({e, std::move(*rebuilt)});
  }
  const bool is_package = archive.is_package();
  archive.Close(site::kImportCloseArchive);
  if (replacements.empty()) return NothingChanged(name);
  if (is_package) return ReplacePackageEntries(name, replacements, level);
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
