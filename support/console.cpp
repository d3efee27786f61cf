#include "support/console.h"

#include <string>

#include "support/console_platform.h"
#include "support/error_site.h"
#include "support/stop.h"

namespace quorvel::console {
namespace {

struct State {
  console_platform::ScreenInfo screen;
  uint16_t saved_attribute = 0x07;
  // Whether the last text written ended a line (or nothing was written yet).
  // Plain output uses it to give each message a line of its own.
  bool at_line_start = true;
  // When set, text goes here instead of standard output (tests).
  std::string* capture = nullptr;
  // A write to standard output failed: the run has been asked to stop, and
  // later text is dropped.
  bool output_failed = false;
};

State& TheState() {
  static State state;
  return state;
}

void StartOwnLine() {
  State& state = TheState();
  if (!state.screen.is_terminal && !state.at_line_start) Write("\n");
}

}  // namespace

void Start() { TheState().screen = console_platform::Open(); }
bool IsTerminal() { return TheState().screen.is_terminal; }
int BufferColumns() { return TheState().screen.columns; }
int BufferRows() { return TheState().screen.rows; }

void SetTitle(std::string_view text) {
  if (IsTerminal()) console_platform::SetTitle(text);
}

void SetCursorShape(uint8_t size, bool visible) {
  if (IsTerminal()) console_platform::SetCursorShape(size & 0x7F, visible);
}

uint16_t ReadTextAttribute() { return IsTerminal() ? console_platform::ReadAttribute() : 0x07; }

void SetTextColours(uint8_t foreground, uint8_t background) {
  if (IsTerminal()) console_platform::SetAttribute(static_cast<uint16_t>(foreground | background));
}

void MoveCursor(int column, int row) {
  if (!IsTerminal()) return;
  console_platform::MoveCursor(column - 1, row - 1);
  TheState().at_line_start = column == 1;
}

void ClearToRowEnd(uint16_t attribute) {
  if (!IsTerminal()) return;
  const int count = BufferColumns() - console_platform::CursorColumn();
  if (count > 0) console_platform::ClearToRowEnd(count, attribute);
}

void ClearScreen(uint16_t attribute) {
  if (IsTerminal()) console_platform::FillScreen(BufferColumns(), BufferRows(), attribute);
}

void Write(std::string_view text) {
  if (text.empty()) return;
  State& state = TheState();
  if (state.capture != nullptr) {
    state.capture->append(text);
  } else if (!state.output_failed) {
    const int result = console_platform::WriteRaw(text);
    if (result != 0) {
      state.output_failed = true;
      if (result == console_platform::kPipeClosed) {
        RequestStop(kExitPipeClosed);
      } else {
        RequestStopWithRuntimeError(result, site::kStandardOutputWrite);
      }
    }
  }
  state.at_line_start = text.back() == '\n';
}

void WriteAt(std::string_view text, int column, int row, uint8_t foreground, uint8_t background) {
  SetTextColours(foreground, background);
  MoveCursor(column, row);
  StartOwnLine();
  Write(text);
}

void StatusLine(std::string_view text, int row, uint16_t attribute) {
  MoveCursor(1, row);
  ClearToRowEnd(attribute);
  StartOwnLine();
  Write(text);
}

void SetSavedAttribute(uint16_t attribute) { TheState().saved_attribute = attribute; }
uint16_t SavedAttribute() { return TheState().saved_attribute; }
void Progress(std::string_view text) {
  StatusLine(text, 1, SavedAttribute());
  CheckForStop();
}

void WriteLine(std::string_view text) {
  if (!TheState().at_line_start) Write("\n");
  std::string line(text);
  line += '\n';
  Write(line);
  CheckForStop();
}

void WriteErrorLine(std::string_view text) {
  StartOwnLine();
  std::string line(text);
  line += "\r\n";
  Write(line);
  // With standard output gone, the line still reaches the user.
  if (TheState().output_failed && TheState().capture == nullptr) {
    console_platform::WriteRawToErrors(line);
  }
}

std::string* CaptureOutput(std::string* sink) {
  std::string* const previous = TheState().capture;
  TheState().capture = sink;
  TheState().at_line_start = true;
  return previous;
}

void Finish() {
  State& state = TheState();
  if (state.at_line_start) return;
  if (state.screen.is_terminal) {
    console_platform::EndOnTerminal();
  } else {
    Write("\n");
  }
}

}  // namespace quorvel::console
