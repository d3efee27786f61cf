// The platform-independent half of the file layer: mode numbers, the test
// fault hook and the checked wrappers.
#include "support/file_ops.h"

#include <algorithm>
#include <unordered_set>

#include "support/stop.h"

namespace quorvel {
namespace {

// The function and its context travel as one value, so setting a hook replaces both together; a
// null function means no operation is failed.
struct Hook {
  FaultHook hook = nullptr;
  void* context = nullptr;
};

Hook& TheHook() {
  static Hook hook;
  return hook;
}

}  // namespace

File::~File() {
  if (is_open()) CloseQuietly(handle_);
}

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }

// The file already held is closed first, without reporting. The self-check matters: without it,
// assigning a file to itself would close it and lose its handle.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) CloseQuietly(handle_);
    handle_ = other.handle_;
    // Exactly one object may own the handle; left in place, it would be closed twice.
    other.handle_ = kNoHandle;
  }
  return *this;
}

int File::CopyInPieces(const File& from, int64_t from_position, int64_t to_position,
                       int64_t count, std::vector<uint8_t>& scratch) {
  constexpr size_t kPiece = 1 << 20;
  // The buffer only grows and is kept for the caller's next copy; a zero count allocates nothing.
  if (count > 0 && scratch.size() < kPiece) scratch.resize(kPiece);
  while (count > 0) {
    // The last piece may be smaller: a count of 2.5 MiB goes as 1 MiB, 1 MiB and 0.5 MiB.
    const size_t piece = static_cast<size_t>(std::min<int64_t>(count, kPiece));
    // ReadAt delivers the whole piece or an error, so a short source stops here before its partial
    // piece is written; earlier pieces stay in the target.
    if (int error = from.ReadAt(from_position, scratch.data(), piece)) return error;
    if (int error = WriteAt(to_position, scratch.data(), piece)) return error;
    from_position += static_cast<int64_t>(piece);
    to_position += static_cast<int64_t>(piece);
    count -= static_cast<int64_t>(piece);
  }
  return kErrNone;
}

void SetFaultHook(FaultHook hook, void* context) { TheHook() = {hook, context}; }

int InjectedWriteFault() {
  const Hook& hook = TheHook();
  return hook.hook == nullptr ? kErrNone : hook.hook(FileOp::kWrite, hook.context);
}

int InjectedFault(FileOp op) {
  const Hook& hook = TheHook();
  const int fault = hook.hook == nullptr ? kErrNone : hook.hook(op, hook.context);
  // kCutShort is -1, not a system error number, and only WriteAt can act on it; any other
  // operation reports a full disk (112) instead.
  return fault == kCutShort ? int{kErrDiskFull} : fault;
}

void CheckedFile::Opened(const std::string& name, int error, uint32_t site) {
  // Stored before the check, so that a failed open already stops with this name.
  name_ = name;
  Check(error, site);
}

void CheckedFile::Check(int error, uint32_t site) const {
  if (error != kErrNone) StopWithRuntimeError(error, site, name_);
}

void CheckedFile::OpenRead(const std::string& name, uint32_t site) {
  Opened(name, file_.OpenExisting(name, Access::kRead, Share::kReadWrite), site);
}

void CheckedFile::OpenExisting(const std::string& name, Access access, Share share,
                               uint32_t site) {
  Opened(name, file_.OpenExisting(name, access, share), site);
}

void CheckedFile::Create(const std::string& name, uint32_t site) {
  Opened(name, file_.Create(name), site);
}

void CheckedFile::CreateTempArchive(const std::string& name, uint32_t site) {
  Opened(name, file_.CreateTempArchive(name), site);
}

void CheckedFile::CreateNew(const std::string& name, uint32_t site) {
  Opened(name, file_.CreateNew(name), site);
}

int64_t CheckedFile::Size(uint32_t site) const {
  int64_t size = 0;
  Check(file_.Size(&size), site);
  return size;
}

void CheckedFile::ReadAt(int64_t position, void* data, size_t count, uint32_t site) const {
  Check(file_.ReadAt(position, data, count), site);
}

void CheckedFile::WriteAt(int64_t position, const void* data, size_t count, uint32_t site) {
  Check(file_.WriteAt(position, data, count), site);
}

void CheckedFile::Truncate(int64_t size, uint32_t site) { Check(file_.Truncate(size), site); }

void CheckedFile::Sync(uint32_t site) { Check(file_.Sync(), site); }

// The destructor drops close errors, so a caller that needs them reported must call this first.
void CheckedFile::Close(uint32_t site) { Check(file_.Close(), site); }

void CheckedFile::CopyFrom(const CheckedFile& from, int64_t from_position, int64_t to_position,
                           int64_t count, std::vector<uint8_t>& scratch, uint32_t site) {
  const int error = file_.CopyFrom(from.file_, from_position, to_position, count, scratch);
  // A source that runs short is the source's fault; anything else is laid
  // at the file being written.
  if (error == kErrShortRead && !from.name_.empty()) StopWithRuntimeError(error, site, from.name_);
  // A short read also lands here when the source has no name, and is then reported under this
  // file's name.
  Check(error, site);
}

// The size is taken once: a file that shrinks before the read stops the run at read_site, while
// bytes added later are left out. An empty file gives an empty vector.
std::vector<uint8_t> ReadWholeFile(const std::string& name, uint32_t open_site,
                                   uint32_t size_site, uint32_t read_site, uint32_t close_site) {
  CheckedFile file;
  file.OpenRead(name, open_site);
  const int64_t size = file.Size(size_site);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  file.ReadAt(0, bytes.data(), bytes.size(), read_site);
  file.Close(close_site);
  return bytes;
}

std::vector<bool> SameAsAnEarlierName(const std::vector<std::string>& names) {
  std::vector<bool> repeated(names.size(), false);
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string identity = FileIdentity(names[i]);
    // Names without an identity are skipped, or two missing files would count as the same one.
    // With one existing file behind "a.txt" and "A.TXT", the results are false, then true.
    if (!identity.empty() && !seen.insert(std::move(identity)).second) repeated[i] = true;
  }
  return repeated;
}

// Sizes keep the order of the names, so index i matches in both; a repeated name is counted again.
std::vector<uint64_t> PlannedFileSizes(const std::vector<std::string>& names) {
  std::vector<uint64_t> sizes;
  sizes.reserve(names.size());
  for (const std::string& name : names) sizes.push_back(PlannedFileSize(name));
  return sizes;
}

}  // namespace quorvel
