/*
 * Turns each list-compression request into an error stop.
 */
#include "compress/compress_files.h"

#include "support/stop.h"

namespace quorvel {

// The list is never read, so an empty one stops too.
void CompressFileList(const TStrList&) { StopWithError("Mode Not Available", 10); }

}  // namespace quorvel
