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
  kErrOutOfMemory = 203,
};

enum class Access : uint8_t { kRead, kWrite, kReadWrite };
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

  // Opens a file that must exist. Sharing is enforced against every other
  // open of the file by this program, in this run or another (and, on
  // Windows, by every program): one that shares nothing is refused while
  // the file is open elsewhere, kErrSharingViolation.
  int OpenExisting(const std::string& name, Access access, Share share);
  // Creates the file, or empties an existing one, for reading and writing.
  // An existing name that differs only in case is reused as it stands.
  int Create(const std::string& name);
  // Opens or creates the file for reading and writing and takes an exclusive
  // lock on it without waiting (kErrSharingViolation when another holder
  // has it); only then is it emptied. The lock lasts until Close.
  int CreateLocked(const std::string& name);
  // Creates a new file for reading and writing; kErrFileExists when the name
  // (in any case) is taken, so nothing that exists is ever emptied. Others
  // may only delete or move it while it is open.
  int CreateNew(const std::string& name);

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
  // True when both are open on the same file on disk.
  bool SameFileAs(const File& other) const;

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
};

// True when a directory search for the name finds anything: a file or a
// folder, or with "*" and "?" any match. An empty name is false.
bool PathExists(const std::string& name);

// The current directory, and changing it (false on failure).
std::string CurrentFolder();
bool ChangeFolder(const std::string& folder);

// The full path of the running program file, links resolved.
std::string ProgramPath();

// Free bytes on the file system that holds `path` (a file that may not exist
// yet; its folder decides), -1 when the system cannot tell.
int64_t FreeBytesFor(const std::string& path);

// Makes the folder `name` when it does not exist yet; its parent must
// exist. 0 also when a folder of that name is there already; a file of that
// name is kErrAccessDenied.
int MakeFolder(const std::string& name);

// The names of the files (not folders) in a folder, sorted; none when the
// folder does not exist or cannot be read.
std::vector<std::string> FileNamesIn(const std::string& folder);

// Deletes a file (0 or an error number).
int DeleteFileNamed(const std::string& name);

// Moves `from` over `to` in one step, replacing `to` when it exists and
// keeping the name `to` has on disk; the move itself is made durable before
// returning. At every moment `to` names either its old file or the new one.
int ReplaceFile(const std::string& from, const std::string& to);

// True when both names lead to the same existing file, whatever their case
// or spelling.
bool SameFile(const std::string& a, const std::string& b);

// Who the existing file (or folder) a name leads to is: equal and not empty
// for two names exactly when SameFile holds for them; empty when the name
// leads nowhere the system can tell.
std::string FileIdentity(const std::string& name);

// For each name, whether an earlier one in `names` leads to the same
// existing file, whatever the spelling (case, folders, links).
std::vector<bool> SameAsAnEarlierName(const std::vector<std::string>& names);

// Test hook: when set, consulted before every File operation with the
// operation's kind; a non-zero result fails the operation with that number.
enum class FileOp { kOpen, kCreate, kSize, kRead, kWrite, kTruncate, kSync, kClose, kReplace, kDelete };
using FaultHook = int (*)(FileOp op, void* context);
void SetFaultHook(FaultHook hook, void* context);
int InjectedFault(FileOp op);

// A File whose failures end the run with the runtime error line, and the
// name it was opened or created with, so that the stop names the file.
class CheckedFile {
 public:
  // Read-only; others may go on reading and writing it.
  void OpenRead(const std::string& name, uint32_t site);
  void OpenExisting(const std::string& name, Access access, Share share, uint32_t site);
  void Create(const std::string& name, uint32_t site);
  void CreateLocked(const std::string& name, uint32_t site);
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
