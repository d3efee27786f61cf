// Writing a file so that its name always leads to the old bytes or the new
// ones, never a mix: the one way every mode puts a file in place.
//
//   FileReplacement out;
//   out.Begin("cars/car.fsh", kSiteCreate);          // nothing is touched yet
//   out.file().WriteAt(0, bytes, size, kSiteWrite);   // write it whole
//   if (int error = out.Commit(kSiteSync, kSiteFolderSync)) ...  // the move failed
//
// Begin creates a new temporary file beside the destination, exclusively and
// readable by its owner only, and never through a link at its name. Commit
// gives it the destination's mode bits, owner and group (those of a new
// file, 0666 less the user's mask, when there was none), makes it durable,
// moves it over the destination in one step and makes that move durable. An
// object that goes before its Commit (a stop, a failed write) removes its
// temporary file, so a stopped run leaves the destination as it was and
// nothing beside it.
//
// What a destination may be, checked before anything is made: no name yet,
// or a file the user could write in place. A read-only file is
// kErrAccessDenied (moving over it would lose the protection the user set),
// and so is a folder, a FIFO or a device; a link at the name itself is
// kErrLinkRefused.
//
// A destination the user named (Begin, TryBegin) reached through a symbolic
// link is replaced at the link's end, in that file's folder: the link stays a
// link. A file with several hard links is replaced under the name given; its
// other names keep the old bytes.
//
// Names the program makes up (extracted entries, exported pictures and their
// folders, a preview page) are reached through an OutputFolder instead, part
// by part from a folder opened once, never through a link (BeginIn).
//
// A run that replaces many files can have worker threads write and sync
// the new files (TryBeginWithRoom, then SyncAhead: the disk's journal then
// commits many of them together), and move each into place at its turn on
// the calling thread with MoveInto, which leaves the folder's sync to a
// FolderSyncs: one sync for each folder once its moves are done, instead of
// one after every move. A crash at any point still leaves each name with
// its old bytes or its new ones (a file is durable before its move); what
// the batch defers is only the moves themselves, made durable by the time
// the run ends.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/file_ops.h"

namespace quorvel {

class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Starts replacing (or creating) the file `destination`. The temporary
  // file is "PREFIXNN.tmp" beside it, NN the first free number from 00; no
  // free one, or a failed create, stops the run at `create_site`.
  void Begin(const std::string& destination, uint32_t create_site,
             const std::string& prefix = "~0new");
  // Begin that stops nothing: the error number of the first failure (0
  // when the temporary file is made), after which nothing is left to undo.
  int TryBegin(const std::string& destination, const std::string& prefix = "~0new");
  // TryBegin for a file written ahead of its turn, which must leave room on
  // the disk for the earlier turns: false (nothing left to undo) unless the
  // temporary file is made and its disk has `length` bytes free and
  // `room_kept` more.
  bool TryBeginWithRoom(const std::string& destination, uint64_t length, uint64_t room_kept,
                        const std::string& prefix = "~0new");
  // The same for the file `leaf` in an open folder, as the folder holds it
  // (Folder::NameOnDisk, as OutputFolder::Find gives it).
  void BeginIn(Folder folder, const std::string& leaf, uint32_t create_site,
               const std::string& prefix = "~0new");
  int TryBeginIn(Folder folder, const std::string& leaf, const std::string& prefix = "~0new");
  // The update's temporary archive: the fixed name `temp_leaf` beside the
  // destination, held against other runs (File::CreateTempArchive).
  void BeginWithFixedName(const std::string& destination, const std::string& temp_leaf,
                          uint32_t create_site);

  // The temporary file's name for the `attempt`th try: PREFIX, two digits
  // and ".tmp".
  static std::string TempLeaf(const std::string& prefix, int attempt);

  // The new file, to be written whole before Commit.
  CheckedFile& file() { return file_; }
  // The temporary file's name and the real file being replaced, as paths.
  std::string temp_name() const { return folder_.path() + temp_leaf_; }
  std::string destination() const { return folder_.path() + leaf_; }
  // What the destination's name held at Begin.
  bool replaces_existing() const { return had_old_; }

