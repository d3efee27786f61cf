// Path parts, taken apart as text. "\", "/" and ":" all end a folder part on
// every platform, so names typed for one system work on the other.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

bool IsPathSeparator(char c);

// The characters after the last separator; the whole path when it has none.
std::string NamePart(std::string_view path);
// The characters up to and including the last separator; empty when none.
std::string FolderPart(std::string_view path);

}  // namespace quorvel
