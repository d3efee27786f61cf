// The file layer on Windows: the system's own calls. The system already finds
// names regardless of case, takes "/" as well as "\" between folders and
// reports the error numbers the program uses, so most operations pass its
// results straight through. Only the byte counts need a rule of ours: a read
// or write that moves fewer bytes than asked is error 100 or 101.
#include <windows.h>
// The system names its own file-replacing call ReplaceFile by a macro; ours
// is a different operation of the same name.
#undef ReplaceFile

#include <algorithm>

#include "support/file_ops.h"
#include "support/paths.h"

namespace quorvel {
namespace {

// One ReadFile or WriteFile call moves at most this much; larger requests
// are made in several calls.
constexpr size_t kLargestCall = size_t{1} << 30;

// How long a refused move over the target is tried again, and the pause
// between two tries.
constexpr ULONGLONG kReplaceRetryMilliseconds = 2000;
constexpr DWORD kReplaceRetryPauseMilliseconds = 50;

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

int LastError() {
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? 31 : static_cast<int>(error);  // 31: a device failure
}

DWORD AccessFlags(Access access) {
  switch (access) {
    case Access::kRead:
      return GENERIC_READ;
    case Access::kWrite:
      return GENERIC_WRITE;
    case Access::kReadWrite:
      return GENERIC_READ | GENERIC_WRITE;
  }
  return GENERIC_READ;
}

DWORD ShareFlags(Share share) {
  switch (share) {
    case Share::kNone:
      return 0;
    case Share::kRead:
      return FILE_SHARE_READ;
    case Share::kWrite:
      return FILE_SHARE_WRITE;
    case Share::kReadWrite:
      return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
  return 0;
}

OVERLAPPED At(int64_t position) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(static_cast<uint64_t>(position) & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(position) >> 32);
  return where;
}

int SetLength(HANDLE handle, int64_t size) {
  LARGE_INTEGER distance{};
  distance.QuadPart = size;
  if (!SetFilePointerEx(handle, distance, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
    return LastError();
  }
  return kErrNone;
}

// The volume and the file's index on it name one file on disk, whatever
// path led to it.
bool Identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, info) != 0;
}

bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Opens a file or a folder only to ask who it is.
HANDLE OpenForIdentity(const std::string& name) {
  return CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

int WriteWhole(HANDLE handle, int64_t position, const void* data, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (count > 0) {
    OVERLAPPED where = At(position);
    DWORD put = 0;
    const DWORD asked = static_cast<DWORD>(std::min(count, kLargestCall));
    if (!WriteFile(handle, bytes, asked, &put, &where)) return LastError();
    if (put == 0) return kErrShortWrite;
    bytes += put;
    position += put;
    count -= put;
  }
  return kErrNone;
}

}  // namespace

void File::CloseQuietly(intptr_t handle) { CloseHandle(AsHandle(handle)); }

int File::OpenExisting(const std::string& name, Access access, Share share) {
  if (int fault = InjectedFault(FileOp::kOpen)) return fault;
  const HANDLE handle = CreateFileA(name.c_str(), AccessFlags(access), ShareFlags(share), nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  // Only a file on disk: a pipe or a device would block or mislead a read.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return kErrAccessDenied;
  }
  *this = File();
  handle_ = FromHandle(handle);
  return kErrNone;
}

int File::Create(const std::string& name) {
  if (int fault = InjectedFault(FileOp::kCreate)) return fault;
  const HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  *this = File();
  handle_ = FromHandle(handle);
  return kErrNone;
}

int File::CreateNew(const std::string& name) {
  if (int fault = InjectedFault(FileOp::kCreate)) return fault;
  // Sharing only deletion lets the holder remove or move the file while it
  // is still open.
  const HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  *this = File();
  handle_ = FromHandle(handle);
  return kErrNone;
}

int File::CreateTempArchive(const std::string& name) {
  if (int fault = InjectedFault(FileOp::kCreate)) return fault;
  // No other opener may share the file while we hold it, so a second run
  // fails here with a sharing violation before it empties anything. Only
  // deleting is shared: that lets the finished file be moved over the
  // target while it is still held. A reparse point is opened as itself,
  // never followed, and refused like a folder or a file of several names.
  const HANDLE handle =
      CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!Identity(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      info.nNumberOfLinks > 1) {
    CloseHandle(handle);
    return kErrAccessDenied;
  }
  if (const int error = SetLength(handle, 0)) {
    CloseHandle(handle);
    return error;
  }
  *this = File();
  handle_ = FromHandle(handle);
  return kErrNone;
}

int File::Size(int64_t* size) const {
  if (int fault = InjectedFault(FileOp::kSize)) return fault;
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(AsHandle(handle_), &length)) return LastError();
  *size = length.QuadPart;
  return kErrNone;
}

