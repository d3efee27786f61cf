#include "modes/export.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "archive/entry_names.h"
#include "modes/shape_output.h"
#include "shapes/pixels.h"
#include "shapes/images/png.h"
#include "support/console.h"
#include "support/error_site.h"
#include "support/paths.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/work_pool.h"

namespace quorvel {
namespace {

struct Tally {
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

// One entry made ready by a worker: its picture decoded and its PNG file
// made, both pure, so the thread count changes nothing of the result.
struct PreparedPicture {
  bool palette = false;  // colours, not a picture: nothing to say
  bool shared = false;   // the picture of an earlier entry (SamePictureAs)
  shapes::PictureOutcome outcome = shapes::PictureOutcome::kUnsupported;
  std::vector<uint8_t> png;
};

PreparedPicture PreparePicture(const shapes::ShapeFile& file, std::span<const uint8_t> bytes, size_t i) {
  PreparedPicture prepared;
  if (shapes::IsPaletteType(file.entries[i].first().type())) {
    prepared.palette = true;
    return prepared;
  }
  shapes::EntryPicture picture = shapes::DecodeEntryPicture(file, bytes, i);
  prepared.outcome = picture.outcome;
  if (picture.outcome == shapes::PictureOutcome::kDecoded) prepared.png = shapes::EncodePng(std::move(picture.picture));
  return prepared;
}

// The bytes held for the work ahead while a picture is made: its RGBA
// pixels, none for a picture too large to be made or one made before.
uint64_t PictureBytesHeld(const shapes::Entry& entry) {
  const std::optional<shapes::RecordHeader>& header = entry.first().header;
  if (!header || shapes::PictureTooLarge(header->width, header->height)) return 0;
  return uint64_t{header->width} * header->height * 4;
}

// PNG files made once for entries that later entries show again, kept for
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
    if (last_[i] == i || held_ + prepared.png.size() > budget_) return;
    held_ += prepared.png.size();
    kept_.emplace(i, prepared);
  }

  // The first entry's picture for entry `i`, made again when it was not kept.
  PreparedPicture Take(size_t i, const std::function<PreparedPicture(size_t)>& make) {
    const size_t source = same_[i];
    const auto found = kept_.find(source);
    PreparedPicture prepared = found == kept_.end() ? make(source) : found->second;
    if (found != kept_.end() && last_[source] == i) {
      held_ -= found->second.png.size();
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
// folders on its way after its first `existing` characters. The pictures
// are decoded and compressed on every thread; messages and files come out
// on this one, in directory order.
void ExportShapeFile(const shapes::ShapeFile& file, std::span<const uint8_t> bytes,
                     const std::string& folder, size_t existing, Tally& tally) {
  MakeFolderPath(folder, existing);
  const std::vector<size_t> same = SamePictureAs(file);
  std::vector<uint64_t> sizes;
  sizes.reserve(file.entries.size());
  for (size_t i = 0; i < file.entries.size(); ++i) {
    sizes.push_back(same[i] != i ? 0 : PictureBytesHeld(file.entries[i]));
  }
  const uint64_t budget = MemoryBudgetFor(sizes);
  // The PNG files kept for later entries take a quarter of the budget at
  // most, beside the pictures in flight.
  SharedPngs shared(same, budget / 4);
  const auto make = [&](size_t i) { return PreparePicture(file, bytes, i); };
  const auto prepare = [&](size_t i) {
    if (!shared.Shared(i)) return make(i);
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
    const std::string png_name = stem + ".png";
    console::Progress("Exporting " + ShowName(png_name));
    WriteFileReplacing(png_name, prepared.png, Durability::kNotSynced);
    ++tally.written;
  };
  RunInOrder<PreparedPicture>(sizes, ThreadCount(), budget, prepare, finish);
}

// Refused names stand on the rows below the status line, as extraction
// reports them, so later messages leave them in view.
void ReportRefusal(const std::string& name, Tally& tally) {
  const uint16_t saved = console::SavedAttribute();
  const int row = std::min(2 + tally.refused, std::max(console::BufferRows(), 2));
  console::WriteAt("QUORVEL ERROR: Unsafe Entry Name " + ShowName(name), 1, row, saved & 0x0F, saved & 0xF0);
  ++tally.refused;
}

void ExportArchive(const std::string& name, ArchiveReader& archive, Tally& tally) {
  const std::string base = OutputStem(name);
  EntryFolders folders(StoredNames(archive.directory()));
  std::vector<uint8_t> stored;
  for (const DirectoryEntry& entry : archive.directory().entries) {
    const std::optional<shapes::StoredShape> shape = ShapeOfEntry(archive, entry, stored);
    if (!shape) continue;
    if (!IsSafeEntryName(entry.Name)) {
      ReportRefusal(entry.Name, tally);
      continue;
    }
    if (!shape->sound()) StopDamagedShapeFile(name + "/" + entry.Name);
    const std::string folder = base + "/" + folders.Next(entry.Name);
    ExportShapeFile(shape->read.file, shape->Bytes(stored), folder, FolderPart(base).size(), tally);
  }
  archive.Close(site::kShapeCloseArchive);
}

}  // namespace

void ExportFiles(const std::vector<std::string>& names) {
  Tally tally;
  for (const std::string& name : names) {
    ShapeSource source(name);
    if (source.is_archive()) {
      ExportArchive(name, source.archive(), tally);
    } else {
      const std::string folder = OutputStem(name);
      ExportShapeFile(source.shape().read.file, source.shape_bytes(), folder, FolderPart(folder).size(), tally);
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
