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
#include <cerrno>
#include <cstring>
#include <string_view>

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
      return 206;  // file name too long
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

// The entry of `folder` that equals `component` ignoring case, the first in
// byte order; empty when there is none.
std::string FindIgnoringCase(const std::string& folder, std::string_view component) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return {};
  const std::string key = FoldCase(component);
  std::string best;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (FoldCase(name) != key) continue;
    if (!found || name < best) best = name;
    found = true;
  }
  closedir(dir);
  return best;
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
  const int fd = open(resolved.path.c_str(), OpenFlags(access) | O_CLOEXEC);
  if (fd < 0) return ErrorFromErrno(errno, resolved.folder_missing);
  struct stat info{};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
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
  *this = File();
  handle_ = fd;
  return kErrNone;
}

int File::CreateNew(const std::string& name) {
  if (int fault = InjectedFault(FileOp::kCreate)) return fault;
  // The name is resolved regardless of case first, so a file that differs
  // only in case counts as existing, as it does on Windows.
  const Resolved resolved = Resolve(name);
  const int fd = open(resolved.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return ErrorFromErrno(errno, resolved.folder_missing);
  *this = File();
  handle_ = fd;
  return kErrNone;
}

int File::CreateLocked(const std::string& name) {
  if (int fault = InjectedFault(FileOp::kCreate)) return fault;
  const Resolved resolved = Resolve(name);
  if (IsFolder(resolved.path)) return kErrAccessDenied;
  // The lock is taken before anything is emptied. Another holder may move the
  // file away while we wait for nothing (it renames its finished archive over
  // the target): the lock then sits on a file that no longer has this name,
  // so we look again until the locked file is the one the name leads to.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = open(resolved.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return ErrorFromErrno(errno, resolved.folder_missing);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      close(fd);
      return ErrorFromErrno(error);
    }
    struct stat held{}, named{};
    if (fstat(fd, &held) == 0 && stat(resolved.path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      if (ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        return ErrorFromErrno(error);
      }
      *this = File();
      handle_ = fd;
      return kErrNone;
    }
    close(fd);
  }
  return kErrSharingViolation;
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
  if (int fault = InjectedFault(FileOp::kWrite)) return fault;
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (count > 0) {
    const ssize_t put = pwrite(Fd(handle_), bytes, count, position);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return ErrorFromErrno(errno);
    if (put == 0) return kErrShortWrite;
    bytes += put;
    position += put;
    count -= static_cast<size_t>(put);
  }
  return kErrNone;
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

bool File::SameFileAs(const File& other) const {
  struct stat a{}, b{};
  return fstat(Fd(handle_), &a) == 0 && fstat(Fd(other.handle_), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
  std::string typed = path;
  std::replace(typed.begin(), typed.end(), '\\', '/');
  const size_t slash = typed.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : Resolve(typed.substr(0, slash + 1)).path;
  struct statvfs info{};
  if (statvfs(folder.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(static_cast<uint64_t>(info.f_bavail) * info.f_frsize);
}

int MakeFolder(const std::string& name) {
  if (int fault = InjectedFault(FileOp::kCreate)) return fault;
  const Resolved resolved = Resolve(name);
  if (IsFolder(resolved.path)) return kErrNone;
  if (Exists(resolved.path)) return kErrAccessDenied;
  return mkdir(resolved.path.c_str(), 0777) == 0 ? kErrNone
                                                  : ErrorFromErrno(errno, resolved.folder_missing);
}

std::vector<std::string> FileNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  const std::string path = folder.empty() ? std::string(".") : Resolve(folder).path;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    struct stat info {};
    const std::string full = path + "/" + entry->d_name;
    if (stat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

int DeleteFileNamed(const std::string& name) {
  if (int fault = InjectedFault(FileOp::kDelete)) return fault;
  const Resolved resolved = Resolve(name);
  if (IsFolder(resolved.path)) return kErrAccessDenied;
  return unlink(resolved.path.c_str()) == 0 ? kErrNone
                                             : ErrorFromErrno(errno, resolved.folder_missing);
}

int ReplaceFile(const std::string& from, const std::string& to) {
  if (int fault = InjectedFault(FileOp::kReplace)) return fault;
  const Resolved source = Resolve(from);
  const Resolved target = Resolve(to);
  if (IsFolder(target.path)) return kErrAccessDenied;
  if (rename(source.path.c_str(), target.path.c_str()) != 0) {
    return ErrorFromErrno(errno, source.folder_missing || target.folder_missing);
  }
  // The rename is durable once the folder that holds the name is on disk.
  const size_t slash = target.path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.path.substr(0, slash + 1);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  return kErrNone;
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

}  // namespace quorvel
