// How the program stops before its mode operation has returned.
//
// Every early end of a run (an argument error, a failed file operation, a
// refused archive) is raised as a ProgramStop and caught in exactly one place:
// the program's main, which reports it on the console and returns its status.
// Nothing else catches it, so tests can call a mode and observe the stop.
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
};

class ProgramStop {
 public:
  enum class Kind {
    kQuiet,         // the status alone; the caller has written what it had to
    kRuntimeError,  // "Runtime error NNN at XXXXXXXX" at the cursor
    kError,         // "QUORVEL ERROR: <message>" on the status line
  };

  ProgramStop(Kind kind, int status, uint32_t site, std::string message)
      : kind_(kind), status_(status), site_(site), message_(std::move(message)) {}

  Kind kind() const { return kind_; }
  int status() const { return status_; }
  uint32_t site() const { return site_; }
  const std::string& message() const { return message_; }

 private:
  Kind kind_;
  int status_;
  uint32_t site_;
  std::string message_;
};

// Ends the run with `status`, writing nothing more.
[[noreturn]] void Stop(int status);

// Ends the run with the runtime error line for error `number` raised at the
// call site `site` (see error_site.h); the exit status is `number`.
[[noreturn]] void StopWithRuntimeError(int number, uint32_t site);

// Ends the run with "QUORVEL ERROR: " + `words` on the status line.
[[noreturn]] void StopWithError(const std::string& words, int status);

// The runtime error line without its line end: "Runtime error" with the number
// right-aligned in three characters, " at " and eight upper-case hex digits.
std::string RuntimeErrorText(int number, uint32_t site);

}  // namespace quorvel
