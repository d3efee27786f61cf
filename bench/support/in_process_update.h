// The update run in this process and timed alone: its progress goes to a
// string rather than the terminal, whose speed is not what is measured.
#pragma once

#include <string>
#include <vector>

namespace quorvel::bench {

// Seconds one update of `target` with `listed` takes, at the rules' streams;
// a stopped update ends the benchmark with its status and message, its line
// beginning with `who`.
double TimeUpdate(const std::string& target, const std::vector<std::string>& listed, const char* who);

}  // namespace quorvel::bench
