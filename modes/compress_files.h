// Compress in place: each listed file not yet a compressed stream is
// overwritten from its first byte with its own stream.
#pragma once

#include "codec/encoder.h"
#include "support/name_list.h"

namespace quorvel {

void CompressFileList(const TStrList& file_list, CompressionLevel level);

}  // namespace quorvel
