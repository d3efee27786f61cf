/*
 * Turns requests to stop into a ProgramStop exception and keeps the list of temporary files to
 * delete. A request is only noted, as a status in an atomic or as an error number and site in
 * plain fields. CheckForStop later throws what was noted, and checks_ended then silences further
 * checks. The file names sit apart in a set under a mutex, as workers change it too.
 */
#include "support/stop.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "support/file_ops.h"
#include "support/system_message.h"

namespace quorvel {
namespace {

// A signal handler may only store into a lock-free atomic.
std::atomic<int> requested_status{0};
static_assert(std::atomic<int>::is_always_lock_free);

// No lock guards these fields, so they belong to the main thread; an error_number of 0 means no
// failure is noted.
struct StopState {
  // A failed write to standard output: the runtime error to stop with.
  int error_number = 0;
  uint32_t error_site = 0;
  bool checks_ended = false;
};

StopState& TheStopState() {
  static StopState state;
  return state;
}

// By name: workers may hold thousands of files written ahead at once, each
// forgotten at its move.
struct Registry {
  std::mutex mutex;
  std::unordered_multiset<std::string> names;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void Stop(int status) {
  throw ProgramStop(ProgramStop::Kind::kQuiet, status, 0, {});
}

void StopWithRuntimeError(int number, uint32_t site, std::string file) {
  throw ProgramStop(ProgramStop::Kind::kRuntimeError, number, site, {}, std::move(file));
}

void StopWithError(const std::string& words, int status) {
  throw ProgramStop(ProgramStop::Kind::kError, status, 0, "QUORVEL ERROR: " + words);
}

std::string RuntimeErrorText(int number, uint32_t site) {
  char text[48];
  // The longest text is 14 + 11 + 4 + 8 = 37 characters, so it fits with its terminator.
  std::snprintf(text, sizeof text, "Runtime error %3d at %08X", number, static_cast<unsigned>(site));
  return text;
}

void RequestStop(int status) {
  int none = 0;
  // Succeeds only while the status is still 0: once Ctrl-C has stored 130, the 143 of a later
  // SIGTERM is dropped.
  requested_status.compare_exchange_strong(none, status);
}

void RequestStopWithRuntimeError(int number, uint32_t site) {
  StopState& state = TheStopState();
  if (state.error_number != 0) return;
  state.error_number = number;
  state.error_site = site;
}

bool StopRequested() {
  const StopState& state = TheStopState();
  return !state.checks_ended && (requested_status.load() != 0 || state.error_number != 0);
}

void CheckForStop() {
  if (!StopRequested()) return;
  StopState& state = TheStopState();
  // Set before the throw, so a check reached while the stop is being handled cannot throw again.
  state.checks_ended = true;
  // A signal says more about why the run ends than the write it broke.
  if (const int status = requested_status.load(); status != 0) Stop(status);
  StopWithRuntimeError(state.error_number, state.error_site);
}

void EndStopChecks() { TheStopState().checks_ended = true; }

void RegisterTemporaryFile(const std::string& name) {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  registry.names.insert(name);
}

void ForgetTemporaryFile(const std::string& name) {
  Registry& registry = TheRegistry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  // Erasing by iterator drops one entry; erasing by name would drop every equal one.
  if (const auto found = registry.names.find(name); found != registry.names.end()) registry.names.erase(found);
}

void RemoveTemporaryFiles() {
  Registry& registry = TheRegistry();
  std::unordered_multiset<std::string> names;
  {
    const std::lock_guard<std::mutex> lock(registry.mutex);
    // Taking the whole set lets the deletions run without the lock, and a second call finds
    // nothing left.
    names.swap(registry.names);
  }
  for (const std::string& name : names) DeleteFileNamed(name);
}

void ResetStopState() {
  requested_status.store(0);
  // Also clears checks_ended, without which no later request would be raised.
  TheStopState() = StopState{};
  const std::lock_guard<std::mutex> lock(TheRegistry().mutex);
  TheRegistry().names.clear();
}

std::string FailedFileText(const std::string& file, int number) {
  return file + ": " + SystemMessage(number);
}

}  // namespace quorvel
