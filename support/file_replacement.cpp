#include "support/file_replacement.h"

#include <utility>

#include "support/paths.h"
#include "support/stop.h"

namespace quorvel {
namespace {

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

FileReplacement::~FileReplacement() { Discard(); }

std::string FileReplacement::TempLeaf(const std::string& prefix, int attempt) {
  const char digits[] = {static_cast<char>('0' + attempt / 10 % 10),
                         static_cast<char>('0' + attempt % 10), '\0'};
  return prefix + digits + ".tmp";
}

void FileReplacement::Discard() {
  if (!pending_) return;
  pending_ = false;
  file_.raw() = File();  // closed first, so the name goes at once on every system
  if (folder_.Remove(temp_leaf_) == kErrNone) ForgetTemporaryFile(temp_name());
}

// The stop path removes a registered file should the run end without
// unwinding to this object.
void FileReplacement::Pending() {
  pending_ = true;
  synced_ = false;
  file_.Named(temp_name());
  RegisterTemporaryFile(temp_name());
}

void FileReplacement::Keep() {
  pending_ = false;
  ForgetTemporaryFile(temp_name());
  file_.raw() = File();
}

void FileReplacement::TakeDestination(const std::string& leaf) {
  leaf_ = folder_.NameOnDisk(leaf);
  had_old_ = folder_.KindOf(leaf_) == Folder::Kind::kFile &&
             folder_.ModeBitsOf(leaf_, &mode_) == kErrNone;
  if (!had_old_) mode_ = NewFileModeBits();
}

void FileReplacement::Begin(const std::string& destination, uint32_t create_site,
                            const std::string& prefix) {
  std::string leaf;
  Folder folder = FolderOf(destination, &leaf, create_site);
  BeginIn(std::move(folder), leaf, create_site, prefix);
}

int FileReplacement::TryBegin(const std::string& destination, const std::string& prefix) {
  Discard();
  const std::string real = RealFileName(destination);
  if (const int error = folder_.Open(FolderPart(real))) return error;
  TakeDestination(NamePart(real));
  if (const int error = CreateTemp(prefix)) return error;
  Pending();
  return kErrNone;
}

bool FileReplacement::TryBeginWithRoom(const std::string& name, uint64_t length,
                                       uint64_t room_kept, const std::string& prefix) {
  if (TryBegin(name, prefix) != kErrNone) return false;
  const int64_t free = FreeBytesFor(destination());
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
    const bool taken = error == kErrFileExists || folder_.KindOf(temp_leaf_) != Folder::Kind::kNone;
    if (!taken || attempt + 1 == kTempNameAttempts) return error;
  }
}

void FileReplacement::BeginIn(Folder folder, const std::string& leaf, uint32_t create_site,
                              const std::string& prefix) {
  Discard();
  folder_ = std::move(folder);
  TakeDestination(leaf);
  if (const int error = CreateTemp(prefix)) StopWithRuntimeError(error, create_site, temp_name());
  Pending();
}

void FileReplacement::BeginWithFixedName(const std::string& destination,
                                         const std::string& temp_leaf, uint32_t create_site) {
  Discard();
  std::string leaf;
  folder_ = FolderOf(destination, &leaf, create_site);
  TakeDestination(leaf);
  temp_leaf_ = folder_.NameOnDisk(temp_leaf);
  if (const int error = folder_.CreateTempArchive(temp_leaf_, &file_.raw())) {
    StopWithRuntimeError(error, create_site, temp_name());
  }
  Pending();
}

int FileReplacement::SyncAhead() {
  // The mode bits go on before the sync, so they are as durable as the
  // bytes. Best effort: a file system without mode bits keeps its own.
  file_.raw().SetModeBits(mode_);
  const int error = file_.raw().Sync();
  synced_ = error == kErrNone;
  return error;
}

int FileReplacement::Move(uint32_t sync_site, bool durable) {
  if (!synced_) {
    file_.raw().SetModeBits(mode_);
    if (durable) file_.Sync(sync_site);
  }
  // Moved while still open: the update's temporary archive stays held
  // against other runs until it has become the destination.
  if (const int error = folder_.Rename(temp_leaf_, leaf_)) return error;
  pending_ = false;
  ForgetTemporaryFile(temp_name());
  return kErrNone;
}

int FileReplacement::Commit(uint32_t sync_site, uint32_t folder_sync_site, bool durable) {
  if (const int error = Move(sync_site, durable)) return error;
  if (durable) {
    if (const int error = folder_.Sync()) StopWithRuntimeError(error, folder_sync_site, folder_.path());
  }
  file_.raw() = File();
  return kErrNone;
}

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
    if (held.path() == folder.path()) return;
  }
  if (folders_.size() == kMaxHeld) SyncAll(site);
  folders_.push_back(folder.Duplicate());
}

void FolderSyncs::SyncAll(uint32_t site) {
  std::vector<Folder> folders = std::move(folders_);
  folders_.clear();
  for (const Folder& folder : folders) {
    if (const int error = folder.Sync()) StopWithRuntimeError(error, site, folder.path());
  }
}

}  // namespace quorvel
