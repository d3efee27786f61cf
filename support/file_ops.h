// The file layer: every file, folder and disk operation the program makes.
//
// Two levels:
//  - File and the free functions report failure by returning a system error
//    number (0 for success) and decide nothing. Their platform twins
//    (file_ops_posix.cpp, file_ops_win32.cpp) give both platforms the same
//    semantics: names are found regardless of case, "\" and "/" both separate
//    folders, and the error numbers are the Windows ones below.
//  - CheckedFile wraps File for the reads and writes whose failure ends the
//    run: the first failed operation stops with the runtime error line naming
//    its call site (error_site.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// System error numbers, as Windows reports them, on every platform.
enum SystemError : int {
  kErrNone = 0,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrAccessDenied = 5,  // also: a folder, a read-only file
  kErrSharingViolation = 32,  // held open or locked by another run
  kErrFileExists = 80,  // a file that must be new already exists
  kErrShortRead = 100,
  kErrShortWrite = 101,
  kErrDiskFull = 112,
  kErrInvalidName = 123,  // a name the system cannot take
  kErrNameTooLong = 206,  // a name longer than the system allows
  kErrLinkRefused = 1921,  // a symbolic link or reparse point where none may be
  kErrOutOfMemory = 203,
};

enum class Access : uint8_t { kRead, kWrite, kReadWrite };

// What a file that is replaced hands on to its new content: its mode bits
// and its owner and group (-1 where the platform has none).
struct FilePermissions {
  uint32_t mode = 0;
  int64_t owner = -1;
  int64_t group = -1;
};
enum class Share : uint8_t { kNone, kRead, kWrite, kReadWrite };

// An open file. Move-only; the destructor closes it without reporting.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return handle_ != kNoHandle; }

  // Opens a file that must exist and be a regular file: a folder, a FIFO or
  // a device is kErrAccessDenied, found without waiting on it. Sharing is enforced against every other
  // open of the file by this program, in this run or another (and, on
  // Windows, by every program): one that shares nothing is refused while
  // the file is open elsewhere, kErrSharingViolation.
  int OpenExisting(const std::string& name, Access access, Share share);
  // Creates the file, or empties an existing one, for reading and writing.
  // An existing name that differs only in case is reused as it stands.
  int Create(const std::string& name);
  // Creates a new file for reading and writing, readable by its owner only;
  // kErrFileExists when the name (in any case) is taken, a link included, so
  // nothing that exists is ever emptied or followed. Others may only delete
  // or move it while it is open.
  int CreateNew(const std::string& name);
  // Opens the update's temporary archive under its fixed name, never
  // following it: the name must be free or hold a plain file of one link
  // that no other run holds (a leftover of a stopped run, removed first);
  // a link, a folder or a file with other names is kErrAccessDenied, one
  // that another run holds kErrSharingViolation. The new file is readable
  // by its owner only and is held against other runs until Close.
  int CreateTempArchive(const std::string& name);

  int Size(int64_t* size) const;
  // Exactly `count` bytes at `position`; fewer is kErrShortRead.
  int ReadAt(int64_t position, void* data, size_t count) const;
  // Exactly `count` bytes at `position`; fewer is kErrShortWrite, a full
  // disk kErrDiskFull.
  int WriteAt(int64_t position, const void* data, size_t count);
  // Sets the file's length.
  int Truncate(int64_t size);
  // Makes the content durable on disk before returning.
  int Sync();
  int Close();

  // Gives this file the permissions of `other` (mode bits where the
  // platform has them).
  int CopyPermissionsFrom(const File& other);
  // Sets the owner and group where the run may (a run as root; an ordinary
  // user keeps its own), then the mode bits (no-ops where the platform has
  // none). Only the mode bits can fail.
  int SetPermissions(const FilePermissions& permissions);
  // True when both are open on the same file on disk.
  bool SameFileAs(const File& other) const;
  // True when this file may stay open while another is moved over its name,
  // and nothing could open it again once that is done: a file of one name,
  // on a system that allows the move (POSIX; Windows refuses a move over an
  // open file, so there it is closed first). Its content then lives on
  // until the last close, which is when the system frees it.
  bool MayStayOpenThroughReplace() const;

  // Copies `count` bytes from `from` at `from_position` to this file at
  // `to_position`, by the kernel's file-to-file copy where there is one, in
  // pieces through `scratch` otherwise. The source running short is
  // kErrShortRead.
  int CopyFrom(const File& from, int64_t from_position, int64_t to_position, int64_t count,
               std::vector<uint8_t>& scratch);

 private:
  static constexpr intptr_t kNoHandle = -1;
  // CopyFrom through `scratch`, 1 MiB at a time: the portable way, and what
  // the kernel's copy falls back on.
  int CopyInPieces(const File& from, int64_t from_position, int64_t to_position, int64_t count,
                   std::vector<uint8_t>& scratch);
  // Closes a platform handle without reporting (the platform twin's).
  static void CloseQuietly(intptr_t handle);
  intptr_t handle_ = kNoHandle;
  friend class Folder;
};

