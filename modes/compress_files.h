// Compress in place: each listed file not yet a compressed stream is
// overwritten from its first byte with its own stream.
#pragma once

#include "support/name_list.h"

namespace quorvel {

void CompressFileList(const TStrList& file_list);

}  // namespace quorvel
