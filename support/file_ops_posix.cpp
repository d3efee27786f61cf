// The file layer on POSIX systems, with the semantics the program relies on
// from Windows:
//  - names are found regardless of case, folder by folder: an exact match
//    wins, otherwise the first name in byte order that matches ignoring case;
//    a file created under a name that exists in another case replaces that
//    file under its existing name;
//  - "\" separates folders as "/" does;
//  - the sharing modes are enforced with advisory locks, between runs and
//    between two opens of one file in the same run;
//  - failures are reported with the Windows error numbers.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "support/file_ops.h"
#include "support/text.h"
#include "support/wildcard.h"

namespace quorvel {
namespace {

int ErrorFromErrno(int error, bool folder_missing = false) {
  switch (error) {
    case ENOENT:
      return folder_missing ? kErrPathNotFound : kErrFileNotFound;
    case ENOTDIR:
      return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
      return kErrAccessDenied;
    case EWOULDBLOCK:
      return kErrSharingViolation;
    case EEXIST:
      return kErrFileExists;
    case ENOSPC:
    case EDQUOT:
      return kErrDiskFull;
    case ENAMETOOLONG:
      return kErrNameTooLong;
    case ELOOP:
      return kErrLinkRefused;
    case EMFILE:
    case ENFILE:
      return 4;  // too many open files
    case ENOMEM:
      return kErrOutOfMemory;
    default:
      return 31;  // a device failure of another kind
  }
}

bool Exists(const std::string& path) {
  struct stat info{};
  return lstat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Folder names are joined with "/", the empty prefix meaning the current one.
std::string Join(const std::string& prefix, std::string_view component) {
  if (prefix.empty()) return std::string(component);
  if (prefix.back() == '/') return prefix + std::string(component);
  return prefix + "/" + std::string(component);
}

// Case-insensitive lookup reads each folder once per run: the first lookup
// that misses an exact name reads the folder into an index (folded name to
// the names on disk), and every file or folder made or removed through this
// layer updates it. An index is known by the folder's identity and holds the
// folder's change time as it was read; a folder changed by anyone else since
// is read again. Workers look names up too, hence the lock.
struct FolderIndex {
  bool known = false;  // read at least once
  timespec changed{};
  std::unordered_map<std::string, std::vector<std::string>> names;
};

struct IndexCache {
  std::mutex lock;
  std::unordered_map<std::string, FolderIndex> folders;  // by device and inode
};

std::atomic<int64_t>& FolderReads() {
  static std::atomic<int64_t> reads{0};
  return reads;
}

IndexCache& Indexes() {
  static IndexCache cache;
  return cache;
}

std::string IndexKey(const struct stat& folder) {
  return std::to_string(folder.st_dev) + ":" + std::to_string(folder.st_ino);
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads a folder into an index; `dir` is closed.
void ReadIndex(DIR* dir, FolderIndex& index) {
  index.names.clear();
  if (dir == nullptr) return;
  ++FolderReads();
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    index.names[FoldCase(name)].emplace_back(name);
  }
  closedir(dir);
}

// The folder's index, read through `open_folder` when it is not known or
// the folder has changed since. `folder` is the folder's fstat; the lock is
// held.
template <typename OpenFolder>
FolderIndex& IndexOf(const struct stat& folder, OpenFolder open_folder) {
  FolderIndex& index = Indexes().folders[IndexKey(folder)];
  if (!index.known || !SameTime(index.changed, folder.st_mtim)) {
    ReadIndex(open_folder(), index);
    index.changed = folder.st_mtim;
    index.known = true;
  }
  return index;
}

std::string FirstMatch(const FolderIndex& index, std::string_view component) {
  const auto found = index.names.find(FoldCase(component));
  if (found == index.names.end() || found->second.empty()) return {};
  return *std::min_element(found->second.begin(), found->second.end());
}

// The entry of `folder` that equals `component` ignoring case, the first in
// byte order; empty when there is none.
std::string FindIgnoringCase(const std::string& folder, std::string_view component) {
  const char* path = folder.empty() ? "." : folder.c_str();
  struct stat info{};
  if (stat(path, &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  const std::lock_guard<std::mutex> hold(Indexes().lock);
  return FirstMatch(IndexOf(info, [&] { return opendir(path); }), component);
}

// Keeps a known index in step with a name that this layer has just made or
// removed in the folder whose fstat is now `folder`.
void RememberHeld(const struct stat& folder, const std::string& leaf, bool present) {
  const auto found = Indexes().folders.find(IndexKey(folder));
  if (found == Indexes().folders.end()) return;
  FolderIndex& index = found->second;
  std::vector<std::string>& names = index.names[FoldCase(leaf)];
  const auto at = std::find(names.begin(), names.end(), leaf);
  if (present && at == names.end()) names.push_back(leaf);
  if (!present && at != names.end()) names.erase(at);
  index.changed = folder.st_mtim;
}

void RememberIn(const struct stat& folder, const std::string& leaf, bool present) {
  const std::lock_guard<std::mutex> hold(Indexes().lock);
  RememberHeld(folder, leaf, present);
}

// A change to the names of the folder open as `folder_fd`, noted in its
// index. Other threads may change the folder meanwhile, each noting its own
// names, so the index's time moves on only when the index was up to date
// just before this change: else the next lookup of a missing name reads the
// folder again. (Moving it on regardless would let another thread's change
// go unseen; holding the index through the change would make every thread
// wait for every other's create.) `change` returns 0 when it was made; each
// of `names` is then noted as present or gone.
template <typename Change>
int ChangeNamesAt(int folder_fd, Change&& change,
                  std::initializer_list<std::pair<const std::string*, bool>> names) {
  struct stat before{};
  const bool known_before = fstat(folder_fd, &before) == 0;
  if (const int failed = change()) return failed;
  struct stat after{};
  if (!known_before || fstat(folder_fd, &after) != 0) return 0;
  const std::lock_guard<std::mutex> hold(Indexes().lock);
  const auto found = Indexes().folders.find(IndexKey(after));
  if (found == Indexes().folders.end()) return 0;
  FolderIndex& index = found->second;
  const bool up_to_date = SameTime(index.changed, before.st_mtim);
  for (const auto& [leaf, present] : names) RememberHeld(after, *leaf, present);
  index.changed = up_to_date ? after.st_mtim : timespec{};
  return 0;
}

void Remember(const std::string& folder, const std::string& leaf, bool present) {
  struct stat info{};
  if (stat(folder.empty() ? "." : folder.c_str(), &info) == 0) RememberIn(info, leaf, present);
}

void RememberAt(int folder_fd, const std::string& leaf, bool present) {
  struct stat info{};
  if (fstat(folder_fd, &info) == 0) RememberIn(info, leaf, present);
}

// A path split into its folder (up to and including the last "/") and leaf.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

void RememberPath(const std::string& path, bool present) {
  const auto [folder, leaf] = SplitPath(path);
  if (!leaf.empty()) Remember(folder, leaf, present);
}

// A name as typed, turned into the path on disk.
struct Resolved {
  std::string path;
  bool folder_missing = false;  // a folder on the way does not exist
};

Resolved Resolve(const std::string& name) {
  std::string typed = name;
  std::replace(typed.begin(), typed.end(), '\\', '/');
  Resolved result;
  result.path.assign(!typed.empty() && typed.front() == '/' ? 1 : 0, '/');
  size_t start = 0;
  bool missing = false;
  while (start <= typed.size()) {
    size_t end = typed.find('/', start);
    if (end == std::string::npos) end = typed.size();
    const std::string_view component(typed.data() + start, end - start);
    const bool last = end == typed.size();
    if (!component.empty()) {
      std::string candidate = Join(result.path, component);
      if (!missing && !Exists(candidate) && component != "." && component != "..") {
        const std::string match = FindIgnoringCase(result.path, component);
        if (!match.empty()) {
          candidate = Join(result.path, match);
        } else {
          missing = true;
          if (!last) result.folder_missing = true;
        }
      }
      result.path = candidate;
    } else if (last && end > 0 && !result.path.empty() && result.path.back() != '/') {
      result.path += '/';  // a name ending with a separator names a folder
    }
    start = end + 1;
  }
  return result;
}

int Fd(intptr_t handle) { return static_cast<int>(handle); }

int WriteWhole(int fd, int64_t position, const void* data, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (count > 0) {
    const ssize_t put = pwrite(fd, bytes, count, position);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return ErrorFromErrno(errno);
    if (put == 0) return kErrShortWrite;
    bytes += put;
    position += put;
    count -= static_cast<size_t>(put);
  }
  return kErrNone;
}

// A folder's fsync: file systems that cannot sync a folder say so with
// EINVAL, which leaves nothing to wait for.
int SyncFolderFd(int fd) {
  if (int fault = InjectedFault(FileOp::kSyncFolder)) return fault;
  if (fsync(fd) == 0 || errno == EINVAL) return kErrNone;
  return ErrorFromErrno(errno);
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Every open holds a lock: an opener that shares nothing takes an exclusive
// one, so it is refused while the file is open anywhere else (in this run
// too: each open has a lock of its own), and it refuses every later opener.
// Any other opener takes a shared one. That is what Windows does for the
// openers this program has; a sharing opener that wants to write is the one
// case it would refuse and this does not (nothing here opens a file that
// way).
int LockFor(Share share) { return share == Share::kNone ? LOCK_EX : LOCK_SH; }

int OpenFlags(Access access) {
  switch (access) {
    case Access::kRead:
      return O_RDONLY;
    case Access::kWrite:
      return O_WRONLY;
    case Access::kReadWrite:
      return O_RDWR;
  }
  return O_RDONLY;
}

}  // namespace

void File::CloseQuietly(intptr_t handle) { close(Fd(handle)); }

int File::OpenExisting(const std::string& name, Access access, Share share) {
  if (int fault = InjectedFault(FileOp::kOpen)) return fault;
  const Resolved resolved = Resolve(name);
  // Opened without waiting, so that a FIFO cannot hang the run; only a
  // regular file is kept.
  const int fd = open(resolved.path.c_str(), OpenFlags(access) | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ErrorFromErrno(errno, resolved.folder_missing);
  struct stat info{};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return kErrAccessDenied;
  }
  if (flock(fd, LockFor(share) | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    return ErrorFromErrno(error);
  }
  *this = File();
  handle_ = fd;
  return kErrNone;
}

int File::Create(const std::string& name) {
  if (int fault = InjectedFault(FileOp::kCreate)) return fault;
  const Resolved resolved = Resolve(name);
  if (IsFolder(resolved.path)) return kErrAccessDenied;
  const int fd = open(resolved.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return ErrorFromErrno(errno, resolved.folder_missing);
  RememberPath(resolved.path, true);
  *this = File();
  handle_ = fd;
  return kErrNone;
}

int File::CreateNew(const std::string& name) {
  if (int fault = InjectedFault(FileOp::kCreate)) return fault;
  // The name is resolved regardless of case first, so a file that differs
  // only in case counts as existing, as it does on Windows.
  const Resolved resolved = Resolve(name);
  const int fd =
      open(resolved.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return ErrorFromErrno(errno, resolved.folder_missing);
  RememberPath(resolved.path, true);
  *this = File();
  handle_ = fd;
  return kErrNone;
}

int File::CreateTempArchive(const std::string& name) {
  const Resolved resolved = Resolve(name);
  const auto [folder_path, leaf] = SplitPath(resolved.path);
  Folder folder;
  if (const int error = folder.Open(folder_path)) {
    return error == kErrFileNotFound ? int{kErrPathNotFound} : error;
  }
  return folder.CreateTempArchive(leaf, this);
}

int File::Size(int64_t* size) const {
  if (int fault = InjectedFault(FileOp::kSize)) return fault;
  struct stat info{};
  if (fstat(Fd(handle_), &info) != 0) return ErrorFromErrno(errno);
  *size = info.st_size;
  return kErrNone;
}

int File::ReadAt(int64_t position, void* data, size_t count) const {
  if (int fault = InjectedFault(FileOp::kRead)) return fault;
  auto* bytes = static_cast<uint8_t*>(data);
  while (count > 0) {
    const ssize_t got = pread(Fd(handle_), bytes, count, position);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno == EISDIR ? kErrAccessDenied : ErrorFromErrno(errno);
    if (got == 0) return kErrShortRead;
    bytes += got;
    position += got;
    count -= static_cast<size_t>(got);
  }
  return kErrNone;
}

int File::WriteAt(int64_t position, const void* data, size_t count) {
  const int fault = InjectedWriteFault();
  if (fault == kCutShort) {
    WriteWhole(Fd(handle_), position, data, count / 2);
    return kErrDiskFull;
  }
  if (fault != kErrNone) return fault;
  return WriteWhole(Fd(handle_), position, data, count);
}

int File::Truncate(int64_t size) {
  if (int fault = InjectedFault(FileOp::kTruncate)) return fault;
  return ftruncate(Fd(handle_), size) == 0 ? kErrNone : ErrorFromErrno(errno);
}

int File::Sync() {
  if (int fault = InjectedFault(FileOp::kSync)) return fault;
  return fsync(Fd(handle_)) == 0 ? kErrNone : ErrorFromErrno(errno);
}

int File::Close() {
  if (!is_open()) return kErrNone;
  const int fd = Fd(handle_);
  handle_ = kNoHandle;
  if (int fault = InjectedFault(FileOp::kClose)) {
    close(fd);
    return fault;
  }
  return close(fd) == 0 ? kErrNone : ErrorFromErrno(errno);
}

int File::CopyPermissionsFrom(const File& other) {
  struct stat info{};
  if (fstat(Fd(other.handle_), &info) != 0) return ErrorFromErrno(errno);
  if (fchmod(Fd(handle_), info.st_mode & 07777) != 0) return ErrorFromErrno(errno);
  // Keep the owner too where we may (a run as root on a user's archive);
  // elsewhere the new file simply belongs to whoever ran the update.
  if (fchown(Fd(handle_), info.st_uid, info.st_gid) != 0) {
    // Not permitted for an ordinary user: the mode bits are what counts.
  }
  return kErrNone;
}

int File::SetPermissions(const FilePermissions& permissions) {
  // The owner first: a change of owner clears the set-id bits that the mode
  // then puts back.
  struct stat info{};
  if (permissions.owner >= 0 && fstat(Fd(handle_), &info) == 0 &&
      (info.st_uid != static_cast<uid_t>(permissions.owner) ||
       info.st_gid != static_cast<gid_t>(permissions.group))) {
    if (fchown(Fd(handle_), static_cast<uid_t>(permissions.owner),
               static_cast<gid_t>(permissions.group)) != 0) {
      // Not permitted for an ordinary user: the new file is the user's own.
    }
  }
  return fchmod(Fd(handle_), static_cast<mode_t>(permissions.mode & 07777)) == 0
             ? kErrNone
             : ErrorFromErrno(errno);
}

bool File::SameFileAs(const File& other) const {
  struct stat a{}, b{};
  return fstat(Fd(handle_), &a) == 0 && fstat(Fd(other.handle_), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool File::MayStayOpenThroughReplace() const {
  struct stat info{};
  return is_open() && fstat(Fd(handle_), &info) == 0 && info.st_nlink == 1;
}

int File::CopyFrom(const File& from, int64_t from_position, int64_t to_position, int64_t count,
                   std::vector<uint8_t>& scratch) {
  if (int fault = InjectedFault(FileOp::kRead)) return fault;
  if (int fault = InjectedFault(FileOp::kWrite)) return fault;
  // The kernel copies file to file without passing the bytes through us.
  while (count > 0) {
    off_t in = from_position, out = to_position;
    const ssize_t moved = copy_file_range(Fd(from.handle_), &in, Fd(handle_), &out,
                                          static_cast<size_t>(std::min<int64_t>(count, 1 << 30)), 0);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0) {
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
          errno == EBADF || errno == EPERM) {
        break;  // not on these files: copy in pieces below
      }
      return ErrorFromErrno(errno);
    }
    if (moved == 0) return kErrShortRead;
    from_position += moved;
    to_position += moved;
    count -= moved;
  }
  return CopyInPieces(from, from_position, to_position, count, scratch);
}

bool PathExists(const std::string& name) {
  if (name.empty()) return false;
  std::string typed = name;
  std::replace(typed.begin(), typed.end(), '\\', '/');
  const size_t slash = typed.rfind('/');
  const std::string last = slash == std::string::npos ? typed : typed.substr(slash + 1);
  if (last.find_first_of("*?") == std::string::npos) return Exists(Resolve(name).path);
  const std::string folder =
      slash == std::string::npos ? std::string() : Resolve(typed.substr(0, slash + 1)).path;
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    if (MatchesWildcard(last, entry->d_name)) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

std::string CurrentFolder() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

bool ChangeFolder(const std::string& folder) {
  return !folder.empty() && chdir(Resolve(folder).path.c_str()) == 0;
}

std::string ProgramPath() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

int64_t FreeBytesFor(const std::string& path) {
  // A linked file is written where the link leads.
  const std::string typed = RealFileName(path);
  const size_t slash = typed.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : typed.substr(0, slash + 1);
  struct statvfs info{};
  if (statvfs(folder.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(static_cast<uint64_t>(info.f_bavail) * info.f_frsize);
}

int MakeFolder(const std::string& name) {
  if (int fault = InjectedFault(FileOp::kCreate)) return fault;
  const Resolved resolved = Resolve(name);
  if (IsFolder(resolved.path)) return kErrNone;
  if (Exists(resolved.path)) return kErrAccessDenied;
  if (mkdir(resolved.path.c_str(), 0777) != 0) return ErrorFromErrno(errno, resolved.folder_missing);
  RememberPath(resolved.path, true);
  return kErrNone;
}

namespace {

// The names in a folder of the entries whose kind `wanted` accepts, sorted.
template <typename Wanted>
std::vector<std::string> NamesIn(const std::string& folder, Wanted wanted) {
  std::vector<std::string> names;
  const std::string path = folder.empty() ? std::string(".") : Resolve(folder).path;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    const std::string full = path + "/" + name;
    if (stat(full.c_str(), &info) == 0 && wanted(info.st_mode)) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::string> FileNamesIn(const std::string& folder) {
  return NamesIn(folder, [](mode_t mode) { return S_ISREG(mode); });
}

std::vector<std::string> FolderNamesIn(const std::string& folder) {
  return NamesIn(folder, [](mode_t mode) { return S_ISDIR(mode); });
}

int DeleteFileNamed(const std::string& name) {
  if (int fault = InjectedFault(FileOp::kDelete)) return fault;
  const Resolved resolved = Resolve(name);
  if (IsFolder(resolved.path)) return kErrAccessDenied;
  if (unlink(resolved.path.c_str()) != 0) return ErrorFromErrno(errno, resolved.folder_missing);
  RememberPath(resolved.path, false);
  return kErrNone;
}

int ReplaceFile(const std::string& from, const std::string& to) {
  if (int fault = InjectedFault(FileOp::kReplace)) return fault;
  const Resolved source = Resolve(from);
  const Resolved target = Resolve(to);
  if (IsFolder(target.path)) return kErrAccessDenied;
  if (rename(source.path.c_str(), target.path.c_str()) != 0) {
    return ErrorFromErrno(errno, source.folder_missing || target.folder_missing);
  }
  RememberPath(source.path, false);
  RememberPath(target.path, true);
  // The rename is durable once the folder that holds the name is on disk.
  const std::string folder = SplitPath(target.path).first;
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrorFromErrno(errno);
  const int error = SyncFolderFd(fd);
  close(fd);
  return error;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first{}, second{};
  return stat(Resolve(a).path.c_str(), &first) == 0 && stat(Resolve(b).path.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string FileIdentity(const std::string& name) {
  struct stat info{};
  if (stat(Resolve(name).path.c_str(), &info) != 0) return {};
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

int64_t FolderReadsSoFar() { return FolderReads(); }

uint32_t NewFileModeBits() {
  // The mask can only be read by setting it; read once, before any worker
  // runs, and put straight back.
  static const uint32_t bits = [] {
    const mode_t mask = umask(077);
    umask(mask);
    return static_cast<uint32_t>(0666 & ~mask);
  }();
  return bits;
}

std::string RealFileName(const std::string& name) {
  const std::string path = Resolve(name).path;
  struct stat info{};
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char real[PATH_MAX];
  return realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

// Folder ---------------------------------------------------------------------

Folder::~Folder() { Reset(); }

Folder::Folder(Folder&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = kNoHandle;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    Reset();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = kNoHandle;
  }
  return *this;
}

void Folder::Reset() {
  if (handle_ != kNoHandle) close(Fd(handle_));
  handle_ = kNoHandle;
}

Folder Folder::Duplicate() const {
  Folder copy;
  copy.handle_ = handle_ == kNoHandle ? kNoHandle : fcntl(Fd(handle_), F_DUPFD_CLOEXEC, 0);
  copy.path_ = path_;
  return copy;
}

int Folder::Open(const std::string& path) {
  const Resolved resolved = Resolve(path);
  const int fd = open(resolved.path.empty() ? "." : resolved.path.c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrorFromErrno(errno, true);
  Reset();
  handle_ = fd;
  path_ = resolved.path;
  if (!path_.empty() && path_.back() != '/') path_ += '/';
  return kErrNone;
}

int Folder::OpenChild(const Folder& parent, const std::string& leaf, bool make) {
  const std::string name = parent.NameOnDisk(leaf);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd =
        openat(Fd(parent.handle_), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      Folder child;
      child.handle_ = fd;
      child.path_ = parent.path_ + name + "/";
      *this = std::move(child);
      return kErrNone;
    }
    const int error = errno;
    switch (parent.KindOf(name)) {
      case Kind::kLink:
        return kErrLinkRefused;
      case Kind::kNone:
        if (!make) return kErrPathNotFound;
        if (int fault = InjectedFault(FileOp::kCreate)) return fault;
        if (const int failed = ChangeNamesAt(
                Fd(parent.handle_),
                [&] {
                  return mkdirat(Fd(parent.handle_), name.c_str(), 0777) != 0 && errno != EEXIST ? errno : 0;
                },
                {{&name, true}})) {
          return ErrorFromErrno(failed, true);
        }
        continue;
      case Kind::kFolder:
        return ErrorFromErrno(error);
      default:
        return kErrAccessDenied;
    }
  }
  return kErrAccessDenied;
}

std::string Folder::NameOnDisk(const std::string& leaf) const {
  struct stat info{};
  if (fstatat(Fd(handle_), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return leaf;
  struct stat folder{};
  if (fstat(Fd(handle_), &folder) != 0) return leaf;
  const std::lock_guard<std::mutex> hold(Indexes().lock);
  const std::string found = FirstMatch(IndexOf(folder,
                                               [&] {
                                                 // A file of its own: a dup would share
                                                 // the read position of every earlier
                                                 // read, and find nothing after the first.
                                                 const int copy = openat(Fd(handle_), ".",
                                                                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                                                 DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
                                                 if (dir == nullptr && copy >= 0) close(copy);
                                                 return dir;
                                               }),
                                       leaf);
  return found.empty() ? leaf : found;
}

Folder::Kind Folder::KindOf(const std::string& leaf) const {
  struct stat info{};
  if (fstatat(Fd(handle_), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return Kind::kNone;
  if (S_ISLNK(info.st_mode)) return Kind::kLink;
  if (S_ISDIR(info.st_mode)) return Kind::kFolder;
  return S_ISREG(info.st_mode) ? Kind::kFile : Kind::kOther;
}

bool Folder::HoldsFile(const std::string& leaf, const File& file) const {
  struct stat named{}, held{};
  return fstatat(Fd(handle_), leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(Fd(file.handle_), &held) == 0 && SameInode(named, held);
}

int Folder::CheckWritable(const std::string& leaf) const {
  if (int fault = InjectedFault(FileOp::kOpen)) return fault;
  return faccessat(Fd(handle_), leaf.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0
             ? kErrNone
             : ErrorFromErrno(errno);
}

int Folder::PermissionsOf(const std::string& leaf, FilePermissions* permissions) const {
  struct stat info{};
  if (fstatat(Fd(handle_), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return ErrorFromErrno(errno);
  permissions->mode = static_cast<uint32_t>(info.st_mode & 07777);
  permissions->owner = info.st_uid;
  permissions->group = info.st_gid;
  return kErrNone;
}

int Folder::CreateNewFile(const std::string& leaf, File* file) const {
  if (int fault = InjectedFault(FileOp::kCreate)) return fault;
  // Another case of the name counts as taken, as on Windows.
  if (NameOnDisk(leaf) != leaf) return kErrFileExists;
  int fd = -1;
  const int failed = ChangeNamesAt(
      Fd(handle_),
      [&] {
        fd = openat(Fd(handle_), leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return fd < 0 ? errno : 0;
      },
      {{&leaf, true}});
  if (failed != 0) return ErrorFromErrno(failed);
  *file = File();
  file->handle_ = fd;
  return kErrNone;
}

int Folder::CreateTempArchive(const std::string& leaf, File* file) const {
  if (int fault = InjectedFault(FileOp::kCreate)) return fault;
  const int dir = Fd(handle_);
  const std::string name = NameOnDisk(leaf);  // a leftover in another case is the one
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd =
        openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      RememberAt(dir, name, true);
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // another run took it at once
        close(fd);
        return kErrSharingViolation;
      }
      *file = File();
      file->handle_ = fd;
      return kErrNone;
    }
    if (errno != EEXIST) return ErrorFromErrno(errno);
    // Something has the name. Only a plain file of one link, a leftover that
    // no other run holds, is taken away; anything else stops the run
    // before a byte is written.
    struct stat named{};
    if (fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return ErrorFromErrno(errno);
    }
    if (!S_ISREG(named.st_mode) || named.st_nlink != 1) return kErrAccessDenied;
    const int old = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (old < 0) {
      if (errno == ENOENT) continue;
      return ErrorFromErrno(errno);
    }
    struct stat held{};
    if (fstat(old, &held) != 0 || !SameInode(held, named)) {
      close(old);
      continue;
    }
    if (flock(old, LOCK_EX | LOCK_NB) != 0) {
      close(old);
      return kErrSharingViolation;
    }
    // Held now: still under the name (not moved over a target meanwhile)?
    if (fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(held, named)) {
      if (unlinkat(dir, name.c_str(), 0) == 0) RememberAt(dir, name, false);
    }
    close(old);
  }
  return kErrSharingViolation;
}

int Folder::Rename(const std::string& from, const std::string& to) {
  if (int fault = InjectedFault(FileOp::kReplace)) return fault;
  const std::string target = NameOnDisk(to);
  if (KindOf(target) == Kind::kFolder) return kErrAccessDenied;
  if (renameat(Fd(handle_), from.c_str(), Fd(handle_), target.c_str()) != 0) {
    return ErrorFromErrno(errno);
  }
  RememberAt(Fd(handle_), from, false);
  RememberAt(Fd(handle_), target, true);
  return kErrNone;
}

int Folder::RenameOntoChecked(const std::string& from, const std::string& to) {
  if (int fault = InjectedFault(FileOp::kReplace)) return fault;
  const int failed = ChangeNamesAt(
      Fd(handle_),
      [&] { return renameat(Fd(handle_), from.c_str(), Fd(handle_), to.c_str()) != 0 ? errno : 0; },
      {{&from, false}, {&to, true}});
  return failed != 0 ? ErrorFromErrno(failed) : kErrNone;
}

int Folder::Sync() const { return SyncFolderFd(Fd(handle_)); }

int Folder::Remove(const std::string& leaf) {
  if (int fault = InjectedFault(FileOp::kDelete)) return fault;
  const int failed = ChangeNamesAt(
      Fd(handle_), [&] { return unlinkat(Fd(handle_), leaf.c_str(), 0) != 0 ? errno : 0; }, {{&leaf, false}});
  return failed != 0 ? ErrorFromErrno(failed) : kErrNone;
}

uint64_t PlannedFileSize(const std::string& name) {
  struct stat info{};
  if (stat(Resolve(name).path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<uint64_t>(info.st_size);
}

}  // namespace quorvel
