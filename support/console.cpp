#include "support/console.h"

#include <algorithm>
#include <string>

#include "support/console_platform.h"
#include "support/error_site.h"
#include "support/stop.h"

namespace quorvel::console {
namespace {

enum class Output : uint8_t { kPlain, kScreen, kLines };

struct State {
  console_platform::ScreenInfo screen;
  Output output = Output::kPlain;
  uint16_t saved_attribute = 0x07;
  // Whether the last text written ended a line (or nothing was written yet).
  // Plain output uses it to give each message a line of its own.
  bool at_line_start = true;
  // A terminal that keeps its history: the current row holds a status line
  // that the next one rewrites.
  bool status_on_row = false;
  // A screen: the notes written below the status line so far.
  int notes = 0;
  // When set, text goes here instead of standard output or standard error
  // (tests).
  std::string* capture = nullptr;
  std::string* capture_errors = nullptr;
  // A write to standard output failed: the run has been asked to stop, and
  // later text is dropped.
  bool output_failed = false;
};

State& TheState() {
  static State state;
  return state;
}

bool IsLines() { return TheState().output == Output::kLines; }

void StartOwnLine() {
  if (!IsScreen() && !TheState().at_line_start) Write("\n");
}

// The row of the next note on a screen, kept inside the buffer.
int NextNoteRow() { return std::min(2 + TheState().notes, std::max(BufferRows(), 2)); }

void WriteErrors(std::string_view text) {
  if (std::string* capture = TheState().capture_errors) {
    capture->append(text);
  } else {
    console_platform::WriteRawToErrors(text);
  }
}

}  // namespace

void Start() {
  State& state = TheState();
  state.screen = console_platform::Open();
  if (!state.screen.is_terminal) {
    state.output = Output::kPlain;
  } else {
    state.output = state.screen.keeps_history ? Output::kLines : Output::kScreen;
  }
}

bool IsTerminal() { return TheState().screen.is_terminal; }
bool IsScreen() { return TheState().output == Output::kScreen; }
int BufferColumns() { return TheState().screen.columns; }
int BufferRows() { return TheState().screen.rows; }

void SetTitle(std::string_view text) {
  if (IsScreen()) console_platform::SetTitle(text);
}

void SetCursorShape(uint8_t size, bool visible) {
  if (IsScreen()) console_platform::SetCursorShape(size & 0x7F, visible);
}

uint16_t ReadTextAttribute() { return IsScreen() ? console_platform::ReadAttribute() : 0x07; }

void SetTextColours(uint8_t foreground, uint8_t background) {
  if (IsScreen()) console_platform::SetAttribute(static_cast<uint16_t>(foreground | background));
}

void MoveCursor(int column, int row) {
  if (!IsScreen()) return;
  console_platform::MoveCursor(column - 1, row - 1);
  TheState().at_line_start = column == 1;
}

void ClearToRowEnd(uint16_t attribute) {
  if (!IsScreen()) return;
  const int count = BufferColumns() - console_platform::CursorColumn();
  if (count > 0) console_platform::ClearToRowEnd(count, attribute);
}

void ClearScreen(uint16_t attribute) {
  if (IsScreen()) console_platform::FillScreen(BufferColumns(), BufferRows(), attribute);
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
  state.status_on_row = false;
}

void WriteAt(std::string_view text, int column, int row, uint8_t foreground, uint8_t background) {
  SetTextColours(foreground, background);
  MoveCursor(column, row);
  StartOwnLine();
  Write(text);
}

void StatusLine(std::string_view text, int row, uint16_t attribute) {
  if (IsLines()) {
    if (TheState().status_on_row) {
      Write(console_platform::kRewriteRow);
    } else {
      StartOwnLine();
    }
    Write(text);
    TheState().status_on_row = true;
    return;
  }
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

void ProgressKept(std::string_view text) {
  Progress(text);
  if (IsLines()) Write("\n");
}

void Summary(std::string_view text) {
  if (IsLines()) ProgressKept(text);
}

void WriteNote(std::string_view text) {
  if (IsScreen()) {
    const uint16_t saved = SavedAttribute();
    WriteAt(text, 1, NextNoteRow(), saved & 0x0F, saved & 0xF0);
    ++TheState().notes;
    return;
  }
  WriteLine(text);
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
  if (TheState().output_failed) WriteErrors(line);
}

void WriteDiagnostic(std::string_view text) {
  State& state = TheState();
  std::string line = "quorvel: ";
  line += text;
  if (state.output == Output::kScreen) {
    MoveCursor(1, NextNoteRow());
    ++state.notes;
    WriteErrors(line);
    return;
  }
  if (state.output == Output::kLines) {
    if (state.status_on_row) {
      Write(console_platform::kRewriteRow);  // the next status line comes back
      state.at_line_start = true;
    } else {
      StartOwnLine();
    }
  }
  line += '\n';
  WriteErrors(line);
}

void Warn(std::string_view text) { WriteDiagnostic("warning: " + std::string(text)); }

std::string* CaptureOutput(std::string* sink) {
  std::string* const previous = TheState().capture;
  TheState().capture = sink;
  TheState().at_line_start = true;
  TheState().status_on_row = false;
  return previous;
}

std::string* CaptureErrors(std::string* sink) {
  std::string* const previous = TheState().capture_errors;
  TheState().capture_errors = sink;
  return previous;
}

void Finish() {
  State& state = TheState();
  if (state.output == Output::kScreen) {
    if (state.notes > 0) MoveCursor(1, NextNoteRow());
    return;
  }
  if (!state.at_line_start) Write("\n");
}

}  // namespace quorvel::console
