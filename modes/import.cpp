#include "modes/import.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <optional>

#include "archive/entry_names.h"
#include "modes/package_update.h"
#include "codec/encoder.h"
#include "modes/picture_names.h"
#include "modes/shape_output.h"
#include "modes/update.h"
#include "shapes/images/dds.h"
#include "shapes/images/png_read.h"
#include "shapes/mipmaps.h"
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
// The files of a folder for one directory index: its full-size picture (a
// PNG or a DDS) and the PNG files of its mipmap levels.
struct PictureFile {
  std::string path;  // the full-size picture; empty when only levels are there
  PictureName name;  // what its name in the folder says
  size_t index = 0;
  std::map<unsigned, std::string> levels;  // level K's PNG, K from 1

  // The file messages name.
  const std::string& shown() const { return path.empty() ? levels.begin()->second : path; }
};

// What a folder holds for a shape file: its numbered picture files, one
// per number, in number order, and the names of the files it does not read.
struct FolderPictures {
  bool exists = false;
  std::vector<PictureFile> pictures;
  std::vector<std::string> not_numbered;
  size_t added = 0;  // pictures after the directory's last entry, with no gap
};

bool BeginsWithDigit(const std::string& name) { return !name.empty() && name[0] >= '0' && name[0] <= '9'; }

[[noreturn]] void StopUnreadable(const std::string& path, const std::string& reason) {
  StopWithError("Unreadable Image " + ShowName(path) + ": " + reason, kExitBadImage);
}

[[noreturn]] void StopTwoPictures(const std::string& path, size_t index) {
  StopUnreadable(path, "two pictures for entry " + std::to_string(index));
}

