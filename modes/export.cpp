#include "modes/export.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "archive/entry_names.h"
#include "modes/picture_names.h"
#include "modes/shape_output.h"
#include "shapes/images/dds.h"
#include "shapes/mipmaps.h"
#include "shapes/pixels.h"
#include "shapes/images/png.h"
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

struct Tally {
  NamedInputs inputs;  // no picture may replace one
  int written = 0;
  int skipped = 0;
  int refused = 0;
};

// Kept on a row of its own: the rewritten status line would lose which
// pictures were left out.
void Skip(const std::string& stem, const std::string& why, Tally& tally) {
  console::ProgressKept("Skipping " + ShowName(stem) + ": " + why);
  ++tally.skipped;
}

// One file of an entry's picture: its level and kind, which name it within
// its folder (PictureFileName) for whichever entry shows the picture.
struct PictureOutput {
  PictureOutput(unsigned level_, bool dds_, std::vector<uint8_t> bytes_)
      : level(level_), dds(dds_), bytes(std::move(bytes_)) {}
  // A copy, kept for a later entry that shows the same picture, leaves the
  // file written ahead behind: that file is this entry's, at its place.
  PictureOutput(const PictureOutput& other) : level(other.level), dds(other.dds), bytes(other.bytes) {}
  PictureOutput& operator=(const PictureOutput& other) {
    level = other.level;
    dds = other.dds;
    bytes = other.bytes;
    written.reset();
    return *this;
  }
  PictureOutput(PictureOutput&&) = default;
  PictureOutput& operator=(PictureOutput&&) = default;
  ~PictureOutput() = default;

  unsigned level = 0;
  bool dds = false;
  std::vector<uint8_t> bytes;
  std::unique_ptr<FileReplacement> written;  // ahead of its turn, where that worked
};

// One entry made ready by a worker: its picture decoded and its files
// made, both pure, so the thread count changes nothing of the result.
struct PreparedPicture {
  bool palette = false;  // colours, not a picture: nothing to say
  bool shared = false;   // the picture of an earlier entry (SamePictureAs)
  shapes::PictureOutcome outcome = shapes::PictureOutcome::kUnsupported;
  std::vector<PictureOutput> files;
};

// The mipmap levels below the full-size image that the record holds, as
// far as its size allows them.
uint32_t StoredLevels(const shapes::Record& image) {
  const shapes::RecordHeader& header = *image.header;
  return std::min<uint32_t>(header.mipmaps,
                            static_cast<uint32_t>(shapes::MipmapLevelsAllowed(header.width, header.height)));
}

std::optional<shapes::DdsKind> DdsKindOf(uint8_t type) {
  switch (type) {
    case shapes::kDxt1: return shapes::DdsKind::kDxt1;
    case shapes::kDxt3: return shapes::DdsKind::kDxt3;
    case shapes::kDxt5: return shapes::DdsKind::kDxt5;
    default: return std::nullopt;
  }
}

// The DDS file of a decodable entry: DXT blocks byte for byte as stored,
// every other format as 32-bit pixels, each with every level.
std::vector<uint8_t> EntryDds(const shapes::ShapeFile& file, std::span<const uint8_t> bytes, size_t i) {
  const shapes::Record& image = file.entries[i].first();
  const std::optional<shapes::DdsKind> blocks = DdsKindOf(image.type());
  shapes::DdsImage dds{blocks.value_or(shapes::DdsKind::kRgba8), image.header->width, image.header->height, {}};
  for (uint32_t level = 0; level <= StoredLevels(image); ++level) {
    if (blocks) {
      std::vector<uint8_t> scratch;
      const std::span<const uint8_t> stored = shapes::LevelData(shapes::RecordData(bytes, image, scratch), image, level);
      dds.levels.emplace_back(stored.begin(), stored.end());
    } else {
      dds.levels.push_back(shapes::DecodeEntryPicture(file, bytes, i, level).picture.rgba);
    }
  }
  return shapes::WriteDds(dds);
}

PreparedPicture Prepare(const shapes::ShapeFile& file, std::span<const uint8_t> bytes, size_t i,
                        const ExportOptions& options) {
  PreparedPicture prepared;
  const shapes::Record& image = file.entries[i].first();
  if (shapes::IsPaletteType(image.type())) {
    prepared.palette = true;
    return prepared;
  }
  shapes::EntryPicture picture = shapes::DecodeEntryPicture(file, bytes, i);
  prepared.outcome = picture.outcome;
  if (picture.outcome != shapes::PictureOutcome::kDecoded) return prepared;
  const std::string name = file.entries[i].NameText();
  if (options.dds) {
    prepared.files.push_back({0, true, EntryDds(file, bytes, i)});
    return prepared;
  }
  prepared.files.push_back({0, false, shapes::EncodePng(std::move(picture.picture))});
  for (uint32_t level = 1; options.mipmaps && level <= StoredLevels(image); ++level) {
    prepared.files.push_back(
        {level, false, shapes::EncodePng(shapes::DecodeEntryPicture(file, bytes, i, level).picture)});
  }
  return prepared;
}

