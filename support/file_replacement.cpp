/*
 * Replaces files by writing the new bytes to a temporary file in the same folder and renaming it
 * over the destination. A begin call checks the destination, creates the temporary file and
 * registers it. The caller then writes through file() and ends with Commit or MoveInto, which
 * share Move; until that rename succeeds, pending_ marks a file that Discard has to remove. The
 * rest builds on this for made-up names: OutputFolder turns a name into an open folder and a leaf,
 * workers write files ahead through an OutputFolderPool, and PlaceMadeUpFile moves or rewrites
 * each one at its turn while FolderSyncs gathers the folder syncs.
 */
#include "support/file_replacement.h"

#include <utility>

#include "support/paths.h"
#include "support/stop.h"
#include "support/text.h"

namespace quorvel {
namespace {

// TempLeaf writes two digits, so 00 to 99 are all the names there are; attempt 100 would come out
// as 00 again.
constexpr int kTempNameAttempts = 100;

// The open folder that holds `path` and the name in it, links at the name
// resolved to the real file.
Folder FolderOf(const std::string& path, std::string* leaf, uint32_t site) {
  const std::string real = RealFileName(path);
  Folder folder;
  if (const int error = folder.Open(FolderPart(real))) {
    StopWithRuntimeError(error, site, FolderPart(real));
  }
  *leaf = NamePart(real);
  return folder;
}

}  // namespace

// After a successful move or Keep, pending_ is false and this does nothing.
FileReplacement::~FileReplacement() { Discard(); }

std::string FileReplacement::TempLeaf(const std::string& prefix, int attempt) {
  // With the prefix "~0new", attempt 7 gives "~0new07.tmp" and attempt 42 gives "~0new42.tmp".
  const char digits[] = {static_cast<char>('0' + attempt / 10 % 10),
                         static_cast<char>('0' + attempt % 10), '\0'};
  return prefix + digits + ".tmp";
}

// Works through folder_ and temp_leaf_, so every begin calls it before giving either a new value;
// otherwise the old temporary file could no longer be found.
void FileReplacement::Discard() {
  if (!pending_) return;
  pending_ = false;
  file_.raw() = File();  // closed first, so the name goes at once on every system
  // The registration is dropped only once the file is gone. If the removal fails, the stop path
  // still knows the name.
  if (folder_.Remove(temp_leaf_) == kErrNone) ForgetTemporaryFile(temp_name());
}

// The stop path removes a registered file should the run end without
// unwinding to this object.
void FileReplacement::Pending() {
  // Set only after the create succeeded, so Discard cannot remove a file that this object did not
  // make. synced_ is cleared because the object may have carried another file before.
  pending_ = true;
  synced_ = false;
  file_.Named(temp_name());
  RegisterTemporaryFile(temp_name());
}

// With pending_ cleared the destructor leaves the file alone, and with the registration dropped so
// does the stop path; both are needed for the file to survive.
void FileReplacement::Keep() {
  pending_ = false;
  ForgetTemporaryFile(temp_name());
  file_.raw() = File();
}

int FileReplacement::TakeDestination(const std::string& leaf) {
  leaf_ = folder_.NameOnDisk(leaf);
  had_old_ = false;
  // These values stand for a free name. For an existing file PermissionsOf overwrites them, and
  // had_old_ turns true only after both checks below have passed.
  permissions_ = FilePermissions{NewFileModeBits(), -1, -1};
  switch (folder_.KindOf(leaf_)) {
    case Folder::Kind::kNone:
      return kErrNone;
    case Folder::Kind::kLink:
      return kErrLinkRefused;
    case Folder::Kind::kFile:
      break;
    default:
      return kErrAccessDenied;  // a folder, a FIFO or a device is no file to replace
  }
  if (const int error = folder_.CheckWritable(leaf_)) return error;
  if (const int error = folder_.PermissionsOf(leaf_, &permissions_)) return error;
  had_old_ = true;
  return kErrNone;
}

void FileReplacement::Begin(const std::string& destination, uint32_t create_site,
                            const std::string& prefix) {
  std::string leaf;
  Folder folder = FolderOf(destination, &leaf, create_site);
  BeginIn(std::move(folder), leaf, create_site, prefix);
}

int FileReplacement::TryBegin(const std::string& destination, const std::string& prefix) {
  // TryBeginIn discards too, but is not reached when the folder fails to open; without this call
  // an earlier temporary file would then stay pending after the error.
  Discard();
  const std::string real = RealFileName(destination);
  Folder folder;
  if (const int error = folder.Open(FolderPart(real))) return error;
  return TryBeginIn(std::move(folder), NamePart(real), prefix);
}

bool FileReplacement::TryBeginWithRoom(const std::string& name, uint64_t length,
                                       uint64_t room_kept, const std::string& prefix) {
  if (TryBegin(name, prefix) != kErrNone) return false;
  const int64_t free = FreeBytesFor(destination());
  // The length is compared first so that the unsigned subtraction cannot wrap. With 100 bytes
  // free, a length of 30 and 80 to keep, 70 would remain, which is less than 80, so the temporary
  // file is discarded.
  if (free < 0 || static_cast<uint64_t>(free) < length ||
      static_cast<uint64_t>(free) - length < room_kept) {
    Discard();
    return false;
  }
  return true;
}

int FileReplacement::CreateTemp(const std::string& prefix) {
  // A taken name moves on to the next number; so does one that another
  // case of it takes, as it would on Windows.
  for (int attempt = 0;; ++attempt) {
    temp_leaf_ = TempLeaf(prefix, attempt);
    const int error = folder_.CreateNewFile(temp_leaf_, &file_.raw());
    if (error == kErrNone) return kErrNone;
    // Any other error counts as a taken name only if something is there under it. An error with
    // nothing at the name, such as a folder that refuses new files, would come back for each
    // number, so it is returned at once.
    const bool taken = error == kErrFileExists || folder_.KindOf(temp_leaf_) != Folder::Kind::kNone;
    if (!taken || attempt + 1 == kTempNameAttempts) return error;
  }
}

// The order matters: the checks need folder_, and Pending comes last, so that after an error
// pending_ is still false and there is nothing to undo.
int FileReplacement::TryBeginIn(Folder folder, const std::string& leaf, const std::string& prefix) {
  Discard();
  folder_ = std::move(folder);
  if (const int error = TakeDestination(leaf)) return error;
  if (const int error = CreateTemp(prefix)) return error;
  Pending();
  return kErrNone;
}

// Takes the steps of TryBeginIn but stops the run, and keeps them apart so that the message names
// the destination when that is refused and the temporary file when the create fails.
void FileReplacement::BeginIn(Folder folder, const std::string& leaf, uint32_t create_site,
                              const std::string& prefix) {
  Discard();
  folder_ = std::move(folder);
  if (const int error = TakeDestination(leaf)) StopWithRuntimeError(error, create_site, destination());
  if (const int error = CreateTemp(prefix)) StopWithRuntimeError(error, create_site, temp_name());
  Pending();
}

void FileReplacement::BeginWithFixedName(const std::string& destination_name,
                                         const std::string& temp_leaf, uint32_t create_site) {
  Discard();
  std::string leaf;
  folder_ = FolderOf(destination_name, &leaf, create_site);
  if (const int error = TakeDestination(leaf)) StopWithRuntimeError(error, create_site, destination());
  temp_leaf_ = folder_.NameOnDisk(temp_leaf);
  // One fixed name means one try: there is no next number to go on to, so an error here stops the
  // run.
  if (const int error = folder_.CreateTempArchive(temp_leaf_, &file_.raw())) {
    StopWithRuntimeError(error, create_site, temp_name());
  }
  Pending();
}

// Leaves the file open, unlike FinishAhead. When the sync fails, synced_ stays false and Move sets
// the permissions and syncs again.
int FileReplacement::SyncAhead() {
  // The permissions go on before the sync, so they are as durable as the
  // bytes. Best effort: a file system without mode bits keeps its own.
  file_.raw().SetPermissions(permissions_);
  const int error = file_.raw().Sync();
  synced_ = error == kErrNone;
  return error;
}

int FileReplacement::FinishAhead(bool durable) {
  file_.raw().SetPermissions(permissions_);
  if (durable) {
    if (const int error = file_.raw().Sync()) return error;
  }
  file_.raw() = File();
  // Set even when nothing was synced: it tells Move to leave the file alone, since it is closed by
  // now. A durable Commit or MoveInto after FinishAhead(false) would therefore not sync the bytes,
  // so both ends must agree on durability.
  synced_ = true;
  return kErrNone;
}

int FileReplacement::Move(uint32_t sync_site, bool durable) {
  if (!synced_) {
    file_.raw().SetPermissions(permissions_);
    if (durable) file_.Sync(sync_site);
  }
  // Moved while still open: the update's temporary archive stays held
  // against other runs until it has become the destination.
  if (const int error = folder_.RenameOntoChecked(temp_leaf_, leaf_)) return error;
  // Reached only when the rename worked. After a failed one the file is still pending, so the
  // caller can choose Keep or let the destructor remove it.
  pending_ = false;
  ForgetTemporaryFile(temp_name());
  return kErrNone;
}

int FileReplacement::Commit(uint32_t sync_site, uint32_t folder_sync_site, bool durable) {
  if (const int error = Move(sync_site, durable)) return error;
  if (durable) {
    // The destination already holds the new file here, so a stop reports the failed sync but does
    // not bring the old bytes back.
    if (const int error = folder_.Sync()) StopWithRuntimeError(error, folder_sync_site, folder_.path());
  }
  file_.raw() = File();
  return kErrNone;
}

// Asks Move for a durable file, since the folder sync that follows later covers only the rename,
// not the bytes.
int FileReplacement::MoveInto(FolderSyncs& syncs, uint32_t sync_site, uint32_t folder_sync_site) {
  if (const int error = Move(sync_site, true)) return error;
  file_.raw() = File();
  syncs.Add(folder_, folder_sync_site);
  return kErrNone;
}

FolderSyncs::~FolderSyncs() {
  for (const Folder& folder : folders_) folder.Sync();
}

void FolderSyncs::Add(const Folder& folder, uint32_t site) {
  for (const Folder& held : folders_) {
    // The sync still to come covers this move as well, so one entry for each path is enough.
    if (held.path() == folder.path()) return;
  }
  // Adding a 65th folder syncs the 64 held and then starts the list again with the new one. The
  // list keeps a duplicate because the caller's folder may go before the sync.
  if (folders_.size() == kMaxHeld) SyncAll(site);
  folders_.push_back(folder.Duplicate());
}

void FolderSyncs::SyncAll(uint32_t site) {
  // The member is emptied before the first sync, so a stop that unwinds from here leaves the
  // destructor nothing to sync again.
  std::vector<Folder> folders = std::move(folders_);
  folders_.clear();
  for (const Folder& folder : folders) {
    if (const int error = folder.Sync()) StopWithRuntimeError(error, site, folder.path());
  }
}

bool IsRefusedName(int error) {
  return error == kErrLinkRefused || error == kErrNameTooLong || error == kErrInvalidName;
}

int OutputFolder::Open(const std::string& path) {
  // The kept folders were opened below the former base and would lead names to the wrong place.
  folders_.clear();
  spare_.clear();
  return base_.Open(path);
}

OutputFolder::Place OutputFolder::Find(const std::string& name, bool make_folders) {
  Place place = Walk(name, make_folders);
  if (place.folder != nullptr) place.leaf = place.folder->NameOnDisk(place.leaf);
  return place;
}

OutputFolder::Place OutputFolder::Walk(const std::string& name, bool make_folders) {
  Place place;
  Folder* folder = &base_;
  std::string key;
  size_t start = 0;
  // Runs one step past the end so that the last part is handled as the leaf: "a/b/c.txt" opens a,
  // then b within it, and returns c.txt. Empty parts, as in "a//b", are passed over, but a name
  // that ends in a separator yields an empty leaf.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !IsPathSeparator(name[i])) continue;
    const std::string part = name.substr(start, i - start);
    start = i + 1;
    if (i == name.size()) {
      place.folder = folder;
      place.leaf = part;
      return place;
    }
    if (part.empty()) continue;
    key += FoldCase(part) + "/";
    auto found = folders_.find(key);
    if (found == folders_.end()) {
      Folder child;
      if (const int error = child.OpenChild(*folder, part, make_folders)) {
        place.error = error;
        // The name up to and including the part that failed: "a/b/c.txt" failing at b gives "a/b".
        place.failed = name.substr(0, i);
        return place;
      }
      // Open folders are kept up to a limit; beyond it all are let go
      // (after the walk, which still needs its parent) and opened again
      // when met.
      if (folders_.size() >= kMostFoldersOpen) {
        // Moving the map leaves its elements where they are, so a Place handed out earlier still
        // points to a live folder in spare_. The next overflow destroys it, so a Place should be
        // used before many more walks.
        spare_ = std::move(folders_);
        folders_.clear();
      }
      found = folders_.emplace(key, std::move(child)).first;
    }
    folder = &found->second;
  }
  return place;
}

