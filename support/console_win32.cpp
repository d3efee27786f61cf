// Console on Windows: the console's own screen-buffer calls. Every call may
// fail (standard output redirected to a file or pipe, or no console at all)
// and its result is then ignored; console.cpp only calls the screen
// operations once Open has found a real screen buffer.
#include <windows.h>

#include <string>

#include "support/console_platform.h"
#include "support/file_ops.h"

namespace quorvel::console_platform {
namespace {

HANDLE& Output() {
  static HANDLE handle = INVALID_HANDLE_VALUE;
  return handle;
}

bool ReadBufferInfo(CONSOLE_SCREEN_BUFFER_INFO* info) {
  return GetConsoleScreenBufferInfo(Output(), info) != 0;
}

COORD Cell(int column, int row) { return COORD{static_cast<SHORT>(column), static_cast<SHORT>(row)}; }

// Blanks `count` cells from `start` on: first the attribute, then the
// character code 0, which the console shows as a blank.
void FillCells(COORD start, DWORD count, uint16_t attribute) {
  DWORD done = 0;
  FillConsoleOutputAttribute(Output(), attribute, count, start, &done);
  FillConsoleOutputCharacterA(Output(), '\0', count, start, &done);
}

int WriteAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(bytes.size() < 0x10000 ? bytes.size() : 0x10000);
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      const DWORD error = GetLastError();
      // The reader of a pipe has closed it (each of these is met).
      if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED) {
        return kPipeClosed;
      }
      return error != 0 ? static_cast<int>(error) : kErrShortWrite;
    }
    if (written == 0) return kErrShortWrite;
    bytes.remove_prefix(written);
  }
  return kErrNone;
}

}  // namespace

// The console's screen is laid out by the program and never kept as
// history, so the rewrite of a row is not used here.
const char kRewriteRow[] = "\r";

int WriteRaw(std::string_view bytes) { return WriteAll(Output(), bytes); }

void WriteRawToErrors(std::string_view bytes) { WriteAll(GetStdHandle(STD_ERROR_HANDLE), bytes); }

ScreenInfo Open() {
  Output() = GetStdHandle(STD_OUTPUT_HANDLE);
  ScreenInfo screen;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!ReadBufferInfo(&info)) return screen;  // a file or pipe: plain output
  screen.is_terminal = true;
  screen.columns = info.dwSize.X;
  screen.rows = info.dwSize.Y;
  return screen;
}

void SetTitle(std::string_view text) { SetConsoleTitleA(std::string(text).c_str()); }

void SetCursorShape(uint8_t percent, bool visible) {
  const CONSOLE_CURSOR_INFO cursor{percent, visible ? TRUE : FALSE};
  SetConsoleCursorInfo(Output(), &cursor);
}

uint16_t ReadAttribute() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  return ReadBufferInfo(&info) ? info.wAttributes : 0x07;
}

void SetAttribute(uint16_t attribute) { SetConsoleTextAttribute(Output(), attribute); }

void MoveCursor(int column, int row) { SetConsoleCursorPosition(Output(), Cell(column, row)); }

int CursorColumn() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  return ReadBufferInfo(&info) ? info.dwCursorPosition.X : 0;
}

void ClearToRowEnd(int count, uint16_t attribute) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!ReadBufferInfo(&info)) return;
  FillCells(info.dwCursorPosition, static_cast<DWORD>(count), attribute);
}

void FillScreen(int columns, int rows, uint16_t attribute) {
  if (columns <= 0 || rows <= 0) return;
  FillCells(Cell(0, 0), static_cast<DWORD>(columns) * static_cast<DWORD>(rows), attribute);
}

}  // namespace quorvel::console_platform
