#include "modes/import.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <optional>

#include "archive/entry_names.h"
#include "codec/encoder.h"
#include "modes/picture_names.h"
#include "modes/shape_output.h"
#include "modes/update.h"
#include "shapes/images/png_read.h"
#include "shapes/shape_append.h"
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
  PictureName name;  // what its name in the folder says
  size_t index = 0;
};

// What a folder holds for a shape file: its numbered PNG files, one per
// number, in number order, and the names of the files it does not read.
struct FolderPictures {
  bool exists = false;
  std::vector<PictureFile> pictures;
  std::vector<std::string> not_numbered;
  size_t added = 0;  // pictures after the directory's last entry, with no gap
};

bool BeginsWithDigit(const std::string& name) { return !name.empty() && name[0] >= '0' && name[0] <= '9'; }

// The folder's PNG files whose names begin with a number, one per number:
// the one named as EXPORT names it when there are several, else the first
// in name order. Other files are not ours and are left alone.
FolderPictures PictureFilesIn(const std::string& folder, const shapes::ShapeFile& file) {
  FolderPictures found;
  found.exists = PathExists(folder);
  std::map<size_t, PictureFile> chosen;
  for (const std::string& name : FileNamesIn(folder)) {
    if (!BeginsWithDigit(name)) {
      found.not_numbered.push_back(name);
      continue;
    }
    const std::optional<PictureName> parsed = ParsePictureName(name);
    if (!parsed || parsed->is_dds || parsed->level != 0) continue;
    const size_t index = parsed->number;
    const PictureFile picture{folder + "/" + name, *parsed, index};
    const auto [slot, added] = chosen.emplace(index, picture);
    if (!added && index < file.entries.size() &&
        name == PictureFileStem(index, file.entries[index].NameText()) + ".png") {
      slot->second = picture;
    }
  }
  while (chosen.count(file.entries.size() + found.added) != 0) ++found.added;
  for (auto& [index, picture] : chosen) found.pictures.push_back(std::move(picture));
  return found;
}

// Says what IMPORT did not read in a folder it looked in.
void WarnAboutFolder(const std::string& folder, const FolderPictures& found) {
  if (!found.exists) {
    console::Warn(ShowName(folder) + ": no such folder, nothing imported from it");
    return;
  }
  if (!found.not_numbered.empty()) {
    std::string names;
    for (const std::string& name : found.not_numbered) names += (names.empty() ? "" : ", ") + ShowName(name);
    console::Warn(ShowName(folder) + ": not read, as their names do not begin with a number: " + names);
  }
  if (found.pictures.empty()) console::Warn(ShowName(folder) + ": no numbered picture, nothing imported from it");
}

[[noreturn]] void StopBadImage(const std::string& words, const std::string& path) {
  StopWithError(words + " " + ShowName(path), kExitBadImage);
}

[[noreturn]] void StopUnreadable(const std::string& path, const std::string& reason) {
  StopWithError("Unreadable Image " + ShowName(path) + ": " + reason, kExitBadImage);
}

// Whether the entry's first record is an image; the rebuild tells the rest
// (an indexed image without a palette, no pixels).
bool NamesAnImage(const shapes::ShapeFile& file, size_t index) {
  return index < file.entries.size() && shapes::IsImageType(file.entries[index].first().type());
}

