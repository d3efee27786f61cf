// Case handling of names under the user's locale. Platform twins:
// text_posix.cpp (UTF-8 names, wide-character case mapping) and
// text_win32.cpp (the ANSI code page's own mapping).
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Selects the user's locale for case mapping; called once at start.
void UseUserLocale();

// A key for comparing names without regard to case: two names are equal
// ignoring case exactly when their keys are equal.
std::string FoldCase(std::string_view name);

inline bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return FoldCase(a) == FoldCase(b);
}

// Upper-cases the first `count` characters of `text` (all when shorter).
std::string UpperCasePrefix(std::string_view text, size_t count);

}  // namespace quorvel