int File::ReadAt(int64_t position, void* data, size_t count) const {
  if (int fault = InjectedFault(FileOp::kRead)) return fault;
  auto* bytes = static_cast<uint8_t*>(data);
  while (count > 0) {
    OVERLAPPED where = At(position);
    DWORD got = 0;
    const DWORD asked = static_cast<DWORD>(std::min(count, kLargestCall));
    if (!ReadFile(AsHandle(handle_), bytes, asked, &got, &where)) {
      // Reading at or past the end is a short read, like any other.
      return GetLastError() == ERROR_HANDLE_EOF ? kErrShortRead : LastError();
    }
    if (got == 0) return kErrShortRead;
    bytes += got;
    position += got;
    count -= got;
  }
  return kErrNone;
}

int File::WriteAt(int64_t position, const void* data, size_t count) {
  const int fault = InjectedWriteFault();
  if (fault == kCutShort) {
    WriteWhole(AsHandle(handle_), position, data, count / 2);
    return kErrDiskFull;
  }
  if (fault != kErrNone) return fault;
  return WriteWhole(AsHandle(handle_), position, data, count);
}

int File::Truncate(int64_t size) {
  if (int fault = InjectedFault(FileOp::kTruncate)) return fault;
  return SetLength(AsHandle(handle_), size);
}

int File::Sync() {
  if (int fault = InjectedFault(FileOp::kSync)) return fault;
  return FlushFileBuffers(AsHandle(handle_)) ? kErrNone : LastError();
}

int File::Close() {
  if (!is_open()) return kErrNone;
  const HANDLE handle = AsHandle(handle_);
  handle_ = kNoHandle;
  if (int fault = InjectedFault(FileOp::kClose)) {
    CloseHandle(handle);
    return fault;
  }
  return CloseHandle(handle) ? kErrNone : LastError();
}

// Nothing to copy: a file with the read-only attribute cannot be replaced by
// a move anyway, and every other attribute a new file gets from its folder.
int File::CopyPermissionsFrom(const File&) { return kErrNone; }
int File::SetPermissions(const FilePermissions&) { return kErrNone; }

bool File::SameFileAs(const File& other) const {
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  return Identity(AsHandle(handle_), &a) && Identity(AsHandle(other.handle_), &b) &&
         SameIdentity(a, b);
}

bool File::MayStayOpenThroughReplace() const { return false; }

int File::CopyFrom(const File& from, int64_t from_position, int64_t to_position, int64_t count,
                   std::vector<uint8_t>& scratch) {
  if (int fault = InjectedFault(FileOp::kRead)) return fault;
  if (int fault = InjectedFault(FileOp::kWrite)) return fault;
  return CopyInPieces(from, from_position, to_position, count, scratch);
}

bool PathExists(const std::string& name) {
  if (name.empty()) return false;
  WIN32_FIND_DATAA found{};
  const HANDLE search = FindFirstFileA(name.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

std::string CurrentFolder() {
  std::string folder(MAX_PATH, '\0');
  DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(folder.size()), folder.data());
  if (length >= folder.size()) {  // longer than the usual limit: the size it needs
    folder.resize(length);
    length = GetCurrentDirectoryA(static_cast<DWORD>(folder.size()), folder.data());
  }
  folder.resize(length < folder.size() ? length : 0);
  return folder;
}

bool ChangeFolder(const std::string& folder) {
  return !folder.empty() && SetCurrentDirectoryA(folder.c_str()) != 0;
}

std::string ProgramPath() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);  // cut short: ask again with more room
  }
}

