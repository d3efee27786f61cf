// The console: screen operations by 1-based column and row, and the status
// line on which the modes report progress.
//
// Whether standard output is a terminal is decided once, at Start. On a
// terminal the operations position, blank and title as asked. On a pipe or
// file the text comes out in order and positioning has no effect, but every
// status line, positioned text and runtime error line begins on a line of
// its own, and Finish ends the output with a line feed, so a log reads one
// message per line. Failures of the screen operations are ignored; a failed
// write of text to standard output asks the run to stop (stop.h): a closed
// pipe with kExitPipeClosed, any other failure with the runtime error line,
// which then goes to standard error. Later text is dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::console {

// Takes standard output and reads the screen buffer's size, once.
void Start();
bool IsTerminal();
int BufferColumns();
int BufferRows();

void SetTitle(std::string_view text);
// The cursor fills (size AND 0x7F) percent of its cell.
void SetCursorShape(uint8_t size, bool visible);
uint16_t ReadTextAttribute();
void SetTextColours(uint8_t foreground, uint8_t background);
void MoveCursor(int column, int row);
// Blanks from the cursor to the end of its row in `attribute`; the cursor
// stays.
void ClearToRowEnd(uint16_t attribute);
// Blanks the whole screen buffer in `attribute`.
void ClearScreen(uint16_t attribute);

// Writes text at the cursor, at once.
void Write(std::string_view text);
void WriteAt(std::string_view text, int column, int row, uint8_t foreground, uint8_t background);
void StatusLine(std::string_view text, int row, uint16_t attribute);

// The attribute the console had at start (set by the screen set-up), and the
// progress message every mode shows: StatusLine(text, 1, SavedAttribute()).
void SetSavedAttribute(uint16_t attribute);
uint16_t SavedAttribute();
// Progress and WriteLine are safe points: a requested stop is raised after
// the text is out.
void Progress(std::string_view text);

// Writes the text as a line of its own at the cursor, followed by a line
// feed: a line feed comes first when the cursor is not at a line's start.
// For output that goes on line after line, on a terminal as on a pipe.
void WriteLine(std::string_view text);

// Writes a runtime error line at the cursor, followed by CR LF.
void WriteErrorLine(std::string_view text);

// Sends all further text to `sink` instead of standard output (nullptr
// restores it) and returns the sink it replaces. For tests that run a mode
// in-process.
std::string* CaptureOutput(std::string* sink);

// At the end of the run: output that is not a screen ends with a line feed.
void Finish();

}  // namespace quorvel::console
