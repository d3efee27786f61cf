// What each platform's console twin provides to console.cpp. Coordinates are
// 0-based here; console.cpp converts. Every call ignores failure, and
// console.cpp calls the screen operations only when Open found a screen
// that the program lays out (a terminal that does not keep its history).
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel::console_platform {

struct ScreenInfo {
  bool is_terminal = false;
  // The terminal keeps what it shows as history that the user scrolls
  // back through: the program writes line after line and never lays out
  // its screen.
  bool keeps_history = false;
  int columns = 80;
  int rows = 25;
};

// Written to a terminal that keeps its history, it takes the cursor to the
// start of its row and blanks the row, so that a status line rewrites the
// last one.
extern const char kRewriteRow[];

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

}  // namespace quorvel::console_platform
