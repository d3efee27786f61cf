// The console: screen operations by 1-based column and row, the status line
// on which the modes report progress, and the messages of the standard
// error.
//
// What standard output is decided once, at Start:
//  - a screen that the program lays out (the Windows console): the
//    operations position, blank and title as asked, and the status line is
//    row 1;
//  - a terminal that keeps its history (a POSIX terminal): nothing is
//    positioned, blanked or titled; the status line is rewritten in place on
//    the current row, and a message that must stay ends its row;
//  - a pipe or file: the text comes out in order, and every status line,
//    positioned text and runtime error line begins on a line of its own.
// On the last two, Finish ends the output with a line feed, so a log reads
// one message per line. Failures of the screen operations are ignored; a
// failed write of text to standard output asks the run to stop (stop.h): a
// closed pipe with kExitPipeClosed, any other failure with the runtime error
// line, which then goes to standard error. Later text is dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::console {

// Takes standard output and reads the screen buffer's size, once.
void Start();
bool IsTerminal();
// True on a screen the program lays out by rows and columns.
bool IsScreen();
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
// A progress message that names what a run did to a file (replaced, added,
// extracted, compressed): on a terminal that keeps its history it stays on
// a row of its own, where a plain Progress is rewritten by the next one.
void ProgressKept(std::string_view text);

// The count of what the run did ("2 replaced, 1 added, 0 compressed, 40
// copied"), on a terminal that keeps its history, where the rewritten status
// lines leave no other trace of the files kept as they were; a screen and a
// pipe show the run's messages as before and get no such line.
void Summary(std::string_view text);

// A message that must stay in view: on a screen, on the next free row below
// the status line (row 2 on), which later status lines leave standing; else
// a line of its own.
void WriteNote(std::string_view text);

// Writes the text as a line of its own at the cursor, followed by a line
// feed: a line feed comes first when the cursor is not at a line's start.
// For output that goes on line after line, on a terminal as on a pipe.
void WriteLine(std::string_view text);

// Writes a runtime error line at the cursor, followed by CR LF.
void WriteErrorLine(std::string_view text);

// Writes "quorvel: " + text as a line on the standard error. Where the
// standard output is a terminal, the line is kept clear of the status line:
// below it on a screen, in place of a status line that would be rewritten
// anyway on a terminal that keeps its history.
void WriteDiagnostic(std::string_view text);
// A warning: WriteDiagnostic("warning: " + text).
void Warn(std::string_view text);

// Sends all further text to `sink` instead of standard output (nullptr
// restores it) and returns the sink it replaces. For tests that run a mode
// in-process.
std::string* CaptureOutput(std::string* sink);
// The same for the standard error, returning the sink it replaces.
std::string* CaptureErrors(std::string* sink);

// At the end of the run: output that is not a screen ends with a line feed;
// on a screen the cursor goes below the notes, when there are any.
void Finish();

}  // namespace quorvel::console
