#include "support/wildcard.h"

#include <string>

#include "support/text.h"

namespace quorvel {
namespace {

// The classic single-backtrack match: on a mismatch, the last "*" takes one
// more byte and matching resumes behind it. Linear in practice, quadratic at
// worst, and never recursive, so a long hostile pattern cannot exhaust the
// stack. The folded pattern keeps its "*" and "?", which are ASCII and fold to
// themselves.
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

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  return MatchFolded(FoldCase(pattern), FoldCase(name));
}

}  // namespace quorvel