bool WriteMadeUpFile(OutputFolder& folder, const std::string& name, std::span<const uint8_t> bytes,
                     bool durable, const WriteSites& sites, const std::string& prefix) {
  const OutputFolder::Place place = folder.Find(name, true);
  if (IsRefusedName(place.error)) return false;
  if (place.error != kErrNone) StopWithRuntimeError(place.error, sites.create, folder.path() + place.failed);
  FileReplacement replacement;
  // The replacement gets its own duplicate, so it does not depend on how long the OutputFolder
  // keeps this folder open. On each early return its destructor removes the temporary file.
  if (const int error = replacement.TryBeginIn(place.folder->Duplicate(), place.leaf, prefix)) {
    if (IsRefusedName(error)) return false;
    StopWithRuntimeError(error, sites.create, folder.path() + name);
  }
  replacement.file().WriteAt(0, bytes.data(), bytes.size(), sites.write);
  if (const int error = replacement.Commit(sites.sync, sites.folder_sync, durable)) {
    if (IsRefusedName(error)) return false;
    StopWithRuntimeError(error, sites.replace, folder.path() + name);
  }
  return true;
}

bool FileReplacement::DestinationAsBegun() const {
  // Catches a file that has since appeared under another case of the name: if "Car.fsh" was free
  // at the start and the folder now holds "car.fsh", the names differ and the answer is false.
  if (folder_.NameOnDisk(leaf_) != leaf_) return false;
  const Folder::Kind kind = folder_.KindOf(leaf_);
  return had_old_ ? kind == Folder::Kind::kFile : kind == Folder::Kind::kNone;
}