// The entry name a new picture's file gives it: the part after "NNN-" up to
// the extension, NUL bytes after it up to four.
std::array<uint8_t, 4> NewEntryName(const PictureFile& picture) {
  const std::string& name = picture.name.name;
  if (name.size() > 4) StopUnreadable(picture.path, "the entry name " + ShowName(name) + " is longer than 4 bytes");
  std::array<uint8_t, 4> bytes{};
  for (size_t i = 0; i < name.size() && i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(name[i]);
  return bytes;
}

// A new picture's format: the one its name asks for (without mipmaps), else
// the file's most used.
shapes::ImageFormat NewPictureFormat(const PictureFile& picture, const shapes::ImageFormat& most_used) {
  if (!picture.name.format) return most_used;
  return {*picture.name.format, 0};
}

bool HasTransparency(const shapes::Picture& picture) {
  if (!picture.has_alpha) return false;
  for (size_t i = 3; i < picture.rgba.size(); i += 4) {
    if (picture.rgba[i] != 255) return true;
  }
  return false;
}

// Says what an existing picture's new file changes beyond its pixels: its
// size, and transparency a PNG without alpha takes away.
void WarnAboutChange(const PictureFile& picture, const shapes::Picture& read, const shapes::ShapeFile& file,
                     std::span<const uint8_t> bytes) {
  const shapes::RecordHeader& header = *file.entries[picture.index].first().header;
  if (header.width != read.width || header.height != read.height) {
    console::Warn(ShowName(picture.path) + ": " + std::to_string(header.width) + "x" +
                  std::to_string(header.height) + " becomes " + std::to_string(read.width) + "x" +
                  std::to_string(read.height));
  }
  if (read.has_alpha) return;
  const shapes::EntryPicture shown = shapes::DecodeEntryPicture(file, bytes, picture.index);
  if (shown.outcome == shapes::PictureOutcome::kDecoded && HasTransparency(shown.picture)) {
    console::Warn(ShowName(picture.path) + ": no alpha in the PNG, so every pixel of a picture that had "
                  "transparency becomes opaque");
  }
}

// What a folder's pictures make of a shape file: new pictures for existing
// entries, and the entries to add.
struct ReadFolder {
  std::vector<shapes::NewPicture> changed;
  std::vector<shapes::AddedPicture> added;
  std::vector<std::string> paths;  // of the changed pictures, then of the added ones
};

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
ReadFolder ReadPictures(const FolderPictures& found, const shapes::ShapeFile& file, std::span<const uint8_t> bytes) {
  const std::vector<PictureFile>& files = found.pictures;
  const size_t last_new = file.entries.size() + found.added;
  const shapes::ImageFormat format = shapes::MostUsedFormat(file);
  ReadFolder folder;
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
        const PictureFile& picture = files[i];
        const bool is_new = picture.index >= file.entries.size() && picture.index < last_new;
        if (!is_new && !NamesAnImage(file, picture.index)) StopBadImage("No Shape For Image", picture.path);
        if (!read) StopBadImage("Unreadable Image", picture.path);
        if (is_new) {
          folder.added.push_back({NewEntryName(picture), NewPictureFormat(picture, format), std::move(*read)});
          return;
        }
        WarnAboutChange(picture, *read, file, bytes);
        folder.changed.push_back({picture.index, std::move(*read), picture.name.format});
        folder.paths.push_back(picture.path);
      });
  for (const PictureFile& picture : files) {
    if (picture.index >= file.entries.size()) folder.paths.push_back(picture.path);
  }
  return folder;
}