void ReportRefusal(const std::string& words, const std::string& name, Tally& tally);

// The bytes held for the work ahead while a picture is made: its RGBA
// pixels (its levels and their files at most as much again), none for a
// picture too large to be made.
uint64_t PictureBytesHeld(const shapes::Entry& entry, const ExportOptions& options) {
  const std::optional<shapes::RecordHeader>& header = entry.first().header;
  if (!header || shapes::PictureTooLarge(header->width, header->height)) return 0;
  const uint64_t factor = options.dds || options.mipmaps ? 2 : 1;
  return uint64_t{header->width} * header->height * 4 * factor;
}

uint64_t FileBytes(const PreparedPicture& prepared) {
  uint64_t bytes = 0;
  for (const PictureOutput& output : prepared.files) bytes += output.bytes.size();
  return bytes;
}

// The files made once for entries that later entries show again, kept for
// them while they fit the budget; those that do not are made again.
class SharedPngs {
 public:
  SharedPngs(std::vector<size_t> same, uint64_t budget) : same_(std::move(same)), budget_(budget) {
    last_.resize(same_.size());
    for (size_t i = 0; i < same_.size(); ++i) last_[same_[i]] = i;
  }

  // Whether entry `i` shows the picture of an earlier entry.
  bool Shared(size_t i) const { return same_[i] != i; }

  void Keep(size_t i, const PreparedPicture& prepared) {
    if (last_[i] == i || held_ + FileBytes(prepared) > budget_) return;
    held_ += FileBytes(prepared);
    kept_.emplace(i, prepared);
  }

  // The first entry's picture for entry `i`, made again when it was not kept.
  PreparedPicture Take(size_t i, const std::function<PreparedPicture(size_t)>& make) {
    const size_t source = same_[i];
    const auto found = kept_.find(source);
    PreparedPicture prepared = found == kept_.end() ? make(source) : found->second;
    if (found != kept_.end() && last_[source] == i) {
      held_ -= FileBytes(found->second);
      kept_.erase(found);
    }
    return prepared;
  }

 private:
  std::vector<size_t> same_;
  std::vector<size_t> last_;  // the last entry that shows each first entry's picture
  uint64_t budget_;
  uint64_t held_ = 0;
  std::map<size_t, PreparedPicture> kept_;
};

