/*
 * Turns a benchmark's command line into a program path and an emptied run folder. Arguments are
 * offered to --program first, then to the caller's `option`, and last taken as the folder. Nothing
 * on disk is touched until the arguments and the program have passed their checks.
 */
#include "bench/support/program_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace bench {

namespace fs = std::filesystem;

bool TakeNumber(const std::string& argument, const std::string& prefix, int least, int& value) {
  if (argument.rfind(prefix, 0) != 0) return false;
  // Text that is not a number reads as 0 and is raised to `least`, as is anything smaller: with a
  // least of 1, "--runs=0" gives 1.
  value = std::max(least, std::atoi(argument.c_str() + prefix.size()));
  return true;
}

std::optional<ProgramRun> ReadProgramRun(int argc, char** argv, const std::string& name,
                                         const std::string& usage,
                                         const std::function<bool(const std::string&)>& option) {
  const std::string kProgram = "--program=";
  ProgramRun run;
  // Two levels up from the running binary: build/bench/x looks for build/quorvel.
  run.program = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "quorvel";
  std::string folder;
  bool understood = true;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind(kProgram, 0) == 0) {
      run.program = argument.substr(kProgram.size());
    } else if (option && option(argument)) {
      continue;
    } else if (folder.empty() && argument.rfind("--", 0) != 0) {
      folder = argument;
    } else {
      understood = false;
    }
  }
  if (folder.empty() || !understood) {
    std::fprintf(stderr, "usage: %s\n", usage.c_str());
    return std::nullopt;
  }
  if (!fs::is_regular_file(run.program)) {
    std::fprintf(stderr, "%s: no program at %s (give --program=PATH)\n", name.c_str(), run.program.c_str());
    return std::nullopt;
  }
  // The program is started in the run folder, so neither path may be
  // relative to this one.
  run.program = fs::absolute(run.program);
  // A subfolder of its own, so the clearing below spares whatever else the given folder holds.
  run.folder = fs::absolute(folder) / (name + "-run");
  fs::remove_all(run.folder);
  fs::create_directories(run.folder);
  return run;
}

}  // namespace bench
