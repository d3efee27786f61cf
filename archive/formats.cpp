#include "archive/formats.h"

namespace quorvel {}  // namespace quorvel
