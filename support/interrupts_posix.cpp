#include <signal.h>

#include "support/interrupts.h"
#include "support/stop.h"

namespace quorvel {
namespace {

extern "C" void NoteStopSignal(int signal_number) { RequestStop(128 + signal_number); }

void Catch(int signal_number) {
  struct sigaction action {};
  action.sa_handler = NoteStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a write blocked on a full pipe returns, and the run can
  // reach its next safe point. The file layer retries its own calls.
  action.sa_flags = 0;
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void CatchStopSignals() {
  static_assert(128 + SIGINT == kExitInterrupted && 128 + SIGTERM == kExitTerminated &&
                128 + SIGPIPE == kExitPipeClosed);
  Catch(SIGINT);
  Catch(SIGTERM);
  Catch(SIGPIPE);
}

}  // namespace quorvel
