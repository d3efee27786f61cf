// The program's entry: screen set-up, the choice of mode from its table, the
// target check and the names each mode takes.
#pragma once

#include <string>
#include <vector>

namespace quorvel {

// The usage text: 20 lines, every one but the last ended by a line feed.
const std::string& UsageText();

// Runs the program on `arguments` (argument 0 excluded) and returns the exit
// status. This is the one place where a stop is caught and reported.
int RunProgram(const std::vector<std::string>& arguments);

}  // namespace quorvel
