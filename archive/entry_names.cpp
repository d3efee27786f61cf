#include "archive/entry_names.h"


#include "support/text.h"

namespace quorvel {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A folder part that the file system could take for the parent folder: dots
// and blanks alone, not the single dot that means "here".
bool IsDotsAndBlanks(std::string_view part) {
  if (part.empty() || part == ".") return false;
  for (char c : part) {
    if (c != '.' && c != ' ') return false;
  }
  return part.find('.') != std::string_view::npos;
}

// Matching over folded text; the folded pattern keeps its "*" and "?", which
// are ASCII and fold to themselves.
bool MatchFolded(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string_view::npos;  // the last "*" met
  size_t resume = 0;                     // where its run of bytes would end next
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool IsNamePattern(std::string_view listed) {
  return listed.find_first_of("*?") != std::string_view::npos;
}

bool MatchesNamePattern(std::string_view pattern, std::string_view name) {
  return MatchFolded(FoldCase(pattern), FoldCase(name));
}

bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || IsSeparator(name.front()) || IsSeparator(name.back())) return false;
  if (name.find(':') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (IsDotsAndBlanks(name.substr(start, end - start))) return false;
    start = end + 1;
  }
  // The last part names the file: "." names a folder.
  size_t last = name.size();
  while (last > 0 && !IsSeparator(name[last - 1])) --last;
  return name.substr(last) != ".";
}

std::string ShowName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(name.size());
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte <= 0x7E) {
      shown += c;
    } else {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0F];
    }
  }
  return shown;
}

}  // namespace quorvel