// An open folder in which files are made, moved and removed by their leaf
// name (no separator). A folder reached from another through OpenChild never
// passes a link: every write made through it stays below the folder it
// started from, whatever was planted on the way. Names are found regardless
// of case, from an index of the folder read once and kept up to date with
// what is made through it. Move-only.
class Folder {
 public:
  enum class Kind : uint8_t { kNone, kFile, kFolder, kLink, kOther };

  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens the folder named `path` ("" is the current folder). Links on the
  // way are followed: this is the folder the user named.
  int Open(const std::string& path);
  // Opens the folder `leaf` inside `parent`, made when `make` is set and it
  // is missing. A link there is kErrLinkRefused, a file kErrAccessDenied.
  int OpenChild(const Folder& parent, const std::string& leaf, bool make);

  // The name the folder holds for `leaf`, found regardless of case (an exact
  // match first, else the first in byte order); `leaf` itself when none.
  std::string NameOnDisk(const std::string& leaf) const;
  // What `leaf` (as it is on disk) is, never following it.
  Kind KindOf(const std::string& leaf) const;
  // True when `leaf` (never followed) is the file `file` has open.
  bool HoldsFile(const std::string& leaf, const File& file) const;
  // Whether the existing file `leaf` could be opened for writing (a
  // read-only one is kErrAccessDenied), without opening it.
  int CheckWritable(const std::string& leaf) const;
  // The permissions of the file `leaf`; kErrFileNotFound when there is none.
  int PermissionsOf(const std::string& leaf, FilePermissions* permissions) const;

  // Creates the new file `leaf`, readable by its owner only, never following
  // a link; kErrFileExists when the name is taken.
  int CreateNewFile(const std::string& leaf, File* file) const;
  // CreateTempArchive of File, in this folder.
  int CreateTempArchive(const std::string& leaf, File* file) const;
  // Moves `from` over `to` in one step (`to` may exist and is replaced).
  int Rename(const std::string& from, const std::string& to);
  // Rename for a `to` already as the folder holds it and known to be no
  // folder: nothing is looked up first (a replacement has checked both).
  int RenameOntoChecked(const std::string& from, const std::string& to);
  // Makes the folder's names (a rename, a new file) durable on disk.
  int Sync() const;
  int Remove(const std::string& leaf);

  // Another handle on the same folder.
  Folder Duplicate() const;

  // The folder's path as opened, ending in a separator ("" for the current
  // one), for the names that messages show.
  const std::string& path() const { return path_; }

 private:
  static constexpr intptr_t kNoHandle = -1;
  void Reset();
  intptr_t handle_ = kNoHandle;
  std::string path_;
};

// The mode bits a new file gets (0666 less the user's mask where the
// platform has them).
uint32_t NewFileModeBits();

// The real file a name leads to: found regardless of case, and when it is a
// symbolic link, the file at the link's end (so that it is rebuilt there and
// the link stays). The name as found when it leads to no file.
std::string RealFileName(const std::string& name);

// True when a directory search for the name finds anything: a file or a
// folder, or with "*" and "?" any match. An empty name is false.
bool PathExists(const std::string& name);

// The current directory, and changing it (false on failure).
std::string CurrentFolder();
bool ChangeFolder(const std::string& folder);

// The full path of the running program file, links resolved.
std::string ProgramPath();

// Free bytes on the file system that holds `path` (a file that may not exist
// yet; its folder decides, and for a link the folder of the file it leads
// to, where the file is rebuilt), -1 when the system cannot tell.
int64_t FreeBytesFor(const std::string& path);

