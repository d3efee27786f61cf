#include <windows.h>

#include "app/arguments.h"
#include "app/command_line.h"

namespace quorvel {

// The C runtime's splitting rules (backslash escapes among them) are not the
// program's: the raw command line is split by SplitCommandLine, and its first
// element, the program as typed, is dropped.
std::vector<std::string> CommandLineArguments(int, char**) {
  const char* line = GetCommandLineA();
  std::vector<std::string> arguments = SplitCommandLine(line != nullptr ? line : "");
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

const char* CommandName() { return "quorvel.exe"; }

bool ShellExpandsWildcards() { return false; }

}  // namespace quorvel
