#include "app/command_line.h"

namespace quorvel {

// The shell has split the command line already. An empty argument (typed as
// "") does not count, as on Windows, where the split skips it: the same
// command then does the same on both systems.
std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '\0') arguments.emplace_back(argv[i]);
  }
  return arguments;
}

const char* CommandName() { return "quorvel"; }

bool ShellExpandsWildcards() { return true; }

}  // namespace quorvel
