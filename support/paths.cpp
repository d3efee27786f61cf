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

bool IsBackslash(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool IsPathSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

std::string NamePart(std::string_view path) { return std::string(path.substr(NameStart(path))); }

std::string FolderPart(std::string_view path) {
  return std::string(path.substr(0, NameStart(path)));
}

std::string DrivePart(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2));
  if (path.size() >= 2 && IsBackslash(path[0]) && IsBackslash(path[1])) {
    // Server and share: up to, not including, the second separator after
    // the leading pair.
    int found = 0;
    for (size_t i = 2; i < path.size(); ++i) {
      if (IsBackslash(path[i]) && ++found == 2) return std::string(path.substr(0, i));
    }
    std::string_view whole = path;
    if (IsBackslash(whole.back())) whole.remove_suffix(1);
    return std::string(whole);
  }
  return {};
}

}  // namespace quorvel
