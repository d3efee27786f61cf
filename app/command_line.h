// The program's arguments as the platform hands them over. On Windows the
// raw command line is split by the program's own rules (SplitCommandLine);
// elsewhere the shell has already split it. Argument 0 is not included.
#pragma once

#include <string>
#include <vector>

namespace quorvel {

std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Whether the shell has expanded "*" and "?" in the arguments already. A
// POSIX shell has; the Windows shell hands them over as typed, so there the
// program expands them itself in the file arguments of the modes.
bool ShellExpandsWildcards();

// The program's name as it is typed on this system, for the examples of the
// help: "quorvel" on Linux, "quorvel.exe" on Windows.
const char* CommandName();

}  // namespace quorvel
