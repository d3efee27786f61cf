// How the program stops before its mode operation has returned.
//
// Every early end of a run (an argument error, a failed file operation, a
// refused archive) is raised as a ProgramStop and caught in exactly one place:
// the program's main, which reports it on the console and returns its status.
// Nothing else catches it, so tests can call a mode and observe the stop.
//
// A stop can also be asked for from outside the run's own flow: Ctrl-C,
// SIGTERM, a closed pipe on standard output, or any other failed write to
// standard output. Whatever notices it (a signal handler, the console) only
// records the request; the main thread raises it as a ProgramStop at its
// next safe point (CheckForStop), so it leaves through the same one path.
//
// Files the run writes beside their destination before moving them into
// place are registered here while they exist; the one stop path removes
// every file still registered, so a stopped run leaves none of them behind.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// Exit statuses the program ends with, besides the error numbers of failed
// file operations (which are the Windows system error codes, see file_ops.h).
enum ExitStatus : int {
  kExitDone = 0,
  kExitTooFewParameters = 1,
  kExitUnsupportedTarget = 2,
  kExitTooLittleSpace = 3,
  kExitDamagedArchive = 4,
  kExitRenameFailed = 5,
  kExitListFileMissing = 6,
  kExitTooLarge = 7,
  kExitTooManyFiles = 8,
  kExitRefusedName = 9,
  kExitBadImage = 10,  // IMPORT: a PNG that cannot be read or names no picture
  kExitCheckFailed = 11,  // a rebuilt file did not read back as written
  // A run stopped from outside: 128 + the signal's number, as shells report
  // a process that a signal ended.
  kExitInterrupted = 130,  // Ctrl-C (SIGINT)
  kExitPipeClosed = 141,   // standard output's reader has gone (SIGPIPE)
  kExitTerminated = 143,   // SIGTERM
};

class ProgramStop {
 public:
  enum class Kind {
    kQuiet,         // the status alone; the caller has written what it had to
    kRuntimeError,  // "Runtime error NNN at XXXXXXXX" at the cursor
    kError,         // "QUORVEL ERROR: <message>" on the status line
  };

  ProgramStop(Kind kind, int status, uint32_t site, std::string message, std::string file = {})
      : kind_(kind),
        status_(status),
        site_(site),
        message_(std::move(message)),
        file_(std::move(file)) {}

  Kind kind() const { return kind_; }
  int status() const { return status_; }
  uint32_t site() const { return site_; }
  const std::string& message() const { return message_; }
  // The file a runtime error happened on, as the program named it; empty
  // when the failure concerns no one file.
  const std::string& file() const { return file_; }

 private:
  Kind kind_;
  int status_;
  uint32_t site_;
  std::string message_;
  std::string file_;
};

// Ends the run with `status`, writing nothing more.
[[noreturn]] void Stop(int status);

// Ends the run with the runtime error line for error `number` raised at the
// call site `site` (see error_site.h) on the file `file`; the exit status is
// `number`.
[[noreturn]] void StopWithRuntimeError(int number, uint32_t site, std::string file = {});

// Ends the run with "QUORVEL ERROR: " + `words` on the status line.
[[noreturn]] void StopWithError(const std::string& words, int status);

// The runtime error line without its line end: "Runtime error" with the number
// right-aligned in three characters, " at " and eight upper-case hex digits.
std::string RuntimeErrorText(int number, uint32_t site);

// The line after it that says which file failed and how, without its line
// end and its "quorvel: " lead: the file's name, ": " and the system's
// message for `number`.
std::string FailedFileText(const std::string& file, int number);

// Asks for the run to stop with `status` (kExitInterrupted, ...). Safe to
// call from a signal handler or another thread: it only stores a number.
// The first request counts.
void RequestStop(int status);

// Asks for the run to stop with the runtime error line for `number` at
// `site` (standard output failed). Main thread only.
void RequestStopWithRuntimeError(int number, uint32_t site);

// True when a stop has been asked for and not yet raised or given up.
bool StopRequested();

// A safe point, on the main thread: raises a requested stop, once. Modes
// reach it through every status line, listing line and file write.
void CheckForStop();

// The one stop path has begun: no later request is raised.
void EndStopChecks();

// The registry of temporary files. A writer registers the file it creates
// beside its destination (under the name it deletes it by) and forgets it
// once the file has been moved into place or removed. Any thread.
void RegisterTemporaryFile(const std::string& name);
void ForgetTemporaryFile(const std::string& name);
// Removes every file still registered and forgets them (the stop path,
// after everything open has been closed).
void RemoveTemporaryFiles();

// For tests: forgets every request and every registered file.
void ResetStopState();

}  // namespace quorvel
