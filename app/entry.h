// The program's entry: screen set-up, arguments, target check, the file list
// and the choice of mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/file_kind.h"

namespace quorvel {

// Program-wide state, set before the mode runs.
struct ProgramState {
  std::string TargetFile;  // as typed, first eight characters upper-cased
  FileKind TargetKind = fkBigArchive;
  bool ForceCompression = false;
  bool CompressOnly = false;
  bool DecompressOnly = false;  // "+" and "-" marks mean nothing then
  bool Extract = false;
};

// The usage text: 20 lines, every one but the last ended by a line feed.
const std::string& UsageText();

// Runs the program on `arguments` (argument 0 excluded) and returns the exit
// status. This is the one place where a stop is caught and reported.
int RunProgram(const std::vector<std::string>& arguments);

}  // namespace quorvel
