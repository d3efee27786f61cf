/*
 * Ends the run with exit code 10, whatever the arguments are.
 */
#include "archive/extract.h"

#include "support/stop.h"

namespace quorvel {

void ExtractFileList(const std::string&, FileKind, const TStrList&) { StopWithError("Mode Not Available", 10); }

}  // namespace quorvel
