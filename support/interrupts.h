// Stops asked for by the system or the user: Ctrl-C, SIGTERM and, on
// POSIX, a closed pipe (SIGPIPE). The handlers only record the request
// (RequestStop in stop.h) with the status the run then ends with:
// kExitInterrupted, kExitTerminated or kExitPipeClosed. The run stops at its
// next safe point through the one stop path, which removes its temporary
// files, so the destination stays either old or new.
//
// On POSIX the handlers interrupt a blocked write to standard output rather
// than restart it, so a run whose reader has stopped reading still ends.
// On Windows a console control handler takes Ctrl-C and Ctrl-Break.
#pragma once

namespace quorvel {

// Installs the handlers for the rest of the process.
void CatchStopSignals();

}  // namespace quorvel
