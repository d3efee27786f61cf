/*
 * Ends the run with exit code 10, leaving `file_list` as it was.
 */
#include "archive/update.h"

#include "support/stop.h"

namespace quorvel {

void UpdateArchive(const std::string&, FileKind, TStrList&, bool) { StopWithError("Mode Not Available", 10); }

}  // namespace quorvel
