#include "support/paths.h"

namespace quorvel {
namespace {

// Position just after the last separator, 0 when there is none.
size_t NameStart(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1])) return i;
  }
  return 0;
}

}  // namespace

bool IsPathSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

std::string NamePart(std::string_view path) { return std::string(path.substr(NameStart(path))); }

std::string FolderPart(std::string_view path) {
  return std::string(path.substr(0, NameStart(path)));
}

}  // namespace quorvel
