// The command line of the benchmarks that run the program as a child
// process:
//
//   NAME FOLDER [--program=PATH] [OPTION...]
//
// FOLDER is where the benchmark lays out its files, in a folder NAME-run
// made fresh for them; PATH the program to run, by default the quorvel of
// the same build tree (the benchmarks are in its folder bench/).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace bench {

struct ProgramRun {
  std::filesystem::path program;  // absolute
  std::filesystem::path folder;   // absolute: FOLDER/NAME-run, empty
};

// Reads "PREFIXN" (as "--runs=3") into `value`, never less than `least`;
// false, leaving `value` alone, when `argument` is not that option.
bool TakeNumber(const std::string& argument, const std::string& prefix, int least, int& value);

// Reads the command line, handing each argument other than FOLDER and
// --program=PATH to `option`, which says whether it took it. Nothing when
// FOLDER is missing, given twice or is an option no one took (`usage` is
// shown), or when there is no program at PATH (said so, naming NAME);
// otherwise the run folder, removed and made again.
std::optional<ProgramRun> ReadProgramRun(int argc, char** argv, const std::string& name,
                                         const std::string& usage,
                                         const std::function<bool(const std::string&)>& option = {});

}  // namespace bench
