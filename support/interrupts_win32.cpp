#include <windows.h>

#include "support/interrupts.h"
#include "support/stop.h"

namespace quorvel {
namespace {

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI NoteControlEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // the default: the process ends
  RequestStop(kExitInterrupted);
  return TRUE;
}

}  // namespace

void CatchStopSignals() { SetConsoleCtrlHandler(NoteControlEvent, TRUE); }

}  // namespace quorvel
