/*
 * Forks and execs a command, waits for that one child, and takes its status, wall time and peak
 * memory from the wait. One timer reduces this outcome to seconds; the other goes through the
 * shell instead and exits on failure.
 */
#include "bench/support/child_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace bench {

ChildOutcome RunChild(const std::string& folder, const std::vector<std::string>& command,
                      const std::vector<std::pair<std::string, std::string>>& environment) {
  // Built before the fork: the child only calls what is safe between fork and exec.
  std::vector<std::string> words = command;
  // These pointers lead into `words`, which must stay unchanged until the exec; execvp needs the
  // closing null.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    // Changing folder before the exec means a relative command path containing a slash is looked
    // up from `folder`. A failure here or in the exec reaches the caller as status 126 or 127.
    if (chdir(folder.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  ChildOutcome outcome;
  int status = 0;
  rusage usage{};
  if (child > 0 && wait4(child, &status, 0, &usage) == child) {
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.peak_kib = usage.ru_maxrss;
    // A child ended by a signal gives -1 like a failed fork, but with its time and peak filled in.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return outcome;
}

double ChildSeconds(const std::string& folder, const std::vector<std::string>& command) {
  const ChildOutcome outcome = RunChild(folder, command);
  return outcome.status == 0 ? outcome.seconds : -1;
}

double TimeShellCommand(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