// The shape file rebuilt with the pictures of `folder`; nothing when no
// picture changed. `shown` names it in messages.
std::optional<std::vector<uint8_t>> Rebuilt(const shapes::StoredShape& shape, std::span<const uint8_t> bytes,
                                            const std::string& folder, const std::string& shown,
                                            CompressionLevel level) {
  const shapes::ShapeFile& file = shape.read.file;
  const FolderPictures found = PictureFilesIn(folder, file);
  WarnAboutFolder(folder, found);
  if (found.pictures.empty()) return std::nullopt;
  const ReadFolder pictures = ReadPictures(found, file, bytes);
  shapes::RebuildResult result = shapes::RebuildShapeFile(bytes, file, pictures.changed, level, pictures.added);
  if (result.status == shapes::RebuildStatus::kNoImage) {
    StopBadImage("No Shape For Image", pictures.paths[result.failed]);
  }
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

// A shape file of no entries, with the directory id asked for ("GIMX"
// unless --shape-id= names another).
shapes::StoredShape EmptyShape(const ImportOptions& options, std::vector<uint8_t>& bytes) {
  std::array<uint8_t, 4> id = {'G', 'I', 'M', 'X'};
  for (size_t i = 0; options.shape_id && i < id.size(); ++i) id[i] = static_cast<uint8_t>((*options.shape_id)[i]);
  bytes = shapes::EmptyShapeFile(id);
  shapes::StoredShape shape;
  shape.read = shapes::ReadShapeFile(bytes);
  return shape;
}

// A shape file made from the pictures of `folder`, nothing when it holds
// none; compressed as one stream when `compress`.
std::optional<std::vector<uint8_t>> Made(const std::string& folder, const std::string& shown,
                                         const ImportOptions& options, bool compress) {
  std::vector<uint8_t> empty;
  shapes::StoredShape shape = EmptyShape(options, empty);
  shape.compressed = compress;
  return Rebuilt(shape, empty, folder, shown, options.level);
}

// A shape file made from the pictures of its folder, for a name that leads
// to no file.
void ImportNewShapeFile(const std::string& name, const ImportOptions& options, bool compress) {
  const std::optional<std::vector<uint8_t>> made = Made(OutputStem(name), name, options, compress);
  if (!made) return NothingChanged(name);
  console::Progress("Importing " + ShowName(name));
  WriteFileReplacing(name, *made);
}

// The folders of an archive's folder that name no entry and end ".fsh":
// each a new shape file to add, under the folder's name.
std::vector<AppendedEntry> NewShapeEntries(const std::string& name, const std::string& base,
                                           const std::vector<DirectoryEntry>& entries,
                                           const ImportOptions& options, bool compress) {
  std::set<std::string> taken;
  for (const DirectoryEntry& entry : entries) taken.insert(FoldCase(entry.Name));
  std::vector<AppendedEntry> added;
  for (const std::string& folder : FolderNamesIn(base)) {
    if (taken.count(FoldCase(folder)) != 0 || folder.size() <= 4 ||
        !EqualIgnoringCase(folder.substr(folder.size() - 4), ".fsh") || !IsSafeEntryName(folder)) {
      continue;
    }
    std::optional<std::vector<uint8_t>> made = Made(base + "/" + folder, name + "/" + folder, options, compress);
    if (made) added.push_back({folder, std::move(*made), compress});
  }
  return added;
}

// The shape entries whose folders hold changed pictures, rebuilt; folders
// named as EXPORT names them (NAME, NAME~2, ... for names equal ignoring
// case). Entries whose names would lead outside the folder have none.
// Folders NAME.fsh that name no entry are made into new entries after the
// rest.
void ImportArchive(const std::string& name, ArchiveReader& archive, const ImportOptions& options,
                   bool compress_new) {
  const std::string base = OutputStem(name);
  if (!PathExists(base)) {
    archive.Close(site::kImportCloseArchive);
    WarnAboutFolder(base, {});
    return NothingChanged(name);
  }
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
    std::optional<std::vector<uint8_t>> rebuilt =
        Rebuilt(*shape, shape->Bytes(stored), folder, shown, options.level);
    if (!rebuilt) continue;
    replacements.push_back({e, std::move(*rebuilt)});
  }
  const std::vector<AppendedEntry> added = NewShapeEntries(name, base, entries, options, compress_new);
  archive.Close(site::kImportCloseArchive);
  if (replacements.empty() && added.empty()) return NothingChanged(name);
  ReplaceArchiveEntries(name, replacements, added);
}

}  // namespace

void ImportPictures(const std::vector<std::string>& names, const ImportOptions& options) {
  for (const std::string& typed : names) {
    // "+NAME": what is made new for NAME is stored as one stream, as the
    // update stores a shape file listed with "+".
    const bool compress_new = !typed.empty() && typed[0] == '+' && !PathExists(typed);
    const std::string name = compress_new ? typed.substr(1) : typed;
    if (!PathExists(name) && PathExists(OutputStem(name))) {
      ImportNewShapeFile(name, options, compress_new);
      continue;
    }
    ShapeSource source(name);
    if (source.is_archive()) {
      ImportArchive(name, source.archive(), options, compress_new);
    } else {
      ImportShapeFile(name, source, options.level);
    }
  }
}

}  // namespace quorvel
