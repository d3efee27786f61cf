// The file layer reports the Windows numbers on every system; here each is
// turned back into the errno it stands for, and the C library says it.
#include "support/system_message.h"

#include <cerrno>
#include <cstring>

#include "support/file_ops.h"

namespace quorvel {
namespace {

int ErrnoFor(int number) {
  switch (number) {
    case kErrFileNotFound:
    case kErrPathNotFound:
      return ENOENT;
    case kErrAccessDenied:
      return EACCES;
    case kErrSharingViolation:
      return EBUSY;
    case kErrFileExists:
      return EEXIST;
    case kErrDiskFull:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

std::string SystemMessage(int number) {
  std::string own = OwnErrorWords(number);
  if (!own.empty()) return own;
  return std::strerror(ErrnoFor(number));
}

}  // namespace quorvel