  // Syncs the new file (a failure stops at `sync_site`) and moves it over
  // the destination. Returns the move's error number, 0 when it is done;
  // after a failed move the caller decides. A failed sync of the folder
  // after the move stops at `folder_sync_site`.
  // With `durable` false neither is synced: the move is still one step, but
  // neither the bytes nor the move are waited for on the disk (for files
  // that can always be made again, where a sync for each costs too much).
  int Commit(uint32_t sync_site, uint32_t folder_sync_site, bool durable = true);
  // After a failed Commit: the whole new file stays beside the destination
  // instead of being removed.
  void Keep();

  // The new file, written whole, gets its mode bits and is made durable
  // now, on any thread, so that Commit or MoveInto need not sync it again.
  // The sync's error number (0 when done); after a failure the file is
  // still to be synced.
  int SyncAhead();
  // For a file written whole ahead of its turn: it gets its mode bits, is
  // made durable when `durable` asks, and is closed, so that files waiting
  // for their turns hold no open file each. The error number (0 when done);
  // after a failure nothing is done.
  int FinishAhead(bool durable);
  // Commit whose folder sync is left to `syncs` (which stops at
  // `folder_sync_site`): the new file is synced unless SyncAhead did it and
  // moved over the destination. Returns the move's error number, 0 when it
  // is done.
  int MoveInto(class FolderSyncs& syncs, uint32_t sync_site, uint32_t folder_sync_site);

  // Whether the destination still holds what Begin found there (no file,
  // or a file), under the same name, so that the new file may take its
  // place as one begun now would: a file written ahead of its turn, whose
  // destination an earlier turn may have made or replaced since.
  bool DestinationAsBegun() const;

 private:
  // Checks what `leaf` of folder_ holds and notes what its replacement
  // keeps: the error number when it may not be replaced.
  int TakeDestination(const std::string& leaf);
  // Creates the temporary file, the first free name from PREFIX00.tmp on.
  int CreateTemp(const std::string& prefix);
  void Discard();
  void Pending();
  // The sync (unless done ahead or not `durable`) and the move of Commit.
  int Move(uint32_t sync_site, bool durable);

  Folder folder_;
  std::string leaf_;       // the destination in folder_
  std::string temp_leaf_;  // the temporary file in folder_
  CheckedFile file_;
  FilePermissions permissions_;
  bool had_old_ = false;
  bool pending_ = false;  // a temporary file of ours is there
  bool synced_ = false;   // SyncAhead or FinishAhead left nothing for the move
};

// The folders that files were moved into, each to be synced once: by
// SyncAll, when the run's moves are done, or (best effort, the stop path)
// when the object goes. A folder is known by the path it was opened by;
// at most kMaxHeld are held open at once, the held ones synced to make room.
class FolderSyncs {
 public:
  static constexpr size_t kMaxHeld = 64;

  FolderSyncs() = default;
  ~FolderSyncs();
  FolderSyncs(const FolderSyncs&) = delete;
  FolderSyncs& operator=(const FolderSyncs&) = delete;

  // `folder` has had a file moved into it; the sync of those held to make
  // room stops at `site` when it fails.
  void Add(const Folder& folder, uint32_t site);
  // Syncs every folder added since the last, in the order first added; the
  // first failure stops the run at `site`, naming the folder.
  void SyncAll(uint32_t site);

 private:
  std::vector<Folder> folders_;
};

// True for the errors that refuse a made-up name rather than end the run: a
// link on the way or at the name, or a name the system cannot take.
bool IsRefusedName(int error);

// A folder that a mode writes the names it makes up into, opened once (as
// the user named it, links on the way followed). Every file below it is
// reached part by part, never through a link, so a link planted at a
// folder part or at the file itself cannot lead a write outside. Each folder
// on the way is opened once and kept, with the index its names are found
// by.
class OutputFolder {
 public:
  int Open(const std::string& path);