std::unique_ptr<OutputFolder> OutputFolderPool::Take() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<OutputFolder> folder = std::move(idle_.back());
      idle_.pop_back();
      return folder;
    }
  }
  // Opened outside the lock, so that a slow open does not hold up other threads. The pool grows to
  // as many folders as are lent at one time.
  auto folder = std::make_unique<OutputFolder>();
  if (folder->Open(path_) != kErrNone) return nullptr;
  return folder;
}

// Take hands out the last one given back, with the folders it has opened still kept. A null given
// here would later look like a failed open.
void OutputFolderPool::Give(std::unique_ptr<OutputFolder> folder) {
  const std::lock_guard<std::mutex> lock(mutex_);
  idle_.push_back(std::move(folder));
}

namespace {

// For kWhenReplacing the answer rests on what the begin call found, so this may be asked only
// after it has succeeded.
bool Durable(MadeUpSync sync, const FileReplacement& replacement) {
  return sync == MadeUpSync::kAlways || (sync == MadeUpSync::kWhenReplacing && replacement.replaces_existing());
}

std::unique_ptr<FileReplacement> WriteAheadIn(OutputFolder& folder, const std::string& name,
                                              std::span<const uint8_t> bytes, MadeUpSync sync,
                                              uint64_t room_kept, const std::string& tag) {
  // The leaf as typed first: a small new file is passed over without a
  // look through the folder's names for another case of it.
  OutputFolder::Place place = folder.Walk(name, false);
  if (place.error != kErrNone || place.leaf.empty() || place.leaf.rfind("~0", 0) == 0) return nullptr;
  if (bytes.size() < kLeastBytesWrittenAhead && place.folder->KindOf(place.leaf) == Folder::Kind::kNone) {
    return nullptr;
  }
  place.leaf = place.folder->NameOnDisk(place.leaf);
  auto replacement = std::make_unique<FileReplacement>();
  if (replacement->TryBeginIn(place.folder->Duplicate(), place.leaf, tag) != kErrNone) return nullptr;
  const int64_t free = FreeBytesFor(replacement->destination());
  // Each null return from here on destroys the replacement, which removes its temporary file.
  if (free < 0 || static_cast<uint64_t>(free) < bytes.size() ||
      static_cast<uint64_t>(free) - bytes.size() < room_kept) {
    return nullptr;
  }
  // Goes through raw() to get the error back; the checked WriteAt would stop the run from a
  // worker.
  if (replacement->file().raw().WriteAt(0, bytes.data(), bytes.size()) != kErrNone) return nullptr;
  if (replacement->FinishAhead(Durable(sync, *replacement)) != kErrNone) return nullptr;
  return replacement;
}

}  // namespace

