// Console on a POSIX terminal. A terminal here keeps its history, so the
// program never positions, blanks or titles it: Open says so, and console.cpp
// then writes line after line, rewriting only the status line's own row.
// The screen operations are therefore never called and do nothing.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/console_platform.h"
#include "support/file_ops.h"
#include "support/stop.h"

namespace quorvel::console_platform {
namespace {

// The error numbers a write to standard output meets, as the file layer
// numbers them.
int WriteError(int error) {
  switch (error) {
    case EPIPE:
      return kPipeClosed;
    case ENOSPC:
    case EDQUOT:
      return kErrDiskFull;
    case EBADF:
      return 6;  // the handle is not open
    default:
      return 31;  // a device failure of another kind
  }
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      if (StopRequested()) return kErrNone;
      continue;
    }
    if (written < 0) return WriteError(errno);
    if (written == 0) return kErrShortWrite;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return kErrNone;
}

}  // namespace

// Carriage return, then erase to the end of the line.
const char kRewriteRow[] = "\r\x1b[K";

int WriteRaw(std::string_view bytes) { return WriteAll(STDOUT_FILENO, bytes); }

void WriteRawToErrors(std::string_view bytes) { WriteAll(STDERR_FILENO, bytes); }

ScreenInfo Open() {
  ScreenInfo info;
  info.is_terminal = isatty(STDOUT_FILENO) == 1;
  info.keeps_history = true;
  winsize size{};
  if (info.is_terminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
      size.ws_row > 0) {
    info.columns = size.ws_col;
    info.rows = size.ws_row;
  }
  return info;
}

void SetTitle(std::string_view) {}
void SetCursorShape(uint8_t, bool) {}
uint16_t ReadAttribute() { return 0x07; }
void SetAttribute(uint16_t) {}
void MoveCursor(int, int) {}
int CursorColumn() { return 0; }
void ClearToRowEnd(int, uint16_t) {}
void FillScreen(int, int, uint16_t) {}

}  // namespace quorvel::console_platform