  // Where a name goes: its folder, and its leaf as the folder holds it.
  struct Place {
    int error = kErrNone;  // IsRefusedName: refused; else the walk failed
    std::string failed;    // the folder part that gave `error`
    Folder* folder = nullptr;
    std::string leaf;
  };

  // Walks the name's folder parts ("\" and "/" both separate them), making
  // the missing ones when `make_folders` is set; without it they must exist.
  Place Find(const std::string& name, bool make_folders);
  // Find with the leaf as `name` gives it, not looked up in its folder.
  Place Walk(const std::string& name, bool make_folders);

  // The folder's path as opened, for the names that messages show.
  const std::string& path() const { return base_.path(); }

 private:
  static constexpr size_t kMostFoldersOpen = 256;
  Folder base_;
  std::unordered_map<std::string, Folder> folders_;  // by folded path below base_
  std::unordered_map<std::string, Folder> spare_;    // let go at the next overflow
};

// Writes `bytes` whole as the file `name` below `folder` (folders on the way
// made), replacing the file there in one step through FileReplacement.
// False when the name is refused (IsRefusedName), with nothing written; any
// other failure ends the run with the runtime error naming the file. A
// durable file is on the disk before the move and the move before the
// return; one that is not is moved in one step all the same.
struct WriteSites {
  uint32_t create, write, sync, folder_sync, replace;
};
bool WriteMadeUpFile(OutputFolder& folder, const std::string& name, std::span<const uint8_t> bytes,
                     bool durable, const WriteSites& sites, const std::string& prefix);

// When a made-up file is made durable before its move: always, never (a
// file that can always be made again), or when it replaces a file (a new
// one can be made again, a replaced one held the user's bytes).
enum class MadeUpSync : uint8_t { kAlways, kNever, kWhenReplacing };

// OutputFolders for worker threads, all opened at one path, each lent to
// one thread at a time (an OutputFolder is for one thread).
class OutputFolderPool {
 public:
  explicit OutputFolderPool(std::string path) : path_(std::move(path)) {}
  // A folder no other thread holds; null when it cannot be opened.
  std::unique_ptr<OutputFolder> Take();
  void Give(std::unique_ptr<OutputFolder> folder);

 private:
  std::string path_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<OutputFolder>> idle_;
};

// The new file of the made-up name `name` below `folders`' path, written
// whole ahead of its turn on any thread, folders on the way not made, made
// durable as `sync` asks, and closed. Its temporary name is
// "TAGNN.tmp": a `tag` of its own in the run ("~0" and letters, and a number
// the run gives no other file) keeps the files written ahead from trying the
// names of one another and of the turns. Null when anything fails or is
// refused, or when the disk would keep less than `room_kept` bytes free
// after it: the file's turn then does it all and meets the failure in its
// place. A name that begins "~0", the start of every temporary name, is
// never written ahead. Nor is a new file (one that replaces none) of fewer
// than kLeastBytesWrittenAhead bytes: a small file that needs no sync costs
// the caller about as much to write at its turn as to look up and move, and
// many workers making names in one folder at once slow one another down.
inline constexpr uint64_t kLeastBytesWrittenAhead = uint64_t{64} << 10;
std::unique_ptr<FileReplacement> WriteMadeUpAhead(OutputFolderPool& folders, const std::string& name,
                                                  std::span<const uint8_t> bytes, MadeUpSync sync,
                                                  uint64_t room_kept, const std::string& tag);

// At the file's turn, on the calling thread: WriteMadeUpFile (with folders
// on the way made only when `make_folders`), except that the new file
// `ahead` wrote is moved into place when the name still leads to the place
// it was written for and that place holds what it found there; else it is
// removed and the file is written now. A durable move's folder sync is left
// to `syncs`. False when the name is refused, with nothing written.
bool PlaceMadeUpFile(OutputFolder& folder, const std::string& name, bool make_folders,
                     std::span<const uint8_t> bytes, std::unique_ptr<FileReplacement> ahead, MadeUpSync sync,
                     FolderSyncs& syncs, const WriteSites& sites, const std::string& prefix);

}  // namespace quorvel
