// Compress in place: each listed file not yet a compressed stream becomes
// its own stream, and ends where the stream ends.
#pragma once

#include "codec/encoder.h"
#include "support/name_list.h"

namespace quorvel {

void CompressFileList(const TStrList& file_list, CompressionLevel level);

}  // namespace quorvel