// Every picture of a sound shape file, into `folder`, made here with the
// folders on its way after its first `existing` characters (the folder of
// the file named, which must exist). Those folders and the pictures are
// names made up here, never reached through a link: one there is refused.
// The pictures are decoded and compressed on every thread; messages and
// files come out on this one, in directory order.
void ExportShapeFile(const shapes::ShapeFile& file, std::span<const uint8_t> bytes, const std::string& folder,
                     size_t existing, const ExportOptions& options, Tally& tally) {
  OutputFolder destination;
  OpenOutputFolder(destination, folder.substr(0, existing));
  const std::string below = folder.substr(existing);
  if (const OutputFolder::Place made = destination.Find(below + "/", true); made.error != kErrNone) {
    if (!IsRefusedName(made.error)) {
      StopWithRuntimeError(made.error, site::kShapeCreateFolder, destination.path() + made.failed);
    }
    return ReportRefusal("Unsafe Output Name", folder, tally);
  }
  const std::vector<size_t> same = SamePictureAs(file);
  std::vector<uint64_t> sizes;
  sizes.reserve(file.entries.size());
  for (size_t i = 0; i < file.entries.size(); ++i) {
    sizes.push_back(same[i] != i ? 0 : PictureBytesHeld(file.entries[i], options));
  }
  const uint64_t budget = MemoryBudgetFor(sizes);
  // The files kept for later entries take a quarter of the budget at
  // most, beside the pictures in flight.
  SharedPngs shared(same, budget / 4);
  const auto make = [&](size_t i) { return Prepare(file, bytes, i, options); };
  // Workers write each picture's files beside their places too; the calling
  // thread moves them into place at their turn.
  OutputFolderPool ahead_folders(folder.substr(0, existing));
  const bool ahead = ThreadCount() > 1;
  const auto prepare = [&](size_t i) {
    if (!shared.Shared(i)) {
      PreparedPicture prepared = make(i);
      for (size_t k = 0; ahead && k < prepared.files.size(); ++k) {
        PictureOutput& picture = prepared.files[k];
        const std::string path =
            folder + "/" + PictureFileName(i, file.entries[i].NameText(), picture.level, picture.dds);
        // A temporary name of its own in the folder: the picture's number
        // and the file's.
        const std::string tag = "~0sha" + std::to_string(i) + "-" + std::to_string(k) + "-";
        picture.written = WriteMadeUpAhead(ahead_folders, path.substr(existing), picture.bytes,
                                           Durability::kNotSynced, budget, tag);
      }
      return prepared;
    }
    PreparedPicture later;
    later.shared = true;
    return later;
  };
  const auto finish = [&](size_t i, PreparedPicture& prepared) {
    if (prepared.shared) {
      prepared = shared.Take(i, make);
    } else {
      shared.Keep(i, prepared);
    }
    if (prepared.palette) return;
    const std::string stem = folder + "/" + PictureFileStem(i, file.entries[i].NameText());
    switch (prepared.outcome) {
      case shapes::PictureOutcome::kUnsupported:
      case shapes::PictureOutcome::kNoPalette:
        Skip(stem, "format " + CodeText(file.entries[i].first().code), tally);
        return;
      case shapes::PictureOutcome::kEmpty:
        Skip(stem, "no pixels", tally);
        return;
      case shapes::PictureOutcome::kTooLarge:
        Skip(stem, "too large", tally);
        return;
      case shapes::PictureOutcome::kDamaged:
        Skip(stem, "damaged", tally);
        return;
      case shapes::PictureOutcome::kDecoded:
        break;
    }
    for (PictureOutput& picture : prepared.files) {
      const std::string path =
          folder + "/" + PictureFileName(i, file.entries[i].NameText(), picture.level, picture.dds);
      if (tally.inputs.Holds(path)) {
        StopWithError("Picture Would Overwrite Input " + ShowName(path), kExitRefusedName);
      }
      console::Progress("Exporting " + ShowName(path));
      if (!PlaceMadeUpFile(destination, path.substr(existing), picture.bytes, std::move(picture.written),
                           Durability::kNotSynced)) {
        return ReportRefusal("Unsafe Output Name", path, tally);
      }
    }
    ++tally.written;
  };

  RunInOrder<PreparedPicture>(sizes, ThreadCount(), budget, prepare, finish);
}

// Refused names stand on the rows below the status line, as extraction
// reports them, so later messages leave them in view.
void ReportRefusal(const std::string& words, const std::string& name, Tally& tally) {
  const uint16_t saved = console::SavedAttribute();
  const int row = std::min(2 + tally.refused, std::max(console::BufferRows(), 2));
  console::WriteAt("QUORVEL ERROR: " + words + " " + ShowName(name), 1, row, saved & 0x0F, saved & 0xF0);
  ++tally.refused;
}

void ExportArchive(const std::string& name, ArchiveReader& archive, const ExportOptions& options, Tally& tally) {
  const std::string base = OutputStem(name);
  EntryFolders folders(StoredNames(archive.directory()));
  std::vector<uint8_t> stored;
  for (const DirectoryEntry& entry : archive.directory().entries) {
    const std::optional<shapes::StoredShape> shape = ShapeOfEntry(archive, entry, stored);
    if (!shape) continue;
    if (!IsSafeEntryName(entry.Name)) {
      ReportRefusal("Unsafe Entry Name", entry.Name, tally);
      continue;
    }
    if (!shape->sound()) StopDamagedShapeFile(name + "/" + entry.Name);
    const std::string folder = base + "/" + folders.Next(entry.Name);
    ExportShapeFile(shape->read.file, shape->Bytes(stored), folder, FolderPart(base).size(), options, tally);
  }
  archive.Close(site::kShapeCloseArchive);
}

}  // namespace

void ExportFiles(const std::vector<std::string>& names, const ExportOptions& options) {
  Tally tally{NamedInputs(names)};
  for (const std::string& name : names) {
    ShapeSource source(name);
    if (source.is_archive()) {
      ExportArchive(name, source.archive(), options, tally);
    } else {
      const std::string folder = OutputStem(name);
      ExportShapeFile(source.shape().read.file, source.shape_bytes(), folder, FolderPart(folder).size(), options,
                      tally);
    }
  }
  std::string done = "Exported " + std::to_string(tally.written) + " pictures";
  if (tally.skipped > 0) done += ", skipped " + std::to_string(tally.skipped);
  console::Progress(done);
  if (tally.refused > 0) {
    console::MoveCursor(1, std::min(2 + tally.refused, std::max(console::BufferRows(), 2)));
    Stop(kExitRefusedName);
  }
}

}  // namespace quorvel
