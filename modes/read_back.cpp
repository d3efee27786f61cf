/*
 * Turns the verdict of the strict readers into a stop: a check returns silently or ends the run
 * through StopFailedCheck, and one static hook pointer serves both the setter and the caller.
 */
#include "modes/read_back.h"

#include "codec/decoder.h"
#include "archive/entry_names.h"
#include "support/stop.h"

namespace quorvel {
namespace {

// Returned by reference so that SetReadBackHook can assign through the call; while it is null,
// CallReadBackHook leaves the bytes alone.
ReadBackHook& TheReadBackHook() {
  static ReadBackHook hook = nullptr;
  return hook;
}

}  // namespace

void StopFailedCheck(const std::string& name) {
  StopWithError("Rebuilt File Failed Its Check " + ShowName(name), kExitCheckFailed);
}

void CheckStream(std::span<const uint8_t> stream, std::span<const uint8_t> data, const std::string& name) {
  if (!StreamDecodesTo(stream, data)) StopFailedCheck(name);
}

void CheckRebuiltShapeFile(const shapes::RebuildResult& result, size_t entry_count, const std::string& name) {
  if (!shapes::RebuiltReadsBack(result, entry_count)) StopFailedCheck(name);
}

void SetReadBackHook(ReadBackHook hook) { TheReadBackHook() = hook; }

void CallReadBackHook(std::span<uint8_t> bytes) {
  if (TheReadBackHook() != nullptr) TheReadBackHook()(bytes);
}

}  // namespace quorvel
