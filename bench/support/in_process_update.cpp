/*
 * Runs an archive update inside the benchmark's own process, timing only the update call and
 * diverting console output to a string meanwhile.
 */
#include "bench/support/in_process_update.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "modes/update.h"
#include "support/console.h"
#include "support/name_list.h"
#include "support/stop.h"

namespace quorvel::bench {

double TimeUpdate(const std::string& target, const std::vector<std::string>& listed, const char* who) {
  TStrList list;
  for (const std::string& name : listed) list.Append(name);
  std::string progress;
  // Set before the clock starts and undone after it stops, so neither switch is timed; it must be
  // undone before `progress` goes out of scope.
  console::CaptureOutput(&progress);
  const auto start = std::chrono::steady_clock::now();
  try {
    UpdateArchive(target, list, false, CompressionLevel::kRules);
  } catch (const ProgramStop& stop) {
    std::fprintf(stderr, "%s: update stopped with status %d: %s\n", who, stop.status(), stop.message().c_str());
    std::exit(1);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  console::CaptureOutput(nullptr);
  return seconds;
}

}  // namespace quorvel::bench