// Makes the folder `name` when it does not exist yet; its parent must
// exist. 0 also when a folder of that name is there already; a file of that
// name is kErrAccessDenied.
int MakeFolder(const std::string& name);

// The names of the files (not folders) in a folder, sorted; none when the
// folder does not exist or cannot be read.
std::vector<std::string> FileNamesIn(const std::string& folder);

// The names of the folders in a folder ("." and ".." not among them),
// sorted; none when the folder does not exist or cannot be read.
std::vector<std::string> FolderNamesIn(const std::string& folder);

// Deletes a file (0 or an error number).
int DeleteFileNamed(const std::string& name);

// Moves `from` over `to` in one step, replacing `to` when it exists and
// keeping the name `to` has on disk; the move itself is made durable before
// returning (a failed sync of the folder is reported). At every moment `to`
// names either its old file or the new one.
int ReplaceFile(const std::string& from, const std::string& to);

// True when both names lead to the same existing file, whatever their case
// or spelling.
bool SameFile(const std::string& a, const std::string& b);

// Who the existing file (or folder) a name leads to is: equal and not empty
// for two names exactly when SameFile holds for them; empty when the name
// leads nowhere the system can tell.
std::string FileIdentity(const std::string& name);

// The length of the file a name leads to, for planning work only (the
// bytes are never read by it); 0 for a folder or when the system cannot
// tell.
uint64_t PlannedFileSize(const std::string& name);
std::vector<uint64_t> PlannedFileSizes(const std::vector<std::string>& names);

// For each name, whether an earlier one in `names` leads to the same
// existing file, whatever the spelling (case, folders, links).
std::vector<bool> SameAsAnEarlierName(const std::vector<std::string>& names);

// Test hook: when set, consulted before every File operation with the
// operation's kind; a non-zero result fails the operation with that number.
// The hook sees every operation in the order they happen, so a test can also
// record that order; kSyncFolder is the sync that makes a rename durable.
// kCutShort, returned for a write, makes it write half its bytes and then
// fail as a full disk does.
enum class FileOp {
  kOpen, kCreate, kSize, kRead, kWrite, kTruncate, kSync, kClose, kReplace, kDelete, kSyncFolder
};
inline constexpr int kCutShort = -1;
using FaultHook = int (*)(FileOp op, void* context);
void SetFaultHook(FaultHook hook, void* context);
int InjectedFault(FileOp op);
// The hook's answer for a write as it stands, kCutShort included.
int InjectedWriteFault();

// How many times this run has read a folder's names to find names
// regardless of case (none where the system does that itself).
int64_t FolderReadsSoFar();

// A File whose failures end the run with the runtime error line, and the
// name it was opened or created with, so that the stop names the file.
class CheckedFile {
 public:
  // Read-only; others may go on reading and writing it.
  void OpenRead(const std::string& name, uint32_t site);
  void OpenExisting(const std::string& name, Access access, Share share, uint32_t site);
  void Create(const std::string& name, uint32_t site);
  void CreateTempArchive(const std::string& name, uint32_t site);
  void CreateNew(const std::string& name, uint32_t site);

  int64_t Size(uint32_t site) const;
  void ReadAt(int64_t position, void* data, size_t count, uint32_t site) const;
  void WriteAt(int64_t position, const void* data, size_t count, uint32_t site);
  void Truncate(int64_t size, uint32_t site);
  void Sync(uint32_t site);
  void Close(uint32_t site);
  void CopyFrom(const CheckedFile& from, int64_t from_position, int64_t to_position,
                int64_t count, std::vector<uint8_t>& scratch, uint32_t site);

  bool is_open() const { return file_.is_open(); }
  File& raw() { return file_; }
  const File& raw() const { return file_; }
  const std::string& name() const { return name_; }
  // The name a failure line shows for a file opened through raw().
  void Named(const std::string& name) { name_ = name; }

 private:
  // Remembers the name, then checks the open's result.
  void Opened(const std::string& name, int error, uint32_t site);
  void Check(int error, uint32_t site) const;

  File file_;
  std::string name_;
};

// Reads a whole file through the checked layer.
std::vector<uint8_t> ReadWholeFile(const std::string& name, uint32_t open_site,
                                   uint32_t size_site, uint32_t read_site, uint32_t close_site);

}  // namespace quorvel
