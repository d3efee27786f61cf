// Console on a POSIX terminal: ANSI sequences for position, erase and title.
// The program only ever uses the terminal's own colours, so the attribute is
// nominal (light grey on black) and setting it restores the default colours.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "support/console_platform.h"
#include "support/file_ops.h"
#include "support/stop.h"

namespace quorvel::console_platform {
namespace {
constexpr uint16_t kNominalAttribute = 0x07;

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

int WriteRaw(std::string_view bytes) { return WriteAll(STDOUT_FILENO, bytes); }

void WriteRawToErrors(std::string_view bytes) { WriteAll(STDERR_FILENO, bytes); }

ScreenInfo Open() {
  ScreenInfo info;
  info.is_terminal = isatty(STDOUT_FILENO) == 1;
  winsize size{};
  if (info.is_terminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
      size.ws_row > 0) {
    info.columns = size.ws_col;
    info.rows = size.ws_row;
  }
  return info;
}

void SetTitle(std::string_view text) {
  std::string sequence = "\x1b]0;";
  sequence += text;
  sequence += '\x07';
  WriteRaw(sequence);
}

void SetCursorShape(uint8_t, bool visible) { WriteRaw(visible ? "\x1b[?25h" : "\x1b[?25l"); }

uint16_t ReadAttribute() { return kNominalAttribute; }

void SetAttribute(uint16_t) { WriteRaw("\x1b[0m"); }

void MoveCursor(int column, int row) {
  char sequence[32];
  std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row + 1, column + 1);
  WriteRaw(sequence);
}

int CursorColumn() { return 0; }

void ClearToRowEnd(int, uint16_t) { WriteRaw("\x1b[K"); }

void FillScreen(int, int, uint16_t) { WriteRaw("\x1b[2J"); }

// The shell's prompt should start on a row of its own.
void EndOnTerminal() { WriteRaw("\n"); }

}  // namespace quorvel::console_platform
