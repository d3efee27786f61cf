// What each platform's console twin provides to console.cpp. Coordinates are
// 0-based here; console.cpp converts. Every call ignores failure, and
// console.cpp calls the screen operations only when Open found a terminal.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel::console_platform {

struct ScreenInfo {
  bool is_terminal = false;
  int columns = 80;
  int rows = 25;
};

// Takes standard output; tells whether it is a screen and how large.
ScreenInfo Open();
// What WriteRaw returns when standard output's reader has gone.
inline constexpr int kPipeClosed = -1;

// Writes bytes to standard output at once: 0 when all went out, kPipeClosed,
// or the system error number (file_ops.h numbering) of the failed write. A
// write interrupted while a stop is requested gives up and returns 0: the
// stop ends the run anyway.
int WriteRaw(std::string_view bytes);
// Writes bytes to standard error, ignoring failure.
void WriteRawToErrors(std::string_view bytes);
void SetTitle(std::string_view text);
void SetCursorShape(uint8_t percent, bool visible);
uint16_t ReadAttribute();
void SetAttribute(uint16_t attribute);
void MoveCursor(int column, int row);
// The cursor's 0-based column (0 when the platform cannot tell).
int CursorColumn();
// Blanks `count` cells from the cursor on in `attribute`; the cursor stays.
void ClearToRowEnd(int count, uint16_t attribute);
// Blanks the whole buffer of `columns` x `rows` cells in `attribute`.
void FillScreen(int columns, int rows, uint16_t attribute);
// The run ends with the cursor behind text on a screen row.
void EndOnTerminal();

}  // namespace quorvel::console_platform
