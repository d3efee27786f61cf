// What LIST, EXPORT and PREVIEW share about shape files: reading a named
// file, the words for a record's kind, the names of what they write, and
// writing a whole file so that it replaces an old one in one step (the
// names of picture files are in modes/picture_names.h).
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/loading.h"
#include "shapes/shape_file.h"
#include "shapes/stored_shape.h"
#include "support/file_replacement.h"

namespace quorvel {

// The whole file, through the checked layer (its failures end the run).
std::vector<uint8_t> ReadNamedShapeSource(const std::string& name);

// A file named to EXPORT or PREVIEW: a shape file (plain or one stream),
// read whole and checked, or an archive (plain or one stream), loaded. The
// run stops on anything else ("Not A Supported EA Target File", exit 2), a
// damaged archive (exit 4) and a damaged shape file (StopDamagedShapeFile).
class ShapeSource {
 public:
  explicit ShapeSource(const std::string& name);

  bool is_archive() const { return !shape_.has_value(); }
  // A shape file's contents.
  const shapes::StoredShape& shape() const { return *shape_; }
  std::span<const uint8_t> shape_bytes() const { return shape_->Bytes(stored_); }
  // An archive's reader, loaded.
  ArchiveReader& archive() { return archive_; }

 private:
  std::vector<uint8_t> stored_;
  std::optional<shapes::StoredShape> shape_;
  ArchiveReader archive_;
};

// The shape file an archive entry holds: nothing when the entry does not
// lie inside the archive or holds no shape file (its first bytes are read
// first; only a shape file or a stream is read whole, into `stored`).
std::optional<shapes::StoredShape> ShapeOfEntry(const ArchiveReader& archive, const DirectoryEntry& entry,
                                                std::vector<uint8_t>& stored,
                                                shapes::ReadDepth depth = shapes::ReadDepth::kPictures);

// Ends the run: "QUORVEL ERROR: Damaged Shape File " + the name shown, exit 4.
[[noreturn]] void StopDamagedShapeFile(std::string_view name);

// The kind of a record's code as LIST shows it: indexed, 8888, 888, 565,
// 1555, 4444, DXT1, DXT3, DXT5, palette, or "unsupported 0xNN".
std::string KindWord(uint8_t code);

// "0xNN", upper-case hex digits.
std::string CodeText(uint8_t code);

// For each entry of a shape file, the first entry that shows the same
// picture: the same image record and, for an indexed image, the same
// palette. Hundreds of entries may point at one large record; its picture
// is made once.
std::vector<size_t> SamePictureAs(const shapes::ShapeFile& file);

// The name without its last extension (the folder part kept); a name
// without one gets "_shapes" added, so the folder never takes the file's
// own name.
std::string OutputStem(const std::string& name);

// Every stored name of the archive's directory.
std::vector<std::string> StoredNames(const Directory& directory);

// The folders of an archive's shape entries below its output folder, one
// for each, the same for EXPORT and IMPORT. Folders are compared ignoring
// case, with `\` and `/` the same. An entry gets its stored name unless an
// earlier shape entry took that folder; it then gets NAME~K, the smallest
// K >= 2 whose folder no stored name of the archive and no earlier entry
// has. So an entry literally named `x.fsh~2` keeps its own folder, and a
// second `x.fsh` beside it gets `x.fsh~3`.
class EntryFolders {
 public:
  // Every stored name of the archive, shape entry or not, in any order.
  explicit EntryFolders(const std::vector<std::string>& stored_names);
  // The folder of the next shape entry, in directory order.
  std::string Next(const std::string& name);

 private:
  std::set<std::string> stored_;  // folded stored names
  std::set<std::string> taken_;   // folded folders given out
};


// Writes a whole file so that it replaces an old one in one step, with the
// mode bits, owner and group of the file it replaces: the name is always
// whole, old or new. A durable file is on the disk before the move, and the
// move before the return. Exported pictures are not made durable one by
// one: a sync for each of hundreds of small files costs seconds, and they
// can always be made again from the shape file, which is not touched.
enum class Durability : uint8_t { kSynced, kNotSynced };

// The file the user named (IMPORT's shape file), reached as the user named
// it: through a link, the file at its end.
void WriteFileReplacing(const std::string& name, std::span<const uint8_t> bytes,
                        Durability durability = Durability::kSynced);

// A file whose name the program made up (EXPORT's folders and pictures,
// PREVIEW's page), `name` below `folder`, the folders on its way made:
// never through a link. False when the name is refused, nothing written.
bool WriteMadeUpFile(OutputFolder& folder, const std::string& name, std::span<const uint8_t> bytes,
                     Durability durability);
// The same in two halves, for files written ahead on workers: the new file
// written beside its place on any thread (null when that failed: the turn
// writes it), then moved into place at its turn on the calling thread.
std::unique_ptr<FileReplacement> WriteMadeUpAhead(OutputFolderPool& folders, const std::string& name,
                                                  std::span<const uint8_t> bytes, Durability durability,
                                                  uint64_t room_kept, const std::string& tag);
bool PlaceMadeUpFile(OutputFolder& folder, const std::string& name, std::span<const uint8_t> bytes,
                     std::unique_ptr<FileReplacement> ahead, Durability durability);

// The files named to a run, known by identity: a name leads to one of them
// whatever its case, spelling or links, so that no output replaces an input.
class NamedInputs {
 public:
  explicit NamedInputs(const std::vector<std::string>& names);
  bool Holds(const std::string& path) const;

 private:
  std::set<std::string> identities_;
};

// The folder of the file the user named, opened to write made-up names
// into (a failure ends the run).
void OpenOutputFolder(OutputFolder& folder, const std::string& path);

}  // namespace quorvel
