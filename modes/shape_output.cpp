/*
 * Finds the shape file behind a named file or an archive entry, names what is made from it, and
 * writes the results. Raw bytes go through ReadStoredShape and are kept beside its result, because
 * StoredShape::Bytes needs them again. Folder names depend on earlier calls: EntryFolders takes
 * the stored names first, then the shape entries in directory order. Writing splits by who chose
 * the name, the user or the program, and each path turns Durability into the form the support
 * layer takes.
 */
#include "modes/shape_output.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "archive/entry_names.h"
#include "codec/decoder.h"
#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/file_replacement.h"
#include "support/paths.h"
#include "support/stop.h"
#include "support/text.h"

namespace quorvel {
std::vector<uint8_t> ReadNamedShapeSource(const std::string& name) {
  return ReadWholeFile(name, site::kShapeOpen, site::kShapeSize, site::kShapeRead, site::kShapeClose);
}

// The archive reader opens the file first, only to learn its form. A stream may hold a shape file
// or an archive, so kOther and kStream are both tried as a shape file before anything is loaded.
ShapeSource::ShapeSource(const std::string& name) {
  archive_.Open(name, site::kInspectOpen);
  const ArchiveForm form = archive_.ReadForm(site::kInspectSize, site::kInspectReadFirstBytes);
  if (form == ArchiveForm::kOther || form == ArchiveForm::kStream) {
    stored_ = ReadNamedShapeSource(name);
    shape_ = shapes::ReadStoredShape(stored_);
    if (shape_) {
      if (!shape_->sound()) StopDamagedShapeFile(name);
      archive_.Close(site::kShapeCloseArchive);
      return;
    }
    stored_ = {};
  }
  // Reached by plain archives and by files that proved to hold no shape file. A stream still gets
  // its chance as an archive; kOther skips Load and goes straight to the stop.
  StopUnlessLoaded(form == ArchiveForm::kOther ? LoadResult::kNotAnArchive
                                               : archive_.Load(form, site::kInspectArchiveSize));
}

std::optional<shapes::StoredShape> ShapeOfEntry(const ArchiveReader& archive, const DirectoryEntry& entry,
                                                std::vector<uint8_t>& stored, shapes::ReadDepth depth) {
  // Cleared first, so an entry turned away by its first bytes leaves `stored` empty and not filled
  // with the previous entry's data.
  stored.clear();
  if (!archive.Holds(entry)) return std::nullopt;
  if (archive.is_package()) {
    // A package's entry holds its resource in a framing: the shape file is
    // what it decodes to. The callers walk the directory itself, so the
    // entry's place in it is its index.
    const std::vector<DirectoryEntry>& entries = archive.directory().entries;
    // The index comes from the entry's address, so `entry` must be a reference into this very
    // vector; a copy of the entry would give a meaningless index.
    const auto index = static_cast<size_t>(&entry - entries.data());
    if (index >= entries.size() || archive.package().package.entries[index].is_dir) return std::nullopt;
    if (archive.package().package.entries[index].compression == dbpf::Compression::kNone) {
      if (!shapes::BeginsShapeFile(archive.ReadEntry(entry, 4, site::kShapeReadEntry))) return std::nullopt;
      stored = archive.ReadEntry(entry, entry.Size, site::kShapeReadEntry);
    } else {
      // A compressed resource has to be decoded before its first bytes can be tested, so here the
      // whole of it is read even when it is no shape file.
      std::optional<std::vector<uint8_t>> resource = archive.ReadResource(index, site::kShapeReadEntry);
      if (!resource || !shapes::BeginsShapeFile(*resource)) return std::nullopt;
      stored = std::move(*resource);
    }
    return shapes::ReadStoredShape(stored);
  }
  const std::vector<uint8_t> head = archive.ReadEntry(entry, 4, site::kShapeReadEntry);
  // The size test comes before the two bytes are looked at, since an entry may be shorter than a
  // stream signature.
  if (!shapes::BeginsShapeFile(head) && !(head.size() >= 2 && IsStreamSignature(head[0], head[1]))) {
    return std::nullopt;
  }
  stored = archive.ReadEntry(entry, entry.Size, site::kShapeReadEntry);
  return shapes::ReadStoredShape(stored, depth);
}

void StopDamagedShapeFile(std::string_view name) {
  StopWithError("Damaged Shape File " + ShowName(name), kExitDamagedArchive);
}

// The high four bits pick the first digit and the low four the second: 0xFB gives digits 15 and
// 11, so "0xFB".
std::string CodeText(uint8_t code) {
  const char* digits = "0123456789ABCDEF";
  return std::string("0x") + digits[code >> 4] + digits[code & 15];
}

// The kind is judged without the top bit, so a code gets the same word with or without 0x80; the
// "unsupported" text shows the whole byte.
std::string KindWord(uint8_t code) {
  if (shapes::IsPaletteType(code & 0x7F)) return "palette";
  switch (code & 0x7F) {
    case shapes::kIndexed: return "indexed";
    case shapes::kBgra8888: return "8888";
    case shapes::kBgr888: return "888";
    case shapes::kRgb565: return "565";
    case shapes::kArgb1555: return "1555";
    case shapes::kArgb4444: return "4444";
    case shapes::kDxt1: return "DXT1";
    case shapes::kDxt3: return "DXT3";
    case shapes::kDxt5: return "DXT5";
    default: return "unsupported " + CodeText(code);
  }
}

std::vector<size_t> SamePictureAs(const shapes::ShapeFile& file) {
  std::map<std::pair<size_t, size_t>, size_t> first;
  std::vector<size_t> same(file.entries.size());
  for (size_t i = 0; i < file.entries.size(); ++i) {
    const shapes::Record& image = file.entries[i].first();
    const shapes::Record* palette = image.type() == shapes::kIndexed ? shapes::PaletteFor(file, i) : nullptr;
    // SIZE_MAX stands for "no palette", both for images that are not indexed and for indexed ones
    // without a palette.
    const std::pair<size_t, size_t> key{image.bytes.offset, palette ? palette->bytes.offset : SIZE_MAX};
    // emplace leaves an existing key alone, so the lowest index stays: images at offsets 100, 200,
    // 100 with no palettes give 0, 1, 0.
    same[i] = first.emplace(key, i).first->second;
  }
  return same;
}

std::string OutputStem(const std::string& name) {
  const size_t folder_end = FolderPart(name).size();
  const size_t dot = name.rfind('.');
  // A dot in the folder part, or one that begins the file name, starts no extension: "v1.2/pics"
  // becomes "v1.2/pics_shapes" and ".fsh" becomes ".fsh_shapes", while "art/a.b.fsh" gives
  // "art/a.b".
  if (dot == std::string::npos || dot <= folder_end) return name + "_shapes";
  return name.substr(0, dot);
}

namespace {

// A folder as the file systems of both builds may see it.
std::string FolderKey(std::string_view name) {
  std::string key = FoldCase(name);
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

}  // namespace

std::vector<std::string> StoredNames(const Directory& directory) {
  std::vector<std::string> names;
  names.reserve(directory.entries.size());
  for (const DirectoryEntry& entry : directory.entries) names.push_back(entry.Name);
  return names;
}

EntryFolders::EntryFolders(const std::vector<std::string>& stored_names) {
  for (const std::string& name : stored_names) stored_.insert(FolderKey(name));
}

// The plain name is tested against the folders given out only, as it is itself a stored name;
// numbered names must also miss the stored ones. For entries a, A, a the results are a, A~2, a~3.
// Each call changes `taken_`, so another order of calls gives other folders.
std::string EntryFolders::Next(const std::string& name) {
  if (taken_.insert(FolderKey(name)).second) return name;
  for (uint64_t k = 2;; ++k) {
    const std::string folder = name + '~' + std::to_string(k);
    const std::string key = FolderKey(folder);
    if (stored_.count(key) == 0 && taken_.insert(key).second) return folder;
  }
}

namespace {

constexpr WriteSites kShapeWriteSites{site::kShapeCreateTemp, site::kShapeWriteTemp, site::kShapeSyncTemp,
                                      site::kShapeSyncFolder, site::kShapeReplace};

}  // namespace

// Through the one atomic replace: the old file or the new one, never a mix.
void WriteFileReplacing(const std::string& name, std::span<const uint8_t> bytes, Durability durability) {
  FileReplacement replacement;
  replacement.Begin(name, site::kShapeCreateTemp, "~0shp");
  replacement.file().WriteAt(0, bytes.data(), bytes.size(), site::kShapeWriteTemp);
  const bool durable = durability == Durability::kSynced;
  // A nonzero error from Commit ends the run here, and the message names the replacement's
  // destination, which can differ from `name` when that is a link.
  if (const int error = replacement.Commit(site::kShapeSyncTemp, site::kShapeSyncFolder, durable)) {
    StopWithRuntimeError(error, site::kShapeReplace, replacement.destination());
  }
}

namespace {

MadeUpSync SyncOf(Durability durability) {
  return durability == Durability::kSynced ? MadeUpSync::kAlways : MadeUpSync::kNever;
}

}  // namespace

std::unique_ptr<FileReplacement> WriteMadeUpAhead(OutputFolderPool& folders, const std::string& name,
                                                  std::span<const uint8_t> bytes, Durability durability,
                                                  uint64_t room_kept, const std::string& tag) {
  // SyncOf changes the argument's type and so picks the other overload; passing `durability`
  // itself would make this function call itself without end.
  return quorvel::WriteMadeUpAhead(folders, name, bytes, SyncOf(durability), room_kept, tag);
}

bool PlaceMadeUpFile(OutputFolder& folder, const std::string& name, std::span<const uint8_t> bytes,
                     std::unique_ptr<FileReplacement> ahead, Durability durability) {
  // The folder syncs are gathered and carried out within this one call, so none is left for the
  // caller to do.
  FolderSyncs syncs;
  const bool placed = quorvel::PlaceMadeUpFile(folder, name, true, bytes, std::move(ahead), SyncOf(durability),
                                               syncs, kShapeWriteSites, "~0shp");
  syncs.SyncAll(site::kShapeSyncFolder);
  return placed;
}

bool WriteMadeUpFile(OutputFolder& folder, const std::string& name, std::span<const uint8_t> bytes,
                     Durability durability) {
  return quorvel::WriteMadeUpFile(folder, name, bytes, durability == Durability::kSynced, kShapeWriteSites,
                                  "~0shp");
}

NamedInputs::NamedInputs(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // A file without an identity is left out: an empty string in the set would stand for no
    // particular file.
    if (std::string identity = FileIdentity(name); !identity.empty()) identities_.insert(std::move(identity));
  }
}

// The path's identity is looked up at the call, the inputs' at construction. A path with no
// identity matches nothing.
bool NamedInputs::Holds(const std::string& path) const {
  const std::string identity = FileIdentity(path);
  return !identity.empty() && identities_.count(identity) > 0;
}

void OpenOutputFolder(OutputFolder& folder, const std::string& path) {
  if (const int error = folder.Open(path)) StopWithRuntimeError(error, site::kShapeCreateFolder, path);
}

}  // namespace quorvel
