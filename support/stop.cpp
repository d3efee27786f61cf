#include "support/stop.h"

#include <cstdio>

namespace quorvel {

void Stop(int status) {
  throw ProgramStop(ProgramStop::Kind::kQuiet, status, 0, {});
}

void StopWithRuntimeError(int number, uint32_t site) {
  throw ProgramStop(ProgramStop::Kind::kRuntimeError, number, site, {});
}

void StopWithError(const std::string& words, int status) {
  throw ProgramStop(ProgramStop::Kind::kError, status, 0, "QUORVEL ERROR: " + words);
}

std::string RuntimeErrorText(int number, uint32_t site) {
  char text[48];
  std::snprintf(text, sizeof text, "Runtime error %3d at %08X", number, static_cast<unsigned>(site));
  return text;
}

}  // namespace quorvel