// The folder's picture files whose names begin with a number, one per
// number: of several PNGs the one named as EXPORT names it, else the first
// in name order; a DDS beside a PNG or level files of one number is
// refused. Other files are not ours and are left alone.
FolderPictures PictureFilesIn(const std::string& folder, const shapes::ShapeFile& file) {
  FolderPictures found;
  found.exists = PathExists(folder);
  std::map<size_t, PictureFile> chosen;
  std::map<size_t, PictureFile> dds;
  for (const std::string& name : FileNamesIn(folder)) {
    if (!BeginsWithDigit(name)) {
      found.not_numbered.push_back(name);
      continue;
    }
    const std::optional<PictureName> parsed = ParsePictureName(name);
    if (!parsed) continue;
    const size_t index = parsed->number;
    const std::string path = folder + "/" + name;
    if (parsed->is_dds) {
      dds.emplace(index, PictureFile{path, *parsed, index, {}});
      continue;
    }
    PictureFile& slot = chosen[index];
    slot.index = index;
    if (parsed->level != 0) {
      slot.levels.emplace(parsed->level, path);
    } else if (slot.path.empty() || (index < file.entries.size() &&
                                     name == PictureFileStem(index, file.entries[index].NameText()) + ".png")) {
      slot.path = path;
      slot.name = *parsed;
    }
  }
  for (auto& [index, picture] : dds) {
    if (chosen.count(index) != 0) StopTwoPictures(picture.path, index);
    chosen.emplace(index, std::move(picture));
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

// Says what an existing picture's new file changes beyond its pixels: its
// size, and transparency a PNG without alpha takes away.
void WarnAboutChange(const PictureFile& picture, const shapes::Picture& read, const shapes::ShapeFile& file,
                     std::span<const uint8_t> bytes) {
  if (picture.path.empty()) return;
  const shapes::RecordHeader& header = *file.entries[picture.index].first().header;
  if (header.width != read.width || header.height != read.height) {
    console::Warn(ShowName(picture.shown()) + ": " + std::to_string(header.width) + "x" +
                  std::to_string(header.height) + " becomes " + std::to_string(read.width) + "x" +
                  std::to_string(read.height));
  }
  if (read.has_alpha) return;
  const shapes::EntryPicture shown = shapes::DecodeEntryPicture(file, bytes, picture.index);
  if (shown.outcome == shapes::PictureOutcome::kDecoded && shapes::HasTransparency(shown.picture)) {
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

// What the files of one number hold, decoded.
struct ReadEntry {
  std::optional<shapes::Picture> picture;  // a PNG
  std::optional<shapes::DdsImage> dds;
  std::string reason;                      // why a DDS is unreadable
  shapes::PngProblem problem;              // why a PNG is
  std::vector<std::optional<shapes::Picture>> levels;  // in the order of PictureFile::levels
  std::vector<shapes::PngProblem> level_problems;
};

ReadEntry ReadEntryFiles(const PictureFile& picture) {
  const auto read = [](const std::string& path) {
    return ReadWholeFile(path, site::kImportOpenImage, site::kImportImageSize, site::kImportReadImage,
                         site::kImportCloseImage);
  };
  ReadEntry entry;
  if (picture.name.is_dds) {
    entry.dds = shapes::ReadDds(read(picture.path), &entry.reason);
  } else if (!picture.path.empty()) {
    entry.picture = shapes::ReadPng(read(picture.path), &entry.problem);
  }
  for (const auto& [level, path] : picture.levels) {
    entry.level_problems.emplace_back();
    entry.levels.push_back(shapes::ReadPng(read(path), &entry.level_problems.back()));
  }
  return entry;
}

// The record type of a DDS kind's blocks; nothing for pixels.
std::optional<uint8_t> BlockTypeOf(shapes::DdsKind kind) {
  switch (kind) {
    case shapes::DdsKind::kDxt1: return shapes::kDxt1;
    case shapes::DdsKind::kDxt3: return shapes::kDxt3;
    case shapes::DdsKind::kDxt5: return shapes::kDxt5;
    case shapes::DdsKind::kRgba8: return std::nullopt;
  }
  return std::nullopt;
}

// A DDS level as pixels: its blocks decoded, or its rows.
shapes::Picture DdsLevelPicture(const shapes::DdsImage& dds, unsigned level) {
  const uint32_t width = shapes::LevelExtent(dds.width, static_cast<int>(level));
  const uint32_t height = shapes::LevelExtent(dds.height, static_cast<int>(level));
  if (const std::optional<uint8_t> type = BlockTypeOf(dds.kind)) {
    shapes::Picture picture = shapes::DecodePixels(*type, width, height, dds.levels[level]);
    picture.has_alpha = true;
    return picture;
  }
  shapes::Picture picture;
  picture.width = width;
  picture.height = height;
  picture.has_alpha = true;
  picture.rgba = dds.levels[level];
  return picture;
}

// What one number's files give the rebuild: the full-size picture, the
// levels given, and the blocks to copy when the DDS holds the format
// `type` (the record's, or a new picture's) stores.
struct EntryInput {
  shapes::Picture picture;
  std::vector<shapes::Picture> levels;
  std::vector<std::vector<uint8_t>> blocks;
};

// At most the levels a record's 4-bit count holds.
constexpr size_t kMaxLevels = 16;

EntryInput FromDds(shapes::DdsImage& dds, uint8_t type) {
  EntryInput input;
  if (dds.levels.size() > kMaxLevels) dds.levels.resize(kMaxLevels);
  input.picture = DdsLevelPicture(dds, 0);
  if (BlockTypeOf(dds.kind) == type) {
    input.blocks = std::move(dds.levels);
    return input;
  }
  for (unsigned level = 1; level < dds.levels.size(); ++level) input.levels.push_back(DdsLevelPicture(dds, level));
  return input;
}

// The levels read from level files, each checked against its size from
// the full-size picture and against the `count` levels the record takes.
std::vector<shapes::Picture> GivenLevels(const PictureFile& picture, ReadEntry& read,
                                         const shapes::Picture& full, uint32_t count) {
  std::vector<shapes::Picture> levels;
  size_t i = 0;
  for (const auto& [level, path] : picture.levels) {
    std::optional<shapes::Picture>& given = read.levels[i];
    if (!given) StopUnreadable(path, shapes::DescribePngProblem(read.level_problems[i]));
    ++i;
    if (level > count) {
      StopUnreadable(path, "level " + std::to_string(level) + " of a picture of " + std::to_string(count) +
                               " mipmap levels");
    }
    const uint32_t width = shapes::LevelExtent(full.width, static_cast<int>(level));
    const uint32_t height = shapes::LevelExtent(full.height, static_cast<int>(level));
    if (given->width != width || given->height != height) {
      StopUnreadable(path, "level " + std::to_string(level) + " is " + std::to_string(given->width) + "x" +
                               std::to_string(given->height) + ", not " + std::to_string(width) + "x" +
                               std::to_string(height));
    }
    levels.resize(level);
    levels[level - 1] = std::move(*given);
  }
  return levels;
}

// The mipmap levels a record of that size keeps.
uint32_t LevelsKept(uint32_t mipmaps, const shapes::Picture& picture) {
  return std::min<uint32_t>(mipmaps, static_cast<uint32_t>(shapes::MipmapLevelsAllowed(picture.width, picture.height)));
}

// Stops the run for a picture the rebuild could not take.
[[noreturn]] void StopUntaken(shapes::RebuildStatus status, const std::string& path, const std::string& shown) {
  if (status == shapes::RebuildStatus::kNoImage) StopBadImage("No Shape For Image", path);
  if (status == shapes::RebuildStatus::kTooLarge) {
    StopWithError("Shape File Too Large " + ShowName(shown), kExitTooLarge);
  }
  StopDamagedShapeFile(shown);
}

// Every picture of the folder, read and checked in name order. Worker
// threads read and decode the coming files ahead; what stops the run
// happens at each file's turn, so the results are those of one thread.
// With `rebuild`, each changed picture is taken by it at its turn (encoded
// into its records' bytes, its pixels let go) instead of kept.
ReadFolder ReadPictures(const FolderPictures& found, const shapes::ShapeFile& file, std::span<const uint8_t> bytes,
                        shapes::ShapeRebuild* rebuild, const std::string& shown) {
  const std::vector<PictureFile>& files = found.pictures;
  const size_t last_new = file.entries.size() + found.added;
  const shapes::ImageFormat most_used = shapes::MostUsedFormat(file);
  ReadFolder folder;
  std::vector<uint64_t> sizes;
  sizes.reserve(files.size());
  for (const PictureFile& picture : files) {
    uint64_t size = picture.path.empty() ? 0 : PlannedPictureBytes(picture.path);
    for (const auto& [level, path] : picture.levels) size += PlannedPictureBytes(path);
    sizes.push_back(size);
  }
  RunInOrder<ReadEntry>(
      sizes, ThreadCount(), MemoryBudgetFor(sizes), [&](size_t i) { return ReadEntryFiles(files[i]); },
      [&](size_t i, ReadEntry& read) {
        const PictureFile& picture = files[i];
        const bool is_new = picture.index >= file.entries.size() && picture.index < last_new;
        if (!is_new && !NamesAnImage(file, picture.index)) StopBadImage("No Shape For Image", picture.shown());
        if (picture.name.is_dds && !read.dds) StopUnreadable(picture.path, read.reason);
        if (!picture.name.is_dds && !picture.path.empty() && !read.picture) {
          StopUnreadable(picture.path, shapes::DescribePngProblem(read.problem));
        }
        const shapes::ImageFormat format = NewPictureFormat(picture, most_used);
        // A new picture from a DXT DDS takes the DDS's format, its blocks as they are.
        uint8_t type = is_new ? format.type : picture.name.format.value_or(file.entries[picture.index].first().type());
        if (is_new && read.dds && BlockTypeOf(read.dds->kind)) type = *BlockTypeOf(read.dds->kind);
        EntryInput input;
        if (read.dds) {
          input = FromDds(*read.dds, type);
        } else if (read.picture) {
          input.picture = std::move(*read.picture);
        } else if (is_new) {
          StopUnreadable(picture.shown(), "no full-size picture for entry " + std::to_string(picture.index));
        } else {
          input.picture = shapes::DecodeEntryPicture(file, bytes, picture.index).picture;
        }
        if (!picture.levels.empty()) {
          // A new picture has the levels its files give, and more when the
          // file's most used count is more.
          const uint32_t count = is_new ? std::max<uint32_t>(format.mipmaps, picture.levels.rbegin()->first)
                                        : file.entries[picture.index].first().header->mipmaps;
          input.levels = GivenLevels(picture, read, input.picture, LevelsKept(count, input.picture));
        }
        if (is_new) {
          shapes::ImageFormat chosen = format;
          chosen.mipmaps = std::max<uint32_t>(chosen.mipmaps, static_cast<uint32_t>(input.levels.size()));
          if (!input.blocks.empty()) chosen = {type, static_cast<uint32_t>(input.blocks.size() - 1)};
          folder.added.push_back({NewEntryName(picture), chosen, std::move(input.picture), std::move(input.levels),
                                  std::move(input.blocks)});
          return;
        }
        WarnAboutChange(picture, input.picture, file, bytes);
        shapes::NewPicture changed{picture.index, std::move(input.picture), picture.name.format,
                                   std::move(input.levels), std::move(input.blocks)};
        folder.paths.push_back(picture.shown());
        if (rebuild == nullptr) {
          folder.changed.push_back(std::move(changed));
        } else if (const shapes::RebuildStatus status = rebuild->Take(changed); status != shapes::RebuildStatus::kOk) {
          StopUntaken(status, picture.shown(), shown);
        }
      });
  for (const PictureFile& picture : files) {
    if (picture.index >= file.entries.size()) folder.paths.push_back(picture.shown());
  }
  return folder;
}

// A shared palette to make anew whose pictures are not all in the folder:
// the files that would hold them are named.
[[noreturn]] void StopUsersMissing(const shapes::ShapeFile& file, const std::string& folder,
                                   const std::vector<size_t>& missing) {
  std::string names;
  for (const size_t entry : missing) {
    names += (names.empty() ? "" : ", ") + ShowName(folder + "/" + PictureFileName(entry, file.entries[entry].NameText()));
  }
  StopWithError("New Palette Needs Every Picture Of It, Missing " + names, kExitBadImage);
}

// The shape file rebuilt with the pictures of `folder`; nothing when no
// picture changed. `shown` names it in messages.
std::optional<std::vector<uint8_t>> Rebuilt(const shapes::StoredShape& shape, std::span<const uint8_t> bytes,
                                            const std::string& folder, const std::string& shown,
                                            const ImportOptions& options) {
  const CompressionLevel level = options.level;
  const shapes::ShapeFile& file = shape.read.file;
  const FolderPictures found = PictureFilesIn(folder, file);
  WarnAboutFolder(folder, found);
  if (found.pictures.empty()) return std::nullopt;
  // Without --new-palette the pictures go into the rebuild one by one, so
  // their pixels are never all held.
  std::optional<shapes::ShapeRebuild> rebuild;
  if (!options.new_palette) rebuild.emplace(bytes, file, level);
  const ReadFolder pictures = ReadPictures(found, file, bytes, rebuild ? &*rebuild : nullptr, shown);
  shapes::RebuildResult result =
      rebuild ? rebuild->Finish(pictures.added)
              : shapes::RebuildShapeFile(bytes, file, pictures.changed, level, pictures.added, options.new_palette);
  if (result.status == shapes::RebuildStatus::kUsersMissing) StopUsersMissing(file, folder, result.missing);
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
                       " not in the shared palette took the nearest colour (--new-palette makes it anew)");
  }
  if (!shape.compressed) return std::move(result.bytes);
  if (result.bytes.size() > static_cast<size_t>(kMaxCompressLength)) {
    StopWithError("File Too Large To Compress " + ShowName(shown), kExitTooLarge);
  }
  const ByteBuffer stream = CompressToStream(result.bytes, level);
  return std::vector<uint8_t>(stream.begin(), stream.end());
}

void NothingChanged(const std::string& name) { console::Progress("Nothing To Import For " + ShowName(name)); }

void ImportShapeFile(const std::string& name, const ShapeSource& source, const ImportOptions& options) {
  const std::optional<std::vector<uint8_t>> rebuilt =
      Rebuilt(source.shape(), source.shape_bytes(), OutputStem(name), name, options);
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
  return Rebuilt(shape, empty, folder, shown, options);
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
// named as EXPORT names them (EntryFolders). Entries whose names would lead
// outside the folder have none.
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
    std::optional<std::vector<uint8_t>> rebuilt =
        Rebuilt(*shape, shape->Bytes(stored), folder, shown, options);
    if (!rebuilt) continue;
    replacements.push_back({e, std::move(*rebuilt)});
  }
  if (archive.is_package()) {
    // A package's entries are named by keys: its pictures go back into the
    // entries it has, and no folder makes a new one.
    archive.Close(site::kImportCloseArchive);
    if (replacements.empty()) return NothingChanged(name);
    return ReplacePackageEntries(name, replacements, options.level);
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
      ImportShapeFile(name, source, options);
    }
  }
}

}  // namespace quorvel