// The folder that will hold the file is asked, not its drive's root: a folder
// may be another volume mounted there, or carry a quota of its own. A name
// without a folder is in the current one. What is available to this user is
// what counts.
int64_t FreeBytesFor(const std::string& path) {
  // A linked file is written where the link leads.
  std::string folder = FolderPart(RealFileName(path));
  if (folder.empty()) folder = ".\\";
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) return -1;
  return static_cast<int64_t>(available.QuadPart);
}

int MakeFolder(const std::string& name) {
  if (int fault = InjectedFault(FileOp::kCreate)) return fault;
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kErrNone : int{kErrAccessDenied};
  }
  return CreateDirectoryA(name.c_str(), nullptr) ? kErrNone : LastError();
}

namespace {

// The names in a folder, sorted: its folders when `folders`, else its files.
std::vector<std::string> NamesIn(const std::string& folder, bool folders) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found{};
  const HANDLE search = FindFirstFileA(((folder.empty() ? std::string(".") : folder) + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    const bool is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (is_folder == folders && name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::string> FileNamesIn(const std::string& folder) { return NamesIn(folder, false); }

std::vector<std::string> FolderNamesIn(const std::string& folder) { return NamesIn(folder, true); }

int DeleteFileNamed(const std::string& name) {
  if (int fault = InjectedFault(FileOp::kDelete)) return fault;
  return DeleteFileA(name.c_str()) ? kErrNone : LastError();
}

// One step that replaces the target; written through, so the new name is on
// disk before we report success. A target that another program holds open
// for a moment (a virus scanner or an indexer looking at a fresh file, an
// earlier run still closing it) refuses the move with access denied or a
// sharing violation: the move is tried again for about two seconds before
// that answer stands.
int MoveOver(const std::string& from, const std::string& to) {
  const ULONGLONG give_up = GetTickCount64() + kReplaceRetryMilliseconds;
  for (;;) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return kErrNone;
    }
    const int error = LastError();
    if ((error != kErrAccessDenied && error != kErrSharingViolation) ||
        GetTickCount64() >= give_up) {
      return error;
    }
    Sleep(kReplaceRetryPauseMilliseconds);
  }
}

int ReplaceFile(const std::string& from, const std::string& to) {
  if (int fault = InjectedFault(FileOp::kReplace)) return fault;
  if (const int error = MoveOver(from, to)) return error;
  // Written through already; the hook still sees the step.
  return InjectedFault(FileOp::kSyncFolder);
}

bool SameFile(const std::string& a, const std::string& b) {
  const HANDLE first = OpenForIdentity(a);
  const HANDLE second = OpenForIdentity(b);
  BY_HANDLE_FILE_INFORMATION one{}, two{};
  const bool same = Identity(first, &one) && Identity(second, &two) && SameIdentity(one, two);
  if (first != INVALID_HANDLE_VALUE) CloseHandle(first);
  if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
  return same;
}

std::string FileIdentity(const std::string& name) {
  const HANDLE handle = OpenForIdentity(name);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = Identity(handle, &info);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  if (!known) return {};
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
         std::to_string(info.nFileIndexLow);
}

uint32_t NewFileModeBits() { return 0666; }

int64_t FolderReadsSoFar() { return 0; }

namespace {

// A path the system gave with its long-path prefix, as the plain path it
// stands for.
std::string WithoutLongPrefix(std::string path) {
  if (path.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + path.substr(8);
  if (path.rfind("\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

bool IsReparsePoint(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

std::string RealFileName(const std::string& name) {
  if (!IsReparsePoint(GetFileAttributesA(name.c_str()))) return name;
  const HANDLE handle = OpenForIdentity(name);
  if (handle == INVALID_HANDLE_VALUE) return name;
  std::string path(MAX_PATH, '\0');
  DWORD length = GetFinalPathNameByHandleA(handle, path.data(), static_cast<DWORD>(path.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length >= path.size()) {
    path.resize(length + 1);
    length = GetFinalPathNameByHandleA(handle, path.data(), static_cast<DWORD>(path.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(handle);
  if (length == 0 || length >= path.size()) return name;
  path.resize(length);
  return WithoutLongPrefix(path);
}

// Folder: the system finds names regardless of case itself and has no
// handle-relative calls, so a folder is its path; each step checks that what
// it meets is no reparse point.

Folder::~Folder() { Reset(); }

Folder::Folder(Folder&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = kNoHandle;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = kNoHandle;
  }
  return *this;
}

void Folder::Reset() { handle_ = kNoHandle; }

Folder Folder::Duplicate() const {
  Folder copy;
  copy.path_ = path_;
  return copy;
}

int Folder::Open(const std::string& path) {
  std::string folder = path;
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/' && folder.back() != ':') {
    folder += '\\';
  }
  const DWORD attributes = GetFileAttributesA(folder.empty() ? "." : folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return kErrPathNotFound;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return kErrAccessDenied;
  path_ = folder;
  return kErrNone;
}

int Folder::OpenChild(const Folder& parent, const std::string& leaf, bool make) {
  const std::string path = parent.path_ + leaf;
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (!make) return kErrPathNotFound;
    if (int fault = InjectedFault(FileOp::kCreate)) return fault;
    if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return LastError();
    }
    attributes = GetFileAttributesA(path.c_str());
  }
  if (IsReparsePoint(attributes)) return kErrLinkRefused;
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return kErrAccessDenied;
  }
  path_ = path + "\\";
  return kErrNone;
}

std::string Folder::NameOnDisk(const std::string& leaf) const { return leaf; }

Folder::Kind Folder::KindOf(const std::string& leaf) const {
  const DWORD attributes = GetFileAttributesA((path_ + leaf).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Kind::kNone;
  if (IsReparsePoint(attributes)) return Kind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Kind::kFolder;
  return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? Kind::kOther : Kind::kFile;
}

bool Folder::HoldsFile(const std::string& leaf, const File& file) const {
  const HANDLE named = OpenForIdentity(path_ + leaf);
  BY_HANDLE_FILE_INFORMATION one{}, two{};
  const bool same = Identity(named, &one) && Identity(AsHandle(file.handle_), &two) && SameIdentity(one, two);
  if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
  return same;
}

int Folder::CheckWritable(const std::string& leaf) const {
  if (int fault = InjectedFault(FileOp::kOpen)) return fault;
  const DWORD attributes = GetFileAttributesA((path_ + leaf).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? int{kErrAccessDenied} : int{kErrNone};
}

int Folder::PermissionsOf(const std::string& leaf, FilePermissions* permissions) const {
  if (KindOf(leaf) == Kind::kNone) return kErrFileNotFound;
  *permissions = FilePermissions{0666, -1, -1};
  return kErrNone;
}

int Folder::CreateNewFile(const std::string& leaf, File* file) const {
  if (int fault = InjectedFault(FileOp::kCreate)) return fault;
  const HANDLE handle = CreateFileA((path_ + leaf).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  *file = File();
  file->handle_ = FromHandle(handle);
  return kErrNone;
}

int Folder::CreateTempArchive(const std::string& leaf, File* file) const {
  return file->CreateTempArchive(path_ + leaf);
}

int Folder::Rename(const std::string& from, const std::string& to) {
  if (int fault = InjectedFault(FileOp::kReplace)) return fault;
  if (KindOf(to) == Kind::kFolder) return kErrAccessDenied;
  return MoveOver(path_ + from, path_ + to);
}

int Folder::RenameOntoChecked(const std::string& from, const std::string& to) {
  if (int fault = InjectedFault(FileOp::kReplace)) return fault;
  return MoveOver(path_ + from, path_ + to);
}

// Moves are written through (MoveOver), so nothing is left to wait for.
int Folder::Sync() const { return InjectedFault(FileOp::kSyncFolder); }

int Folder::Remove(const std::string& leaf) {
  if (int fault = InjectedFault(FileOp::kDelete)) return fault;
  return DeleteFileA((path_ + leaf).c_str()) ? kErrNone : LastError();
}

uint64_t PlannedFileSize(const std::string& name) {
  const HANDLE handle = OpenForIdentity(name);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = Identity(handle, &info);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return 0;
  return (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

}  // namespace quorvel
