// Case mapping on Windows: the ANSI code page's own tables, character by
// character, so a key and an upper-cased name agree with what the file system
// and the user's locale call the same letter.
#include <windows.h>

#include "support/text.h"

namespace quorvel {

// The ANSI functions use the user's locale already.
void UseUserLocale() {}

// Lower-casing maps every character on its own, so two names give the same
// key exactly when they are equal ignoring case.
std::string FoldCase(std::string_view name) {
  std::string folded(name);
  if (!folded.empty()) CharLowerBuffA(folded.data(), static_cast<DWORD>(folded.size()));
  return folded;
}

std::string UpperCasePrefix(std::string_view text, size_t count) {
  std::string result(text);
  const size_t length = count < result.size() ? count : result.size();
  if (length > 0) CharUpperBuffA(result.data(), static_cast<DWORD>(length));
  return result;
}

}  // namespace quorvel