std::unique_ptr<FileReplacement> WriteMadeUpAhead(OutputFolderPool& folders, const std::string& name,
                                                  std::span<const uint8_t> bytes, MadeUpSync sync,
                                                  uint64_t room_kept, const std::string& tag) {
  std::unique_ptr<OutputFolder> folder = folders.Take();
  if (!folder) return nullptr;
  std::unique_ptr<FileReplacement> written = WriteAheadIn(*folder, name, bytes, sync, room_kept, tag);
  // Given back whether or not the write worked. The result holds its own duplicate of the folder
  // and stays usable after this.
  folders.Give(std::move(folder));
  return written;
}

bool PlaceMadeUpFile(OutputFolder& folder, const std::string& name, bool make_folders,
                     std::span<const uint8_t> bytes, std::unique_ptr<FileReplacement> ahead, MadeUpSync sync,
                     FolderSyncs& syncs, const WriteSites& sites, const std::string& prefix) {
  const OutputFolder::Place place = folder.Find(name, make_folders);
  if (IsRefusedName(place.error)) return false;
  if (place.error != kErrNone) StopWithRuntimeError(place.error, sites.create, folder.path() + place.failed);
  // The paths are compared as text, so the pool has to be opened with the same spelling of the
  // path as `folder`; otherwise each file written ahead is dropped and written again.
  if (ahead && (ahead->destination() != place.folder->path() + place.leaf || !ahead->DestinationAsBegun())) {
    ahead.reset();
  }
  std::unique_ptr<FileReplacement> replacement = std::move(ahead);
  if (!replacement) {
    replacement = std::make_unique<FileReplacement>();
    if (const int error = replacement->TryBeginIn(place.folder->Duplicate(), place.leaf, prefix)) {
      if (IsRefusedName(error)) return false;
      StopWithRuntimeError(error, sites.create, folder.path() + name);
    }
    replacement->file().WriteAt(0, bytes.data(), bytes.size(), sites.write);
  }
  // For a file written ahead this repeats the choice made by WriteAheadIn, provided that the
  // caller passes the same `sync`, because had_old_ has not changed since.
  const bool durable = Durable(sync, *replacement);
  const int error = durable ? replacement->MoveInto(syncs, sites.sync, sites.folder_sync)
                            : replacement->Commit(sites.sync, sites.folder_sync, false);
  if (error != kErrNone) {
    if (IsRefusedName(error)) return false;
    StopWithRuntimeError(error, sites.replace, folder.path() + name);
  }
  return true;
}

}  // namespace quorvel
