// The program's arguments as the platform hands them over. On Windows the
// raw command line is split by the program's own rules (SplitCommandLine);
// elsewhere the shell has already split it. Argument 0 is not included.
#pragma once

#include <string>
#include <vector>

namespace quorvel {

std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace quorvel
