// Names against patterns of "*" and "?", as directory searches and
// extraction by pattern read them.
#pragma once

#include <string_view>

namespace quorvel {

// Whether `name` matches `pattern` ignoring case (both are folded with the
// program's own case folding, text.h): "*" stands for any run of bytes, "?"
// for exactly one byte, every other byte for itself. Separators are bytes
// like any other here; a caller that must not cross folders keeps them out.
bool MatchesWildcard(std::string_view pattern, std::string_view name);

}  // namespace quorvel
