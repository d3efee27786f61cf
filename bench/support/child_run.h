// Running a program as a child process and measuring it as a whole: the
// benchmarks that time the real program (or a peer such as tar) beside each
// other start it here.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace bench {

struct ChildOutcome {
  int status = -1;      // the exit status; -1 when it was not started or did not exit
  double seconds = 0;   // wall time from the fork to the end of the wait
  long peak_kib = 0;    // the child's peak resident memory
};

// Runs `command` (its first word a path, or a name found on PATH) in
// `folder`, with `environment` set on top of this process's own and its
// standard output thrown away, and waits for it.
ChildOutcome RunChild(const std::string& folder, const std::vector<std::string>& command,
                      const std::vector<std::pair<std::string, std::string>>& environment = {});

// The seconds of RunChild(folder, command), or a negative number when it
// did not exit 0.
double ChildSeconds(const std::string& folder, const std::vector<std::string>& command);

// The seconds a shell command takes as a whole (a peer's command line, such
// as "sync"); a command that fails ends the benchmark, named.
double TimeShellCommand(const std::string& command);

}  // namespace bench
